#pragma once

#include "refresh/Schedule.h"

#include <QObject>
#include <QTimer>
#include <cstdint>

namespace site {

/// A repeating timer with an enabled switch and a period in milliseconds. Changing either one
/// restarts it for a full period; setting a value it already has does nothing; period 0 gives no
/// ticks. It keeps exact time (no coarse-timer slack) and ticks whether or not the window is shown;
/// a tick that falls due while the program is busy is delivered once afterwards, never piled up.
class Timer : public QObject {
    Q_OBJECT
public:
    explicit Timer(std::uint32_t interval, QObject* parent = nullptr);

    void setEnabled(bool enabled) { m_switch.setEnabled(enabled); }
    void setInterval(std::uint32_t milliseconds) { m_switch.setInterval(milliseconds); }
    bool enabled() const { return m_switch.enabled(); }
    std::uint32_t interval() const { return m_switch.interval(); }
    /// True while ticks come.
    bool isActive() const { return m_timer.isActive(); }
    /// When the next tick falls due, in milliseconds from now; -1 when none will come.
    int remainingTime() const { return m_timer.remainingTime(); }

signals:
    void timeout();

private:
    QTimer m_timer;
    refresh::TimerSwitch m_switch;
};

} // namespace site
