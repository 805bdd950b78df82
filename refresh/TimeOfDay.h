#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace refresh {

/// What a time of the day may be written as, in the words the dialogs show beside a refused one.
inline constexpr std::u16string_view kTimeForms = u"时间写成 8:30、08：30、8点半 或 20点15";

/// Reads a time of the day as people type it, also through a Chinese input method: "8:30",
/// "08:30", "08：30" and full-width digits, "8点", "8点半", "8点整", "20点15", "20点15分",
/// "8点5分" ("时" for "点" too), with spaces around. Minutes from midnight, or nothing when the
/// text is not a time of the day (hours 0 to 23, minutes 0 to 59; a single digit of minutes
/// only before "分").
std::optional<int> minutesFromText(std::u16string_view text);

/// The canonical form, which is what is kept and shown back: "08:30".
std::u16string timeText(int minutes);

/// A list of times as typed: separated by spaces (also the full-width one) and any of
/// "," "，" "、" ";" "；". The times in the order written, or the first piece that is not a time.
struct TimesRead {
    std::vector<int> minutes;
    std::optional<std::u16string> refused;
};
TimesRead timesFromText(std::u16string_view text);

/// A window of hours "08:00-20:00", each end as `minutesFromText` reads it, the two separated by
/// "-", "－", "~", "～", "–", "—", "至" or "到". Nothing when either end is not a time.
std::optional<std::pair<int, int>> hoursFromText(std::u16string_view text);

} // namespace refresh
