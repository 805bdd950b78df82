#pragma once

#include "refresh/History.h"
#include "refresh/ScheduleRules.h"
#include "refresh/Timestamp.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>

class QTimer;

namespace site {

class Timer;

/// When a site's automatic refresh comes: every period, or, under rules, at the moment drawn
/// from them anew each time; not while the computer sleeps, a daily time that a sleep passed over
/// caught up after the wake, the day's cap kept. It clicks nothing itself: it tells when a
/// refresh is due. Periods run on the clock's steady time, times of the day on its wall clock.
class Scheduler : public QObject {
    Q_OBJECT
public:
    /// `busy` tells whether a refresh is under way: a refresh the rules make due then is dropped
    /// and does not count for the day's cap. Automatic refresh starts off.
    Scheduler(std::int32_t seconds, const refresh::ScheduleRules& rules, refresh::Clock clock,
        std::function<bool()> busy, QObject* parent = nullptr);

    /// The period; changing it restarts a running schedule.
    void setSeconds(std::int32_t seconds);
    void setAutomatic(bool on);
    bool automatic() const { return m_automatic; }
    /// New rules restart a running schedule; rules that are all off give the period alone.
    void setRules(const refresh::ScheduleRules& rules);

    /// The automatic refreshes made today before the start, as the lasting record tells after
    /// a restart: the day's cap counts them, added to those made since (the record's answer
    /// may come after a refresh).
    void addRunsToday(int runs);
    /// The computer goes to sleep: no automatic refresh until it wakes.
    void sleep();
    /// The computer has slept since `sinceWallMs` on the wall clock (a sleep told late).
    void sleep(std::int64_t sinceWallMs);
    /// It woke: the period begins anew; of the daily times the sleep passed over, the last one
    /// within the hour gives one refresh kCatchUpDelay later, the others are missed().
    void wake();
    static constexpr int kCatchUpDelay = 3000; // ms: the network comes back after a wake
    /// The wall clock was set or the time zone changed: the wait for a time of the day is
    /// measured anew; a period keeps to the steady clock.
    void clockChanged();

    /// Whether the rules' days and hours allow an automatic refresh now.
    bool allowedNow() const;
    /// The site waits for the person to log in: no automatic refresh comes and none counts for
    /// the day's cap; a time of the day that passes meanwhile is missed(). When the wait ends,
    /// the schedule goes on as it was, and a time of the day missed within the hour before is
    /// caught up once, kCatchUpDelay later.
    void setWaiting(bool on);
    bool waiting() const { return m_waiting; }
    /// "下次自动刷新：HH:mm:ss", or that automatic refresh is off.
    QString nextRefreshText() const;
    /// The period's timer, when no rule is on.
    Timer* timer() const { return m_timer; }

signals:
    /// An automatic refresh is due now, for `reason`.
    void due(refresh::RunReason reason);
    /// A daily time at `when` passed with no refresh: the computer slept over it, or the day's
    /// cap was reached when it was caught up (`why` None), or the site waited for the person to
    /// log in (LoggedOut).
    void missed(const refresh::LocalDateTime& when, refresh::FailReason why);

private:
    bool ruled() const { return m_rules.anyOn(); }
    std::int64_t steadyMs() const;
    void restartRules();
    void scheduleNext();
    void ruleTimeout();
    int runsToday() const;
    void runAutomatic(refresh::RunReason reason);

    refresh::Clock m_clock;
    refresh::LocalCalendar m_calendar;
    std::function<bool()> m_busy;
    std::int32_t m_seconds;
    bool m_automatic = false;
    refresh::ScheduleRules m_rules;
    // Without rules, a repeating timer; under rules, one single-shot timer to the next automatic
    // refresh, drawn anew each time.
    Timer* m_timer;
    QTimer* m_ruleTimer;
    std::function<double()> m_draw;
    refresh::RunReason m_nextReason = refresh::RunReason::Period;
    std::int64_t m_nextDueWall = 0;
    std::int64_t m_nextDueSteady = 0;
    std::int64_t m_lastSteady = 0; // when the period last began
    std::int64_t m_lastDailyWall = 0; // when the last daily time was due
    refresh::LocalDateTime m_runsDay; // the day the automatic refreshes are counted for
    int m_runs = 0;
    bool m_asleep = false;
    std::int64_t m_sleptWall = 0;
    bool m_catchUpOwed = false;
    bool m_waiting = false;
    std::int64_t m_missedWaitingWall = 0; // the last time of the day missed while waiting
    static constexpr std::int64_t kLongestWait = 3600 * 1000;
};

} // namespace site
