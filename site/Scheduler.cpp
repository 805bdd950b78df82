/*
 * Decides when a site refreshes by itself and emits due with the reason. Without rules, a plain
 * periodic Timer runs. With rules, a single-shot timer waits for the time that refresh::nextRun
 * chose. Only one of the two is enabled at a time, and sleep disables both. A wake may emit missed
 * for times that passed while asleep, and may run a catch-up. Runs are counted per local day
 * against the rules' daily cap. While a refresh is waiting, automatic runs are dropped; one missed
 * this way in the last hour is caught up once the waiting ends.
 */
#include "site/Scheduler.h"

#include "site/Timer.h"

#include <QDateTime>
#include <QTime>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <utility>

namespace site {

Scheduler::Scheduler(std::int32_t seconds, const refresh::ScheduleRules& rules,
    refresh::Clock clock, std::function<bool()> busy, QObject* parent)
    : QObject(parent)
    , m_clock(std::move(clock))
    , m_calendar(refresh::systemCalendar())
    , m_busy(std::move(busy))
    , m_seconds(seconds)
    , m_rules(rules)
    , m_timer(new Timer(refresh::intervalForSeconds(seconds), this))
    , m_ruleTimer(new QTimer(this))
{
    m_timer->setObjectName(QStringLiteral("Timer1"));
    // A tick while a refresh is still waiting for the page is dropped by the refresh itself.
    connect(m_timer, &Timer::timeout, this, [this] {
        // A periodic tick emits due directly, so it is neither checked against busy nor counted
        // toward the daily cap.
        if (!m_waiting)
            emit due(refresh::RunReason::Period);
    });
    m_ruleTimer->setObjectName(QStringLiteral("ruleTimer"));
    m_ruleTimer->setSingleShot(true);
    m_ruleTimer->setTimerType(Qt::PreciseTimer);
    connect(m_ruleTimer, &QTimer::timeout, this, &Scheduler::ruleTimeout);
    // The engine is seeded once and kept in a shared_ptr, so every copy of m_draw continues one
    // sequence of values in [0, 1).
    m_draw = [engine = std::make_shared<std::mt19937>(std::random_device {}())] {
        return std::uniform_real_distribution<double>(0.0, 1.0)(*engine);
    };
}

std::int64_t Scheduler::steadyMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.steady()).count();
}

void Scheduler::setSeconds(std::int32_t seconds)
{
    // The interval is applied even when the seconds are unchanged; the rules restart only on a
    // real change.
    m_timer->setInterval(refresh::intervalForSeconds(seconds));
    if (seconds == m_seconds)
        return;
    m_seconds = seconds;
    restartRules();
}

void Scheduler::setAutomatic(bool on)
{
    // The periodic timer runs only when automatic, without rules and awake, so it never competes
    // with the rule timer.
    m_timer->setEnabled(on && !ruled() && !m_asleep);
    if (on == m_automatic)
        return;
    m_automatic = on;
    restartRules();
}

void Scheduler::setRules(const refresh::ScheduleRules& rules)
{
    if (rules == m_rules)
        return;
    m_rules = rules;
    m_timer->setEnabled(m_automatic && !ruled() && !m_asleep);
    restartRules();
}

// The period begins anew; the next refresh is drawn from the rules.
void Scheduler::restartRules()
{
    m_ruleTimer->stop();
    if (!m_automatic || !ruled() || m_asleep)
        return;
    m_lastSteady = steadyMs();
    scheduleNext();
}

void Scheduler::sleep() { sleep(m_clock.utcMs()); }

void Scheduler::sleep(std::int64_t sinceWallMs)
{
    // A second sleep before a wake keeps the first sleep's start time.
    if (std::exchange(m_asleep, true))
        return;
    m_sleptWall = sinceWallMs;
    m_timer->setEnabled(false);
    m_ruleTimer->stop();
}

void Scheduler::wake()
{
    if (!std::exchange(m_asleep, false))
        return;
    m_timer->setEnabled(m_automatic && !ruled()); // a full period from now
    // With plain periods a wake catches nothing up; the periodic timer simply starts over.
    if (!m_automatic || !ruled())
        return;
    const std::int64_t woke = m_clock.utcMs();
    refresh::AfterSleep after = refresh::afterSleep(m_rules, m_calendar, m_sleptWall, woke);
    // Over the day's cap a missed time is only recorded; one caught up counts like any other.
    const bool capped = m_rules.maxPerDay > 0 && runsToday() >= m_rules.maxPerDay;
    for (std::int64_t at : after.skipped)
        emit missed(m_calendar.toLocal(at), refresh::FailReason::None);
    if (after.catchUp && capped)
        emit missed(m_calendar.toLocal(woke), refresh::FailReason::None);
    // A catch-up that a sleep came before, too, is still owed.
    m_catchUpOwed = m_catchUpOwed || (after.catchUp && !capped);
    if (m_catchUpOwed)
        QTimer::singleShot(kCatchUpDelay, this, [this] {
            // Conditions are checked again when the delay ends, because a sleep or a switch-off
            // may come first; the exchange makes a single owed catch-up run once.
            if (m_asleep || !std::exchange(m_catchUpOwed, false) || !m_automatic)
                return;
            runAutomatic(refresh::RunReason::CatchUp);
        });
    restartRules();
}

