#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace refresh {

/// The largest number of seconds whose milliseconds still fit a signed 32-bit timer period.
inline constexpr std::int32_t kMaxIntervalSeconds = 2147483;

/// Reads the seconds field: a decimal integer with an optional sign. Text that is not one (empty,
/// a sign alone, out of the 32-bit range) reads as 0.
std::int32_t secondsFromText(std::u16string_view text);

/// The timer period for that many seconds, in milliseconds. Negative seconds give 0 and seconds
/// past kMaxIntervalSeconds give its period, so the product never wraps around.
std::uint32_t intervalForSeconds(std::int32_t seconds);

/// The enabled/interval pair of a repeating timer: changing either one to a new value stops the
/// timer and, when it is then enabled with a non-zero interval, starts it for a full period.
/// Setting a value it already has changes nothing.
class TimerSwitch {
public:
    TimerSwitch(std::function<void(std::uint32_t)> start, std::function<void()> stop,
        std::uint32_t interval);

    void setEnabled(bool enabled);
    void setInterval(std::uint32_t milliseconds);
    bool enabled() const { return m_enabled; }
    std::uint32_t interval() const { return m_interval; }
    bool running() const { return m_enabled && m_interval != 0; }

private:
    void apply();

    std::function<void(std::uint32_t)> m_start;
    std::function<void()> m_stop;
    bool m_enabled = false;
    std::uint32_t m_interval;
};

} // namespace refresh
