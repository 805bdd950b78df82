/*
 * Reads the seconds field, turns it into a clamped timer period, and keeps a repeating timer's
 * enabled flag and interval, restarting it through the given start and stop callbacks whenever
 * either changes.
 */
#include "refresh/Schedule.h"

#include <limits>

namespace refresh {

std::int32_t secondsFromText(std::u16string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return 0;
    std::int64_t value = 0;
    // A negative number may reach one more than a positive one: "-2147483648" reads as the 32-bit
    // minimum, "2147483648" as 0.
    const std::int64_t limit = negative ? -std::int64_t(std::numeric_limits<std::int32_t>::min())
                                        : std::numeric_limits<std::int32_t>::max();
    for (char16_t c : text) {
        if (c < u'0' || c > u'9')
            return 0;
        value = value * 10 + (c - u'0');
        // Checking after each digit keeps value far from the 64-bit limit.
        if (value > limit)
            return 0;
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

std::uint32_t intervalForSeconds(std::int32_t seconds)
{
    if (seconds <= 0)
        return 0;
    if (seconds > kMaxIntervalSeconds)
        seconds = kMaxIntervalSeconds;
    // At most 2147483 × 1000 = 2147483000, which fits below 2^31.
    return static_cast<std::uint32_t>(seconds) * 1000u;
}

TimerSwitch::TimerSwitch(
    std::function<void(std::uint32_t)> start, std::function<void()> stop, std::uint32_t interval)
    : m_start(std::move(start))
    , m_stop(std::move(stop))
    , m_interval(interval)
{
}

void TimerSwitch::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    apply();
}

void TimerSwitch::setInterval(std::uint32_t milliseconds)
{
    if (milliseconds == m_interval)
        return;
    m_interval = milliseconds;
    apply();
}

void TimerSwitch::apply()
{
    // Always stopping first makes every change restart a full period.
    m_stop();
    if (running())
        m_start(m_interval);
}

} // namespace refresh
