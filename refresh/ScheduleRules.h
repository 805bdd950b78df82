#pragma once

#include "refresh/History.h"
#include "refresh/TimeOfDay.h"
#include "refresh/Timestamp.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace refresh {

/// When a site's automatic refresh may come beyond its period: a random spread around it, hours
/// and days of the week, fixed times of the day, a cap a day. With every rule off the schedule is
/// the period alone.
struct ScheduleRules {
    static constexpr int kMaxSpreadPercent = 50;
    static constexpr std::size_t kMaxDailyTimes = 12;
    static constexpr std::uint8_t kEveryDay = 0x7f;

    /// Each period is drawn anew within ± this share of it (0 to 50 %), never below a second.
    int spreadPercent = 0;
    /// Automatic refreshes only from `fromMinute` to `toMinute` (minutes from midnight); the range
    /// may cross midnight, and then its morning belongs to the day it started on.
    bool limitHours = false;
    int fromMinute = 8 * 60;
    int toMinute = 20 * 60;
    /// The days on which automatic refreshes come: bit 0 Monday ... bit 6 Sunday.
    std::uint8_t days = kEveryDay;
    /// Times of the day (minutes from midnight) at which a refresh comes, on the days above.
    std::vector<int> dailyTimes;
    /// Automatic refreshes a day at most, counted from local midnight; 0: no cap.
    int maxPerDay = 0;

    bool operator==(const ScheduleRules&) const = default;
    /// Whether any rule is on; with none the schedule is the period alone. The hours kept while
    /// their box is off do not count.
    bool anyOn() const
    {
        return spreadPercent != 0 || limitHours || days != kEveryDay || !dailyTimes.empty()
            || maxPerDay != 0;
    }
    /// What makes the rules unusable, in the words the settings dialog shows; empty when none.
    std::u16string problem() const;
};

/// How the local clock reads: instants (milliseconds since the epoch) to local dates and times
/// and back. The program uses the system's time zone; tests set another.
struct LocalCalendar {
    std::function<LocalDateTime(std::int64_t ms)> toLocal;
    /// The instant a local date and time of day stands for. A time the clock skips that day (the
    /// hour that daylight saving leaves out) gives the first minute after the gap; a time that
    /// occurs twice gives the earlier one.
    std::function<std::int64_t(const LocalDateTime& when)> fromLocal;
};
/// The system's time zone (the TZ variable, /etc/localtime), as the C library reads it.
LocalCalendar systemCalendar();

/// Monday 0 ... Sunday 6 of a date of the proleptic Gregorian calendar.
int weekday(int year, int month, int day);

/// Now on both clocks: the wall clock for times of the day, the steady one for periods.
struct Moment {
    std::int64_t wallMs = 0;
    std::int64_t steadyMs = 0;
};

struct NextRun {
    std::int64_t inMs = 0; ///< from now
    RunReason reason = RunReason::Period;
};

/// What the next automatic refresh is, given the rules, the period (0: none), when the last
/// automatic refresh came on the steady clock (or when the schedule started) and on the wall
/// clock, how many came since local midnight, and a uniform random draw in [0, 1). Nothing when
/// no refresh will ever come (no period, no daily time, or no allowed day).
std::optional<NextRun> nextRun(const ScheduleRules& rules, const LocalCalendar& calendar,
    Moment now, std::uint32_t periodMs, std::int64_t lastSteadyMs, std::int64_t lastWallMs,
    int runsToday, const std::function<double()>& draw);

/// Whether an automatic refresh may come at `wallMs` (its day and hours).
bool allowedAt(const ScheduleRules& rules, const LocalCalendar& calendar, std::int64_t wallMs);

/// The daily times that fell into a sleep from `sleptWallMs` to `wokeWallMs`: the latest of those
/// within the hour before waking gives one catch-up refresh; all the others are skipped.
struct AfterSleep {
    bool catchUp = false;
    std::vector<std::int64_t> skipped; ///< the instants of the daily times passed over
};
AfterSleep afterSleep(const ScheduleRules& rules, const LocalCalendar& calendar,
    std::int64_t sleptWallMs, std::int64_t wokeWallMs);

} // namespace refresh
