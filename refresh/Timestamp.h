#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace refresh {

/// A local date and time as the clock gives it.
struct LocalDateTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

/// Where the refresh action gets the time from and how it renders it; the GUI fills it from the
/// system clock and the user's locale, tests pin it.
struct Clock {
    std::function<LocalDateTime()> now;
    std::function<std::u16string(const LocalDateTime&)> formatDate;
    std::function<std::u16string(const LocalDateTime&)> formatTime;
    /// A clock that no change of the date and time moves, for how long things have lasted.
    std::function<std::chrono::microseconds()> steady = [] {
        return std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    };
    /// The wall clock: milliseconds since 1970-01-01 00:00 UTC, which setting the date and time
    /// moves, for the times of the day.
    std::function<std::int64_t()> utcMs = [] {
        using namespace std::chrono;
        return std::int64_t(
            duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
    };
};

/// The date, then a space and the time unless the time of day is exactly 00:00:00
/// (milliseconds do not count).
std::u16string timestampText(const Clock& clock, const LocalDateTime& when);

} // namespace refresh
