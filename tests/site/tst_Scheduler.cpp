// The schedule on a clock the test holds still and moves by hand: both of its clocks, the wall
// clock for the day and its times and the steady one for periods, come from the clock it is given.
#include "site/Scheduler.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <memory>

namespace {

struct HeldClock {
    std::int64_t wallMs = 0;
    std::chrono::microseconds steady { 1'000'000'000 };

    void pass(std::chrono::seconds by)
    {
        wallMs += std::chrono::milliseconds(by).count();
        steady += by;
    }
};

refresh::Clock heldBy(const std::shared_ptr<HeldClock>& held)
{
    refresh::Clock clock;
    clock.steady = [held] { return held->steady; };
    clock.utcMs = [held] { return held->wallMs; };
    return clock;
}

std::int64_t localMs(const QString& text)
{
    return QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss")).toMSecsSinceEpoch();
}

} // namespace

class tst_Scheduler : public QObject {
    Q_OBJECT
private slots:
    // The day's cap counts the refreshes of the local day the clock reads; at midnight the count
    // starts again.
    void theDaysCapKeepsToTheClocksDay_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("runs"); // made today before
        QTest::addColumn<int>("laterSeconds"); // the clock then moves on this far, and says so
        QTest::addColumn<QString>("next");
        QTest::newRow("under the cap") << "2026-12-14 10:00:00" << 0 << 0 << "10:01:00";
        QTest::newRow("at the cap: tomorrow")
            << "2026-12-14 10:00:00" << 1 << 0 << "12月15日 00:00:00";
        QTest::newRow("past midnight: counted anew")
            << "2026-12-14 23:58:00" << 1 << 300 << "00:03:00";
    }
    void theDaysCapKeepsToTheClocksDay()
    {
        QFETCH(QString, start);
        QFETCH(int, runs);
        QFETCH(int, laterSeconds);
        QFETCH(QString, next);
        auto held = std::make_shared<HeldClock>();
        held->wallMs = localMs(start);
        QVERIFY(held->wallMs > 0);
        refresh::ScheduleRules rules;
        rules.maxPerDay = 1;
        site::Scheduler scheduler(60, rules, heldBy(held), [] { return false; });
        scheduler.setAutomatic(true);
        scheduler.addRunsToday(runs);
        if (laterSeconds > 0) {
            held->pass(std::chrono::seconds(laterSeconds));
            scheduler.clockChanged();
        }
        QCOMPARE(scheduler.nextRefreshText(), QStringLiteral("下次自动刷新：") + next);
    }

    // While the site waits for a login, a time of the day is missed for that reason and nothing
    // runs; when the wait ends, a time missed within the hour before is caught up once.
    void aTimeMissedWhileWaitingForLoginIsCaughtUpOnceWithinTheHour_data()
    {
        QTest::addColumn<int>("waitedMinutes"); // after the daily time, until the wait ends
        QTest::addColumn<bool>("caughtUp");
        QTest::newRow("ends 30 minutes later") << 30 << true;
        QTest::newRow("ends 61 minutes later") << 61 << false;
    }
    void aTimeMissedWhileWaitingForLoginIsCaughtUpOnceWithinTheHour()
    {
        QFETCH(int, waitedMinutes);
        QFETCH(bool, caughtUp);
        auto held = std::make_shared<HeldClock>();
        held->wallMs = localMs(QStringLiteral("2026-12-14 09:59:59"));
        refresh::ScheduleRules rules;
        rules.dailyTimes = { 10 * 60 };
        site::Scheduler scheduler(0, rules, heldBy(held), [] { return false; });
        QSignalSpy due(&scheduler, &site::Scheduler::due);
        QSignalSpy missed(&scheduler, &site::Scheduler::missed);
        scheduler.setAutomatic(true);
        scheduler.setWaiting(true);
        held->pass(std::chrono::seconds(1));
        QTRY_COMPARE_WITH_TIMEOUT(missed.count(), 1, 5000);
        QCOMPARE(missed.at(0).at(1).value<refresh::FailReason>(), refresh::FailReason::LoggedOut);
        QCOMPARE(missed.at(0).at(0).value<refresh::LocalDateTime>().hour, 10);
        QCOMPARE(due.count(), 0);
        held->pass(std::chrono::minutes(waitedMinutes));
        scheduler.setWaiting(false);
        QTest::qWait(site::Scheduler::kCatchUpDelay + 500);
        QCOMPARE(due.count(), caughtUp ? 1 : 0);
        if (caughtUp)
            QCOMPARE(due.at(0).at(0).value<refresh::RunReason>(), refresh::RunReason::CatchUp);
        QCOMPARE(missed.count(), 1);
    }
};

QTEST_GUILESS_MAIN(tst_Scheduler)
#include "tst_Scheduler.moc"
