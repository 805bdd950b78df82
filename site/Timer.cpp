/*
 * TimerSwitch decides when to start or stop; the precise QTimer does the ticking, and its timeout
 * is re-emitted as this timer's own.
 */
#include "site/Timer.h"

#include <limits>

namespace site {

Timer::Timer(std::uint32_t interval, QObject* parent)
    : QObject(parent)
    , m_switch(
          [this](std::uint32_t ms) {
              // QTimer takes an int, so longer periods are clamped: 3000000000 ms becomes
              // 2147483647.
              constexpr auto longest = std::uint32_t(std::numeric_limits<int>::max());
              m_timer.start(int(ms > longest ? longest : ms));
          },
          [this] { m_timer.stop(); }, interval)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &Timer::timeout);
}

} // namespace site
