// A site's schedule rules as the site runs them, against a wall clock the test moves: this
// executable puts its own clock_gettime in front of the C library's, so the wall clock (which
// Qt reads for the date and time) can be set while the steady clock, and every timer, runs on;
// and the boot-time clock, to play a sleep the kernel tells of after it ended.
#include "browser/WebPage.h"
#include "desktop/SleepWatcher.h"
#include "site/SiteSession.h"
#include "site/Timer.h"
#include "tests/support/TestMain.h"
#include "ui/ScheduleRulesEditor.h"
#include "ui/TimeField.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineProfile>
#include <atomic>
#include <cstdio>
#include <dlfcn.h>
#include <sys/time.h>
#include <time.h>

namespace {
std::atomic<long long> wallOffsetMs { 0 };
std::atomic<long long> suspendedOffsetMs { 0 };

void addMs(struct timespec* ts, long long ms)
{
    const long long ns = (long long)ts->tv_sec * 1000000000LL + ts->tv_nsec + ms * 1000000LL;
    ts->tv_sec = ns / 1000000000LL;
    ts->tv_nsec = ns % 1000000000LL;
}
}

extern "C" int clock_gettime(clockid_t id, struct timespec* ts)
{
    using Real = int (*)(clockid_t, struct timespec*);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "clock_gettime"));
    const int rc = real(id, ts);
    if (rc == 0 && (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE))
        addMs(ts, wallOffsetMs);
    if (rc == 0 && id == CLOCK_BOOTTIME)
        addMs(ts, suspendedOffsetMs);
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