void Scheduler::clockChanged()
{
    if (m_automatic && ruled() && !m_asleep && m_ruleTimer->isActive())
        scheduleNext();
}

void Scheduler::addRunsToday(int runs)
{
    // A count from an earlier day reads as zero: 3 runs yesterday plus 2 now gives 2. The cap may
    // now be reached, so the next time is drawn again.
    m_runs = runsToday() + runs;
    m_runsDay = m_calendar.toLocal(m_clock.utcMs());
    if (m_automatic && ruled() && !m_asleep)
        scheduleNext();
}

int Scheduler::runsToday() const
{
    const refresh::LocalDateTime today = m_calendar.toLocal(m_clock.utcMs());
    // Only year, month and day are compared, so the count resets at local midnight.
    const bool sameDay = today.year == m_runsDay.year && today.month == m_runsDay.month
        && today.day == m_runsDay.day;
    return sameDay ? m_runs : 0;
}

void Scheduler::scheduleNext()
{
    const std::int64_t wall = m_clock.utcMs();
    const std::optional<refresh::NextRun> next = refresh::nextRun(m_rules, m_calendar,
        { wall, steadyMs() }, refresh::intervalForSeconds(m_seconds), m_lastSteady, m_lastDailyWall,
        runsToday(), m_draw);
    // No time allowed by the rules: the rule timer stops, and nextRefreshText reports automatic
    // refresh as off.
    if (!next) {
        m_ruleTimer->stop();
        return;
    }
    m_nextReason = next->reason;
    m_nextDueWall = wall + next->inMs;
    m_nextDueSteady = steadyMs() + next->inMs;
    // At most an hour at a time, should a change of the clock go unheard.
    m_ruleTimer->start(int(std::min<std::int64_t>(next->inMs, kLongestWait)));
}

void Scheduler::ruleTimeout()
{
    // A period is measured on the steady clock, a time of the day on the wall clock, whichever
    // way the wall clock was set meanwhile: not yet due, the timer waits the rest.
    const bool daily = m_nextReason == refresh::RunReason::DailyTime;
    const std::int64_t left
        = daily ? m_nextDueWall - m_clock.utcMs() : m_nextDueSteady - steadyMs();
    // A timer that fires up to 50 ms early still counts as due: with the due time at 10000 and a
    // firing at 9960, 40 ms are left and the run goes ahead.
    if (left > 50) {
        m_ruleTimer->start(int(std::min<std::int64_t>(left, kLongestWait)));
        return;
    }
    if (daily)
        m_lastDailyWall = m_nextDueWall;
    else
        m_lastSteady = steadyMs();
    runAutomatic(m_nextReason);
    scheduleNext();
}

// An automatic refresh, counted for the day's cap; one that finds a refresh under way is dropped.
void Scheduler::runAutomatic(refresh::RunReason reason)
{
    if (m_waiting) {
        // Periodic runs are dropped silently; any other run is reported as missed and its time is
        // kept, so setWaiting can catch it up.
        if (reason != refresh::RunReason::Period) {
            m_missedWaitingWall = m_clock.utcMs();
            emit missed(m_calendar.toLocal(m_missedWaitingWall), refresh::FailReason::LoggedOut);
        }
        return;
    }
    if (m_busy())
        return;
    // A run is counted only when it is actually emitted.
    m_runs = runsToday() + 1;
    m_runsDay = m_calendar.toLocal(m_clock.utcMs());
    emit due(reason);
}

void Scheduler::setWaiting(bool on)
{
    if (on == m_waiting)
        return;
    m_waiting = on;
    if (on)
        return;
    const std::int64_t missedAt = std::exchange(m_missedWaitingWall, 0);
    constexpr std::int64_t kCatchUpWithin = 3600 * 1000;
    // A run missed at 10:00 is caught up if the waiting ends at 10:50, but not if it ends at
    // 11:05.
    if (missedAt == 0 || m_clock.utcMs() - missedAt > kCatchUpWithin)
        return;
    QTimer::singleShot(kCatchUpDelay, this, [this] {
        if (!m_asleep && !m_waiting && m_automatic)
            runAutomatic(refresh::RunReason::CatchUp);
    });
}

bool Scheduler::allowedNow() const
{
    return refresh::allowedAt(m_rules, m_calendar, m_clock.utcMs());
}

QString Scheduler::nextRefreshText() const
{
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(m_clock.utcMs());
    // With rules, the time comes from the rule timer's recorded due time rather than from the
    // periodic timer.
    if (m_automatic && ruled()) {
        if (!m_ruleTimer->isActive())
            return QStringLiteral("自动更新未开启");
        const QDateTime due = QDateTime::fromMSecsSinceEpoch(m_nextDueWall);
        // A due time on another date shows its month and day as well.
        const bool today = due.date() == now.date();
        return QStringLiteral("下次自动刷新：%1")
            .arg(due.toString(
                today ? QStringLiteral("HH:mm:ss") : QStringLiteral("M月d日 HH:mm:ss")));
    }
    const int remaining = m_timer->remainingTime();
    if (!m_timer->isActive() || remaining < 0)
        return QStringLiteral("自动更新未开启");
    return QStringLiteral("下次自动刷新：%1")
        .arg(now.time().addMSecs(remaining).toString(QStringLiteral("HH:mm:ss")));
}

} // namespace site
