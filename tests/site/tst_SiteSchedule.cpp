// A site's schedule rules as the site runs them, against a wall clock the test moves: this
// executable puts its own clock_gettime in front of the C library's, so the wall clock (which
// Qt reads for the date and time) can be set while the steady clock, and every timer, runs on.
#include "browser/WebPage.h"
#include "site/SiteSession.h"
#include "site/Timer.h"
#include "tests/support/TestMain.h"
#include "ui/ScheduleRulesEditor.h"

#include <QCheckBox>
#include <QDateTime>
#include <QSignalSpy>
#include <QTimeEdit>
#include <QTimer>
#include <QWebEngineProfile>
#include <atomic>
#include <dlfcn.h>
#include <sys/time.h>
#include <time.h>

namespace {
std::atomic<long long> wallOffsetMs { 0 };
}

extern "C" int clock_gettime(clockid_t id, struct timespec* ts)
{
    using Real = int (*)(clockid_t, struct timespec*);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "clock_gettime"));
    const int rc = real(id, ts);
    if (rc == 0 && (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE)) {
        const long long ns
            = (long long)ts->tv_sec * 1000000000LL + ts->tv_nsec + wallOffsetMs * 1000000LL;
        ts->tv_sec = ns / 1000000000LL;
        ts->tv_nsec = ns % 1000000000LL;
    }
    return rc;
}

extern "C" int gettimeofday(struct timeval* tv, void*)
{
    struct timespec ts;
    const int rc = clock_gettime(CLOCK_REALTIME, &ts);
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = ts.tv_nsec / 1000;
    return rc;
}

namespace {

refresh::Clock plainClock()
{
    refresh::Clock clock;
    clock.now = [] { return refresh::LocalDateTime { 2026, 12, 14, 10, 0, 0, 0 }; };
    clock.formatDate = [](const refresh::LocalDateTime&) { return std::u16string(u"d"); };
    clock.formatTime = [](const refresh::LocalDateTime&) { return std::u16string(u"t"); };
    return clock;
}

int minuteOf(qint64 ms)
{
    const QTime t = QDateTime::fromMSecsSinceEpoch(ms).time();
    return t.hour() * 60 + t.minute();
}

std::size_t count(const refresh::History& history, bool skipped)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < history.size(); ++i)
        n += history.at(i).skipped == skipped;
    return n;
}

} // namespace

class tst_SiteSchedule : public QObject {
    Q_OBJECT
    QWebEngineProfile* profile = nullptr;

    // A site on a page with a button that takes the click.
    std::unique_ptr<site::SiteSession> site(int seconds)
    {
        site::SiteSession::Settings settings;
        settings.seconds = seconds;
        auto made = std::make_unique<site::SiteSession>(profile, settings, plainClock());
        QSignalSpy loaded(made->page(), &QWebEnginePage::loadFinished);
        made->page()->setHtml(QStringLiteral("<button id=Update2>u</button>"));
        if (!loaded.wait(20000))
            qFatal("the page did not load");
        return made;
    }

private slots:
    void initTestCase()
    {
        profile = new QWebEngineProfile(this);
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        wallOffsetMs = 3600 * 1000;
        const qint64 after = QDateTime::currentMSecsSinceEpoch();
        wallOffsetMs = 0;
        QVERIFY2(after - before >= 3600 * 1000 - 100, "the wall clock cannot be moved here");
    }
    void cleanup() { wallOffsetMs = 0; }

    // A period runs on the steady clock: the wall clock set back an hour changes nothing.
    void aPeriodIgnoresTheWallClock()
    {
        auto a = site(2);
        refresh::ScheduleRules rules;
        rules.maxPerDay = 1000; // a rule on, which nobody reaches
        a->setRules(rules);
        a->setAutomatic(true);
        wallOffsetMs = -3600 * 1000;
        QTest::qWait(6500);
        QVERIFY2(a->history().size() >= 2, qPrintable(a->nextRefreshText()));
    }

    // A daily time runs once whichever way the wall clock is stepped a little meanwhile.
    void aDailyTimeRunsOnceOverAStep_data()
    {
        QTest::addColumn<int>("stepMs");
        QTest::newRow("3 s forward") << 3000;
        QTest::newRow("3 s back") << -3000;
    }
    void aDailyTimeRunsOnceOverAStep()
    {
        QFETCH(int, stepMs);
        auto a = site(0);
        const qint64 real = QDateTime::currentMSecsSinceEpoch();
        const qint64 due = (real / 60000 + 3) * 60000;
        wallOffsetMs = due - 2000 - real; // the wall clock reads 2 s before a whole minute
        refresh::ScheduleRules rules;
        rules.dailyTimes = { minuteOf(due) };
        a->setRules(rules);
        a->setAutomatic(true);
        wallOffsetMs = wallOffsetMs + stepMs;
        QTest::qWait(7000);
        QCOMPARE(int(a->history().size()), 1);
        QCOMPARE(a->history().at(0).reason, refresh::RunReason::DailyTime);
    }

    // Over the day's cap, a daily time a sleep passed over is only recorded as missed.
    void aCatchUpKeepsToTheCap()
    {
        auto a = site(1);
        const qint64 real = QDateTime::currentMSecsSinceEpoch();
        refresh::ScheduleRules rules;
        rules.maxPerDay = 1;
        rules.dailyTimes = { minuteOf(real + 10 * 60000) };
        a->setRules(rules);
        a->setAutomatic(true);
        QTRY_COMPARE_WITH_TIMEOUT(int(a->history().size()), 1, 10000);
        a->sleep();
        wallOffsetMs = 20 * 60000;
        a->wake();
        QTest::qWait(5000);
        QCOMPARE(count(a->history(), false), std::size_t(1));
        QCOMPARE(count(a->history(), true), std::size_t(1));
    }

    // Woken with a catch-up on its way, the computer sleeps again at once: the next wake still
    // catches the time up, once.
    void aCatchUpOwedSurvivesAnotherSleep()
    {
        auto a = site(0);
        const qint64 real = QDateTime::currentMSecsSinceEpoch();
        refresh::ScheduleRules rules;
        rules.dailyTimes = { minuteOf(real + 10 * 60000) };
        a->setRules(rules);
        a->setAutomatic(true);
        a->sleep();
        wallOffsetMs = 20 * 60000;
        a->wake();
        QTest::qWait(500);
        a->sleep();
        QTest::qWait(4000);
        wallOffsetMs = 25 * 60000;
        a->wake();
        QTest::qWait(5000);
        QCOMPARE(int(a->history().size()), 1);
        QCOMPARE(a->history().at(0).reason, refresh::RunReason::CatchUp);
        QVERIFY(!a->history().at(0).skipped);
    }

    // The hours' box ticked, its start moved, and unticked again: no rule is on, and the site
    // runs the schedule it always had.
    void rulesTurnedOffAreTheOldSchedule()
    {
        ui::ScheduleRulesEditor editor({});
        auto* hours = editor.findChild<QCheckBox*>(QStringLiteral("chkHours"));
        hours->setChecked(true);
        editor.findChild<QTimeEdit*>(QStringLiteral("timeFrom"))->setTime(QTime(9, 0));
        hours->setChecked(false);
        const auto edited = editor.rules();
        QVERIFY(edited);
        auto a = site(60);
        a->setRules(*edited);
        a->setAutomatic(true);
        QVERIFY(!a->findChild<QTimer*>(QStringLiteral("ruleTimer"))->isActive());
        QVERIFY(a->timer()->isActive());
    }
};

DRAVIK_GUI_TEST_MAIN(tst_SiteSchedule)
#include "tst_SiteSchedule.moc"