/// How far to move the wall clock to read today's noon: a test of a day's times and caps that
/// must not cross midnight, whenever it runs.
qint64 toNoon()
{
    const QDateTime now = QDateTime::currentDateTime();
    return now.msecsTo(QDateTime(now.date(), QTime(12, 0)));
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
        site::SiteSettings settings;
        settings.seconds = seconds;
        // When the refreshes come is the subject here: each ends as its click is made, not up
        // to 5 s later when a page that answers nothing is found out.
        settings.click.confirm = false;
        auto made = std::make_unique<site::SiteSession>(profile, settings, plainClock());
        QSignalSpy loaded(made->page(), &QWebEnginePage::loadFinished);
        made->page()->setHtml(QStringLiteral("<button id=Update2>u</button>"));
        if (!loaded.wait(20000))
            qFatal("the page did not load");
        return made;
    }

    // As the window does it.
    static void wire(desktop::SleepWatcher& watcher, site::SiteSession* site)
    {
        connect(&watcher, &desktop::SleepWatcher::sleeping, site,
            qOverload<std::int64_t>(&site::SiteSession::sleep));
        connect(&watcher, &desktop::SleepWatcher::woke, site, &site::SiteSession::wake);
        connect(
            &watcher, &desktop::SleepWatcher::clockChanged, site, &site::SiteSession::clockChanged);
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
    void cleanup()
    {
        wallOffsetMs = 0;
        suspendedOffsetMs = 0;
    }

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
        const qint64 noon = toNoon();
        wallOffsetMs = noon;
        const qint64 real = QDateTime::currentMSecsSinceEpoch();
        refresh::ScheduleRules rules;
        rules.maxPerDay = 1;
        rules.dailyTimes = { minuteOf(real + 10 * 60000) };
        a->setRules(rules);
        a->setAutomatic(true);
        QTRY_COMPARE_WITH_TIMEOUT(int(a->history().size()), 1, 10000);
        a->sleep();
        wallOffsetMs = noon + 20 * 60000;
        a->wake();
        QTest::qWait(5000);
        QCOMPARE(count(a->history(), false), std::size_t(1));
        QCOMPARE(count(a->history(), true), std::size_t(1));
    }

    // The record's count of today's refreshes before the start comes after a refresh of this
    // run: it is added to that one, not put in its place.
    void theRecordsCountIsAddedToTheDays()
    {
        auto a = site(1);
        refresh::ScheduleRules rules;
        rules.maxPerDay = 3;
        a->setRules(rules);
        a->setAutomatic(true);
        QTRY_VERIFY_WITH_TIMEOUT(a->history().size() >= 1 && !a->refreshPending(), 10000);
        const std::size_t made = a->history().size();
        a->addRunsToday(2);
        QTest::qWait(3500);
        QCOMPARE(a->history().size(), made);
    }

    // Woken with a catch-up on its way, the computer sleeps again at once: the next wake still
    // catches the time up, once.
    void aCatchUpOwedSurvivesAnotherSleep()
    {
        auto a = site(0);
        const qint64 noon = toNoon();
        wallOffsetMs = noon;
        const qint64 real = QDateTime::currentMSecsSinceEpoch();
        refresh::ScheduleRules rules;
        rules.dailyTimes = { minuteOf(real + 10 * 60000) };
        a->setRules(rules);
        a->setAutomatic(true);
        a->sleep();
        wallOffsetMs = noon + 20 * 60000;
        a->wake();
        QTest::qWait(500);
        a->sleep();
        QTest::qWait(4000);
        wallOffsetMs = noon + 25 * 60000;
        a->wake();
        QTest::qWait(5000);
        QCOMPARE(int(a->history().size()), 1);
        QCOMPARE(a->history().at(0).reason, refresh::RunReason::CatchUp);
        QVERIFY(!a->history().at(0).skipped);
    }

    // What the computer tells of its clocks reaches the site as it happens. A daily time 70 min
    // ahead waits at most an hour at a time, so only a word of the clock gets it run on time.
    void theClocksAreHeard_data()
    {
        QTest::addColumn<bool>("slept");
        QTest::addColumn<QString>("logind"); // when logind tells of the wake: never, before or
                                             // after the kernel tells of the clock
        QTest::addColumn<refresh::RunReason>("reason");
        QTest::newRow("wall clock set forward") << false << "" << refresh::RunReason::DailyTime;
        QTest::newRow("a sleep logind did not tell") << true << "" << refresh::RunReason::CatchUp;
        QTest::newRow("logind's wake first") << true << "first" << refresh::RunReason::CatchUp;
        QTest::newRow("logind's wake last") << true << "last" << refresh::RunReason::CatchUp;
    }
    void theClocksAreHeard()
    {
        QFETCH(bool, slept);
        QFETCH(QString, logind);
        QFETCH(refresh::RunReason, reason);
        auto a = site(0);
        desktop::SleepWatcher watcher;
        wire(watcher, a.get());
        const auto logindSays = [&](bool going) {
            QVERIFY(QMetaObject::invokeMethod(
                &watcher, "onPrepareForSleep", Qt::DirectConnection, Q_ARG(bool, going)));
        };
        const qint64 real = QDateTime::currentMSecsSinceEpoch();
        const qint64 due = (real / 60000 + 3) * 60000;
        wallOffsetMs = due - 70 * 60000 - real;
        refresh::ScheduleRules rules;
        rules.dailyTimes = { minuteOf(due) };
        a->setRules(rules);
        a->setAutomatic(true);
        if (!logind.isEmpty())
            logindSays(true);
        // Slept over the time by 10 min, or set to 2 s before it.
        const qint64 step = slept ? 80 * 60000 : 70 * 60000 - 2000;
        wallOffsetMs = wallOffsetMs + step;
        if (slept)
            suspendedOffsetMs = step;
        if (logind == QLatin1String("first"))
            logindSays(false);
        watcher.checkClocks();
        if (logind == QLatin1String("last"))
            logindSays(false);
        QTest::qWait(6000);
        QCOMPARE(count(a->history(), false), std::size_t(1));
        QCOMPARE(count(a->history(), true), std::size_t(0));
        QCOMPARE(a->history().at(0).reason, reason);
    }

    // The system's time zone changed: the sites hear of it, and the C library reads it again.
    // (This process cannot change the zone file the C library reads, so it is told of another.)
    void aNewTimeZoneIsHeard()
    {
        QTemporaryDir dir;
        const QString zone = dir.filePath(QStringLiteral("localtime"));
        QVERIFY(QFile::link(QStringLiteral("/usr/share/zoneinfo/Asia/Shanghai"), zone));
        desktop::SleepWatcher watcher(nullptr, zone);
        QSignalSpy changed(&watcher, &desktop::SleepWatcher::clockChanged);
        // As timedatectl does it: a new link put in place of the old one.
        const QString next = zone + QStringLiteral(".new");
        QVERIFY(QFile::link(QStringLiteral("/usr/share/zoneinfo/Europe/Berlin"), next));
        QVERIFY(::rename(QFile::encodeName(next).constData(), QFile::encodeName(zone).constData())
            == 0);
        QVERIFY(changed.wait(5000));
        // Written over in place, as a copied zone file is.
        QFile::remove(zone);
        QVERIFY(QFile::copy(QStringLiteral("/usr/share/zoneinfo/Asia/Tokyo"), zone));
        QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 2, 5000);
        QFile file(zone);
        QVERIFY(file.open(QIODevice::Append));
        file.write("\n");
        file.close();
        QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 3, 5000);
        QTest::qWait(500);
        QCOMPARE(changed.size(), 3); // one word for each change
    }

    // The hours' box ticked, its start moved, and unticked again: no rule is on, and the site
    // runs the schedule it always had.
    void rulesTurnedOffAreTheOldSchedule()
    {
        ui::ScheduleRulesEditor editor({});
        auto* hours = editor.findChild<QCheckBox*>(QStringLiteral("chkHours"));
        hours->setChecked(true);
        editor.findChild<ui::TimeField*>(QStringLiteral("timeFrom"))->setTime(QTime(9, 0));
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
