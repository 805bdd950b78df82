// The program's side of bench/run: each mode drives the real window against the bench server and
// prints its figures as "FIGURE key value" lines.
#include "app/Program.h"
#include "bench/Bench.h"
#include "browser/HelpScheme.h"
#include "desktop/HistoryQueries.h"
#include "site/SiteSession.h"
#include "site/Sites.h"
#include "site/Timer.h"
#include "tests/support/HostileKeys.h"
#include "tests/support/ScratchHome.h"
#include "ui/RecordWindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTabBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <unistd.h>

using namespace bench;

namespace {

long long steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int fail(const char* what)
{
    std::fprintf(stderr, "bench_dravik: %s\n", what);
    return 1;
}

// The page of 10,000 elements; QUIET picks the one whose click sends no request.
QUrl bigPage(const Site& site)
{
    return site.url(qEnvironmentVariableIsSet("QUIET") ? "/big-quiet" : "/big");
}

// Adds `count` sites through the menu entry, each showing `url`, then shows the first site again.
bool addSites(Program& program, const QUrl& url, int count)
{
    for (int i = 0; i < count; ++i) {
        program.window().findChild<QAction*>(QStringLiteral("actAddSite"))->trigger();
        if (!program.open(url))
            return false;
    }
    program.window().findChild<QTabBar*>(QStringLiteral("siteTabs"))->setCurrentIndex(0);
    return true;
}

// KEY picks the element key (by default the button's id); FIGURES names the figures; OTHERS=N
// adds N more sites with the same page, hidden behind the one measured; CONFIRM=1 has each click
// confirmed by the page's answer (its request), MOUSE=1 makes it with the mouse.
int latency(int argc, char** argv, const Site& site, int runs)
{
    Program program(argc, argv);
    if (!program.open(bigPage(site)))
        return fail("the big page did not load");
    if (!addSites(program, bigPage(site), qEnvironmentVariableIntValue("OTHERS")))
        return fail("another site's page did not load");
    if (qEnvironmentVariableIsSet("KEY"))
        program.window()
            .findChild<QLineEdit*>(QStringLiteral("edtBtnName"))
            ->setText(qEnvironmentVariable("KEY"));
    refresh::ClickOptions options;
    options.confirm = qEnvironmentVariableIntValue("CONFIRM") == 1;
    options.mouse = qEnvironmentVariableIntValue("MOUSE") == 1;
    program.window().currentSite()->setClickOptions(options);
    // RECORD=1: every refresh also goes to the lasting record.
    if (qEnvironmentVariableIntValue("RECORD") == 1)
        program.window().findChild<QAction*>(QStringLiteral("actKeepRecord"))->setChecked(true);
    const QByteArray name = qEnvironmentVariableIsSet("FIGURES") ? qgetenv("FIGURES") : "latency";
    std::vector<double> ms, toReport, beyond;
    int successes = 0;
    // Timed to the moment the page's click handler ran, which the handler tells by counting its
    // runs in the title; the peer's time ends at the same point (its evaluate returns after the
    // handler ran).
    QWebEnginePage* page = program.window().WebBrowser1->page();
    QElapsedTimer clock;
    double handledAt = -1;
    QObject::connect(page, &QWebEnginePage::titleChanged, [&](const QString& title) {
        if (title.startsWith(QLatin1Char('c')))
            handledAt = double(clock.nsecsElapsed()) / 1e6;
    });
    for (int i = 0; i < runs + 20; ++i) { // the first 20 warm up
        // Refreshes come a second or more apart in use: let the page finish the last click first.
        if (qEnvironmentVariableIsSet("GAP"))
            pause(20);
        handledAt = -1;
        clock.start();
        const double reported = program.refresh();
        if (reported < 0)
            return fail("a refresh got no report");
        if (!waitUntil([&] { return handledAt >= 0; }, 5000))
            return fail("the page's click handler did not run");
        const double t = std::max(reported, handledAt);
        if (i >= 20) {
            toReport.push_back(reported);
            beyond.push_back(reported - handledAt);
            ms.push_back(t);
            successes += program.succeeded();
        }
    }
    figure((name + "_median_ms").constData(), percentile(ms, 0.5));
    figure((name + "_p99_ms").constData(), percentile(ms, 0.99));
    // Only to the last status written, as the figure was taken before.
    figure((name + "_to_report_median_ms").constData(), percentile(toReport, 0.5));
    // From the handler's run (which sends the page's request) to the report.
    figure((name + "_report_after_handler_median_ms").constData(), percentile(beyond, 0.5));
    figure((name + "_successes").constData(), successes);
    return 0;
}

// The picker on the 10,000-element page: from the choice in the menu to the key in the field.
int pick(int argc, char** argv, const Site& site, int runs)
{
    Program program(argc, argv);
    if (!program.open(bigPage(site)))
        return fail("the big page did not load");
    QWebEnginePage* page = program.window().WebBrowser1->page();
    QVariant box;
    // The button is the last of 10,000 elements: bring it into view, as a person would scroll.
    page->runJavaScript(QStringLiteral("(function(){var b=document.getElementById('Update2');"
                                       "b.scrollIntoView({block:'center'});"
                                       "var r=b.getBoundingClientRect();return [r.left+r.width/2,"
                                       "r.top+r.height/2];})()"),
        [&](const QVariant& v) { box = v; });
    if (!waitUntil([&] { return box.isValid(); }, 10000))
        return fail("the button's place was not found");
    const QPointF at(box.toList().at(0).toDouble(), box.toList().at(1).toDouble());
    auto* key = program.window().findChild<QLineEdit*>(QStringLiteral("edtBtnName"));
    std::vector<double> ms;
    for (int i = 0; i < runs + 5; ++i) {
        key->setText(QStringLiteral("none"));
        QElapsedTimer clock;
        clock.start();
        emit program.window().WebBrowser1->pickRequested(at);
        if (!waitUntil([&] { return key->text() != QLatin1String("none"); }, 10000))
            return fail("the picker gave no key");
        if (i >= 5)
            ms.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::printf("picked key: %s\n", qPrintable(key->text()));
    figure("pick_median_ms", percentile(ms, 0.5));
    return 0;
}

// Refreshes back to back, as a user's weeks of refreshing would, counting what the window
// reported against what the server saw.
class Soak {
public:
    Soak(Program& program, const Site& site)
        : m_program(program)
        , m_site(site)
        , m_before(site.count())
    {
    }

    bool refresh()
    {
        if (m_program.refresh() < 0)
            return false;
        ++statuses;
        successes += m_program.succeeded();
        // Each click sends a request; back to back they would outrun the server and the
        // engine would drop requests for lack of resources. Go on once this one is counted.
        QElapsedTimer counted;
        counted.start();
        while (clicks() < successes && counted.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        return true;
    }
    int clicks() const { return m_site.count() - m_before; }

    int statuses = 0;
    int successes = 0;

private:
    Program& m_program;
    const Site& m_site;
    const int m_before;
};

int memory(int argc, char** argv, const Site& site, int runs)
{
    Program program(argc, argv);
    QWebEnginePage* page = program.window().WebBrowser1->page();
    waitUntil(
        [&] { return page->url() == browser::helpPageUrl() && !page->title().isEmpty(); }, 30000);
    pause(3000); // settle
    figure("pss_help_mib", treePssMiB(::getpid()));
    if (!program.open(bigPage(site)))
        return fail("the big page did not load");
    pause(3000);
    figure("pss_big_mib", treePssMiB(::getpid()));
    // The engine's heaps grow in steps until their collectors settle on a size; growth is
    // measured from there, so that what remains is what the refreshes keep. Each refresh waits
    // for its click to reach the server: clicks that outrun the network pile up requests in
    // both processes, whose heaps keep the high-water mark (some 200 MiB), and no user clicks
    // faster than once a second.
    Soak soak(program, site);
    for (int i = 0; i < std::max(200, runs / 5); ++i)
        soak.refresh();
    pause(3000);
    const double big = treePssMiB(::getpid());
    for (int i = 0; i < runs; ++i)
        if (!soak.refresh())
            return fail("a refresh got no report");
    pause(3000);
    figure("pss_growth_per_10k_mib", (treePssMiB(::getpid()) - big) * 10000.0 / runs);
    return 0;
}

// Five sites, each showing the 10,000-element page: the whole process tree, and what each site
// after the first adds.
int sitesMemory(int argc, char** argv, const Site& site)
{
    Program program(argc, argv);
    if (!program.open(site.url("/big")))
        return fail("the big page did not load");
    pause(3000);
    const double one = treePssMiB(::getpid());
    if (!addSites(program, site.url("/big"), 4))
        return fail("another site's page did not load");
    pause(3000);
    const double five = treePssMiB(::getpid());
    figure("sites5_pss_mib", five);
    figure("site_extra_mib", (five - one) / 4);
    return 0;
}

// Five sites on the 10,000-element page, each refreshed every second, the window minimized: how
// late each site's ticks come, and whether every refresh's click reached the server once.
int sitesSchedule(int argc, char** argv, const Site& site, int ticks)
{
    constexpr int kSites = 5;
    Program program(argc, argv);
    program.window().showMinimized();
    if (!program.open(site.url("/big")) || !addSites(program, site.url("/big"), kSites - 1))
        return fail("a site's page did not load");
    const int before = site.count();
    auto* tabs = program.window().findChild<QTabBar*>(QStringLiteral("siteTabs"));
    auto* seconds = program.window().findChild<QSpinBox*>(QStringLiteral("divSecond"));
    QElapsedTimer clock;
    clock.start();
    std::vector<std::vector<double>> lateness(kSites);
    int done = 0;
    for (int i = 0; i < kSites; ++i) {
        tabs->setCurrentIndex(i);
        site::SiteSession* session = program.window().sites()->at(i);
        const double start = double(clock.nsecsElapsed()) / 1e6;
        QObject::connect(session->timer(), &site::Timer::timeout, [&, i, start] {
            auto& late = lateness[std::size_t(i)];
            if (int(late.size()) == ticks)
                return;
            const double now = double(clock.nsecsElapsed()) / 1e6;
            late.push_back(now - start - 1000.0 * double(late.size() + 1));
            if (int(late.size()) == ticks && ++done == kSites)
                QCoreApplication::quit();
        });
        seconds->setValue(1); // as if typed: sets the period and ticks the box
    }
    QCoreApplication::exec();
    for (int i = 0; i < kSites; ++i)
        program.window().sites()->at(i)->setAutomatic(false);
    pause(2000); // the last clicks reach the server
    double worstMedian = 0, worst = 0;
    std::size_t successes = 0, refreshes = 0;
    for (int i = 0; i < kSites; ++i) {
        worstMedian = std::max(worstMedian, percentile(lateness[std::size_t(i)], 0.5));
        worst = std::max(worst, percentile(lateness[std::size_t(i)], 1.0));
        successes += program.window().sites()->at(i)->history().successes();
        refreshes += program.window().sites()->at(i)->history().size();
    }
    figure("sites_schedule_median_late_ms", worstMedian);
    figure("sites_schedule_max_late_ms", worst);
    figure("sites_missed", double(kSites * ticks) - double(successes));
    figure("sites_unmatched", std::abs(double(site.count() - before) - double(successes)));
    std::fprintf(stderr, "%zu refreshes, %zu successes, %d clicks counted\n", refreshes, successes,
        site.count() - before);
    return 0;
}

int soak(int argc, char** argv, const Site& site, int runs)
{
    Program program(argc, argv);
    if (!program.open(site.url("/big")))
        return fail("the big page did not load");
    Soak soak(program, site);
    for (int i = 0; i < runs; ++i)
        if (!soak.refresh())
            return fail("a refresh got no report");
    pause(2000); // the last clicks' requests arrive
    figure("soak_statuses", soak.statuses);
    figure("soak_successes", soak.successes);
    figure("soak_server_clicks", soak.clicks());
    figure("soak_unmatched", soak.clicks() - soak.successes);
    return 0;
}

// The long soak: `runs` refreshes on the big page, with the memory of every process of the tree
// and the server's count sampled every `every` refreshes as
// "SAMPLE refreshes total program renderer network gpu other clicks successes" (MiB).
int longSoak(int argc, char** argv, const Site& site, int runs, int every)
{
    Program program(argc, argv);
    if (!program.open(site.url("/big")))
        return fail("the big page did not load");
    Soak soak(program, site);
    std::vector<double> totals;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0;; ++i) {
        if (i % every == 0) {
            pause(1000); // the last clicks' requests arrive, the collectors get a moment
            std::map<std::string, double> mib;
            double total = 0;
            for (const Member& member : treeMembers(::getpid())) {
                const bool known = member.kind == "program" || member.kind == "renderer"
                    || member.kind == "network" || member.kind == "gpu";
                mib[known ? member.kind : "other"] += member.pssMiB;
                total += member.pssMiB;
            }
            totals.push_back(total);
            std::printf("SAMPLE %d %.1f %.1f %.1f %.1f %.1f %.1f %d %d\n", i, total, mib["program"],
                mib["renderer"], mib["network"], mib["gpu"], mib["other"], soak.clicks(),
                soak.successes);
            std::fprintf(stderr, "%d refreshes, %.0f s, %.1f MiB\n", i,
                double(clock.elapsed()) / 1000, total);
            std::fflush(stdout);
        }
        if (i == runs)
            break;
        if (!soak.refresh())
            return fail("a refresh got no report");
    }
    const std::size_t half = totals.size() / 2;
    figure("long_refreshes", soak.statuses);
    figure("long_growth_last_half_mib", totals.back() - totals[half]);
    figure("long_unmatched", soak.clicks() - soak.successes);
    figure("long_hours", double(clock.elapsed()) / 3.6e6);
    return 0;
}

int schedule(int argc, char** argv, int ticks)
{
    Program program(argc, argv);
    program.window().showMinimized();
    auto* timer = program.window().findChild<site::Timer*>(QStringLiteral("Timer1"));
    auto* seconds = program.window().findChild<QSpinBox*>(QStringLiteral("divSecond"));
    // With no key a tick starts no refresh, so what is timed is the schedule alone (the
    // refresh's own cost is the latency figure), seen when the timer's signal reaches us.
    program.window().findChild<QLineEdit*>(QStringLiteral("edtBtnName"))->clear();
    QElapsedTimer clock;
    std::vector<double> lateness;
    double last = 0;
    QObject::connect(timer, &site::Timer::timeout, [&] {
        const double now = double(clock.nsecsElapsed()) / 1e6;
        lateness.push_back(now - 1000.0 * double(lateness.size() + 1));
        last = now;
        if (int(lateness.size()) == ticks)
            QCoreApplication::quit();
    });
    clock.start();
    seconds->setValue(1); // as if typed: sets the period and ticks the box
    QCoreApplication::exec();
    figure("schedule_median_late_ms", percentile(lateness, 0.5));
    figure("schedule_max_late_ms", percentile(lateness, 1.0));
    figure("schedule_drift_ms", std::abs(last - 1000.0 * ticks));
    return 0;
}

// One fault: what the status bar ends with, how long it took, and how many clicks reached the
// server. The window's event loop is watched for stalls meanwhile.
struct Watchdog {
    QTimer timer;
    QElapsedTimer since;
    double worst = 0;
    bool armed = false;
    Watchdog()
    {
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (armed)
                worst = std::max(worst, double(since.nsecsElapsed()) / 1e6 - 10.0);
            since.restart();
        });
        since.start();
        timer.start(10);
    }
};

int faults(int argc, char** argv, const Site& site, int closedPort)
{
    Program program(argc, argv);
    QWebEnginePage* page = program.window().WebBrowser1->page();
    auto* key = program.window().findChild<QLineEdit*>(QStringLiteral("edtBtnName"));
    Watchdog watchdog;
    int wrongOutcomes = 0, extraClicks = 0;
    auto run = [&](const char* name, bool expectSuccess, int expectClicks,
                   const std::function<void()>& during = {}) {
        const int before = site.count();
        watchdog.since.restart();
        watchdog.armed = true;
        const double reportedAt = program.refresh(20000, during);
        watchdog.armed = false;
        pause(700); // clicks still on their way
        const int clicks = site.count() - before;
        const bool success = program.succeeded();
        if (expectSuccess != success && expectClicks >= 0)
            ++wrongOutcomes;
        if (expectClicks >= 0 ? clicks != expectClicks : clicks > 1)
            ++extraClicks;
        std::printf("fault %-12s %-8s %8.1f ms  clicks %d\n", name, success ? "success" : "failure",
            reportedAt, clicks);
        return reportedAt;
    };
    auto busyLoop = [&] {
        page->runJavaScript(QStringLiteral("setTimeout(function () { for (;;) {} }, 0)"));
        pause(300);
    };

    if (!program.open(site.url("/static")))
        return fail("the static page did not load");
    busyLoop();
    {
        // The program ends the hung page's process a few seconds after the failure and loads the
        // page again; the next measurement starts once that is over.
        const qint64 hungPid = page->renderProcessPid();
        bool reloaded = false;
        auto c = QObject::connect(
            page, &QWebEnginePage::loadFinished, [&](bool ok) { reloaded = reloaded || ok; });
        figure("fault_hung_ms", run("hung page", false, 0));
        waitUntil([&] { return reloaded && page->renderProcessPid() != hungPid; }, 30000);
        QObject::disconnect(c);
    }

    program.open(site.url("/static"));
    busyLoop();
    const qint64 pid = page->renderProcessPid();
    // The title outlives the dead process; only the end of the reload says the page is back.
    bool reloaded = false;
    auto reload
        = QObject::connect(page, &QWebEnginePage::loadFinished, [&](bool ok) { reloaded = ok; });
    figure("fault_killed_ms", run("killed", false, 0, [&] {
        pause(100);
        ::kill(pid_t(pid), SIGKILL);
    }));
    waitUntil([&] { return reloaded; }, 30000);
    QObject::disconnect(reload);
    figure("fault_recovered_ms", run("recovered", true, 1));

    program.open(site.url("/alert"));
    QTimer closer; // the user closes the page's dialog a second later
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->accept();
    });
    closer.start(1000);
    figure("fault_alert_ms", run("alert", true, 1));
    waitUntil([] { return !QApplication::activeModalWidget(); }, 5000);
    closer.stop();

    // A page that hangs for good: from the refresh that got no answer to one that clicks again.
    {
        program.open(site.url("/static"));
        busyLoop();
        const double failedAt = run("hung again", false, 0);
        QElapsedTimer since;
        since.start();
        bool back = false;
        while (!back && since.elapsed() < 60000) {
            pause(500);
            back = program.refresh() >= 0 && program.succeeded();
        }
        figure("fault_hung_back_ms", back ? double(since.elapsed()) : 1e9);
        std::printf("fault %-12s failure at %.1f ms, refreshing again %lld ms later\n",
            "hung again", failedAt, since.elapsed());
    }

    // Automatic refresh every second on a page that alerts on every click, nobody at the screen.
    {
        program.open(site.url("/alert"));
        const int before = site.count();
        auto* seconds = program.window().findChild<QSpinBox*>(QStringLiteral("divSecond"));
        const int span = qEnvironmentVariableIntValue("ALERT_SECONDS") > 0
            ? qEnvironmentVariableIntValue("ALERT_SECONDS")
            : 60;
        seconds->setValue(1);
        pause(span * 1000 + 500);
        program.window().findChild<QCheckBox*>(QStringLiteral("chkStart"))->setChecked(false);
        pause(1000);
        figure("fault_alert_clicks_per_min", (site.count() - before) * 60.0 / span);
        seconds->setValue(60);
        program.window().findChild<QCheckBox*>(QStringLiteral("chkStart"))->setChecked(false);
    }

    program.window().WebBrowser1->Navigate(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort));
    pause(1500);
    figure("fault_refused_ms", run("refused", false, 0));

    program.open(site.url("/static"));
    bool bigLoaded = false;
    auto big = QObject::connect(page, &QWebEnginePage::loadFinished,
        [&](bool ok) { bigLoaded = bigLoaded || (ok && page->url() == site.url("/big")); });
    figure("fault_navigation_ms", run("navigation", false, -1, [&] {
        program.window().WebBrowser1->Navigate(site.url("/big").toString());
    }));
    // The engine reports no load for a page opened while this one still loads: let it finish.
    waitUntil([&] { return bigLoaded; }, 30000);
    QObject::disconnect(big);

    program.open(site.url("/navclick"));
    figure("fault_navclick_ms", run("navclick", true, 1));

    double hostileWorst = 0;
    const QList<testing::HostileKey> keys = testing::hostileKeys();
    for (int i = 0; i < keys.size(); ++i) {
        program.open(site.url("/hostile/" + std::to_string(i)));
        key->setText(keys[i].key);
        hostileWorst = std::max(hostileWorst, run("hostile key", true, 1));
    }
    key->setText(QStringLiteral("Update2"));
    figure("fault_hostile_worst_ms", hostileWorst);
    figure("fault_wrong_outcomes", wrongOutcomes);
    figure("fault_extra_clicks", extraClicks);
    figure("fault_evil_requests", site.count("/evil") + site.count("/wrong"));
    figure("fault_max_lag_ms", watchdog.worst);
    return 0;
}

// A start of the real program: prints when the window was first painted and when the help page
// had loaded, then quits.
int startupChild(int argc, char** argv)
{
    struct FirstPaint : QObject {
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint && !seen) {
                seen = true;
                std::printf("SHOWN %lld\n", steadyNs());
                std::fflush(stdout);
            }
            return false;
        }
        bool seen = false;
    };
    static FirstPaint paint;
    return app::runProgram(argc, argv, [](TfrmZWebBrowse& window) {
        window.installEventFilter(&paint);
        QWebEnginePage* page = window.WebBrowser1->page();
        QObject::connect(page, &QWebEnginePage::loadFinished, [page](bool ok) {
            if (ok && page->url() == browser::helpPageUrl()) {
                std::printf("LOADED %lld\n", steadyNs());
                std::fflush(stdout);
                QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            }
        });
    });
}

// Starts this executable in another mode as a separate process.
void child(const QStringList& args, QProcess& process, long long* startedNs = nullptr)
{
    process.setProgram(QCoreApplication::applicationFilePath());
    process.setArguments(args);
    if (startedNs)
        *startedNs = steadyNs();
    process.start();
    process.waitForStarted();
}

int startup(int argc, char** argv, int starts)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    testing::useScratchHome(home);
    std::vector<double> shown, loaded;
    for (int i = 0; i < starts + 1; ++i) { // the first start creates the profile
        QProcess process;
        long long started = 0;
        child({ QStringLiteral("startup-child") }, process, &started);
        if (!process.waitForFinished(60000))
            return fail("a start did not finish");
        long long s = 0, l = 0;
        for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
            if (line.startsWith("SHOWN "))
                s = line.mid(6).toLongLong();
            if (line.startsWith("LOADED "))
                l = line.mid(7).toLongLong();
        }
        if (!s || !l)
            return fail("a start did not report");
        if (i > 0) {
            shown.push_back(double(s - started) / 1e6);
            loaded.push_back(double(l - started) / 1e6);
        }
    }
    figure("startup_shown_ms", percentile(shown, 0.5));
    figure("startup_loaded_ms", percentile(loaded, 0.5));
    return 0;
}

int loginVisit(int argc, char** argv, const Site& site, const char* path)
{
    Program program(argc, argv, true);
    if (!program.open(site.url(path)))
        return fail("the page did not load");
    const QString title = program.window().WebBrowser1->page()->title();
    std::printf("TITLE %s\n", qPrintable(title));
    std::fflush(stdout);
    if (std::strcmp(path, "/login") == 0)
        QCoreApplication::exec(); // until killed
    return 0;
}

int login(int argc, char** argv, int port, int seconds)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    testing::useScratchHome(home);
    QProcess first;
    child({ QStringLiteral("login-set"), QString::number(port) }, first);
    if (!first.waitForReadyRead(60000))
        return fail("the first run did not log in");
    ::sleep(unsigned(seconds));
    ::kill(pid_t(first.processId()), SIGKILL);
    first.waitForFinished(10000);
    QProcess second;
    child({ QStringLiteral("login-check"), QString::number(port) }, second);
    if (!second.waitForFinished(60000))
        return fail("the second run did not finish");
    const bool kept = second.readAllStandardOutput().contains("TITLE logged-in");
    figure("login_kept", kept ? 1 : 0);
    return 0;
}

} // namespace

// The lasting record after `rows` refreshes of 5 sites: its size on disk, and the record window
// opened on it.
int recordSize(int argc, char** argv, int rows)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    {
        desktop::HistoryStore store(path);
        if (!store.open())
            return fail("the record did not open");
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (int i = 0; i < rows; ++i) {
            desktop::HistoryStore::Row row;
            row.utcMs = now - qint64(rows - i) * 60000;
            row.localText = QDateTime::fromMSecsSinceEpoch(row.utcMs).toString(
                QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            row.site = QStringLiteral("www.site%1.example.com").arg(i % 5);
            row.outcome = i % 50 == 0 ? refresh::Outcome::Failure : refresh::Outcome::Success;
            row.reason = i % 50 == 0 ? refresh::FailReason::NoEffect : refresh::FailReason::None;
            row.automatic = true;
            row.address = QStringLiteral("https://www.site%1.example.com/resume/edit?id=123456789")
                              .arg(i % 5);
            row.latencyMs = 2.5;
            store.add(row);
        }
        store.flush();
    }
    qint64 bytes = 0;
    for (const char* suffix : { "", "-wal", "-shm" })
        bytes += QFileInfo(path + QLatin1String(suffix)).size();
    figure("record_size_mib", double(bytes) / (1024.0 * 1024.0));
    desktop::HistoryStore store(path);
    if (!store.open())
        return fail("the record did not open again");
    QElapsedTimer clock;
    clock.start();
    ui::RecordWindow window(&store);
    window.show();
    // Read on the window's own reader thread: open once all it shows has come.
    if (!waitUntil([&] { return !window.reading(); }, 60000))
        return fail("the record window did not finish reading");
    figure("record_window_open_ms", double(clock.nsecsElapsed()) / 1e6);
    return 0;
}

// A record of `rows` rows of 20 sites, refreshed every 60 s (about 139 days of them), made in
// big transactions on a connection of its own; an existing file of at least so many rows is
// used as it is.
bool makeBigRecord(const QString& path, qint64 rows)
{
    {
        desktop::HistoryStore store(path);
        if (!store.open())
            return false;
        store.flush();
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("big"));
    db.setDatabaseName(path);
    bool ok = db.open();
    QSqlQuery query(db);
    ok = ok && query.exec(QStringLiteral("SELECT count(*) FROM refreshes")) && query.next();
    const qint64 have = ok ? query.value(0).toLongLong() : 0;
    query.finish();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 first = now - (rows / 20) * 60000;
    constexpr int kSites = 20;
    constexpr qint64 kPiece = 200000;
    for (qint64 done = have; ok && done < rows;) {
        ok = query.exec(QStringLiteral("BEGIN"));
        query.prepare(QStringLiteral(
            "INSERT INTO refreshes (utc_ms, local_text, site, outcome, reason, how, address, "
            "dialog, latency_ms, site_id, site_name) VALUES (?, ?, ?, ?, ?, ?, ?, '', 2.5, ?, ?)"));
        for (qint64 end = std::min(rows, done + kPiece); ok && done < end; ++done) {
            const int site = int(done % kSites);
            const qint64 utcMs = first + (done / kSites) * 60000 + site * 1000;
            const bool failed = done % 50 == 7;
            query.addBindValue(utcMs);
            query.addBindValue(QDateTime::fromMSecsSinceEpoch(utcMs).toString(
                QStringLiteral("yyyy-MM-dd HH:mm:ss")));
            query.addBindValue(QStringLiteral("www.site%1.example.com").arg(site));
            namespace codes = desktop::historyQueries;
            query.addBindValue(
                codes::outcomeCode(failed ? refresh::Outcome::Failure : refresh::Outcome::Success));
            query.addBindValue(codes::reasonCode(
                failed ? refresh::FailReason::NoEffect : refresh::FailReason::None));
            query.addBindValue(codes::howCode(true, refresh::RunReason::Period));
            query.addBindValue(
                QStringLiteral("https://www.site%1.example.com/resume/edit?id=123456789")
                    .arg(site));
            query.addBindValue(QStringLiteral("site-%1").arg(site));
            query.addBindValue(QStringLiteral("网站 %1").arg(site));
            ok = query.exec();
        }
        ok = ok && query.exec(QStringLiteral("COMMIT"));
        std::fprintf(stderr, "bench_dravik: %lld of %lld rows\n", done, rows);
    }
    if (!ok)
        std::fprintf(stderr, "bench_dravik: %s\n", qPrintable(query.lastError().text()));
    query = QSqlQuery();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("big"));
    return ok;
}

// The window's thread's longest stall while the record is read: a 10 ms timer's worst lateness
// while the store opens, the record window opens, a filter is chosen, pages are added, and the
// store prunes. RECORD_FILE=PATH keeps the record there for the next run.
int recordStall(int argc, char** argv, qint64 rows)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = qEnvironmentVariableIsSet("RECORD_FILE")
        ? qEnvironmentVariable("RECORD_FILE")
        : dir.filePath(QStringLiteral("history.sqlite"));
    QElapsedTimer making;
    making.start();
    if (!makeBigRecord(path, rows))
        return fail("the big record could not be made");
    std::fprintf(stderr, "bench_dravik: the record of %lld rows took %.1f s to make\n", rows,
        double(making.elapsed()) / 1000);
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(10);
    QElapsedTimer since;
    double worst = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        worst = std::max(worst, double(since.nsecsElapsed()) / 1e6 - 10);
        since.start();
    });
    const auto phase = [&](const char* name, const std::function<void()>& act,
                           const std::function<bool()>& done) {
        pause(100);
        worst = 0;
        QElapsedTimer clock;
        clock.start();
        act();
        const bool finished = waitUntil(done, 120000);
        const double took = double(clock.nsecsElapsed()) / 1e6;
        pause(50);
        figure((std::string("record_stall_") + name + "_ms").c_str(), worst);
        figure((std::string("record_") + name + "_done_ms").c_str(), finished ? took : -1);
        return worst;
    };
    tick.start();
    since.start();
    desktop::HistoryStore store(path);
    double overall = 0;
    const auto always = [] { return true; };
    overall = std::max(overall,
        phase(
            "store_open", [&] { store.open(); }, always));
    std::unique_ptr<ui::RecordWindow> window;
    const auto loaded = [&] { return window && !window->reading(); };
    const auto open = [&] {
        window = std::make_unique<ui::RecordWindow>(&store);
        window->show();
    };
    overall = std::max(overall, phase("window_open", open, loaded));
    auto* outcome = window->findChild<QComboBox*>(QStringLiteral("recordOutcome"));
    const auto failures = [&] {
        outcome->setCurrentIndex(2);
        emit outcome->activated(2);
    };
    overall = std::max(overall, phase("filter", failures, loaded));
    auto* more = window->findChild<QPushButton*>(QStringLiteral("recordMore"));
    const auto pages = [&] {
        for (int i = 0; i < 3; ++i) {
            more->click();
            waitUntil(loaded, 60000);
        }
    };
    overall = std::max(overall, phase("pages", pages, loaded));
    // A refresh of each of 20 sites, while the person looks further down the table.
    auto* table = window->findChild<QTableWidget*>(QStringLiteral("recordTable"));
    table->selectRow(600);
    const int before = table->rowCount();
    const auto refreshes = [&] {
        for (int i = 0; i < 20; ++i) {
            desktop::HistoryStore::Row row;
            row.utcMs = QDateTime::currentMSecsSinceEpoch();
            row.localText = QStringLiteral("now");
            row.site = QStringLiteral("www.site%1.example.com").arg(i);
            row.siteId = QStringLiteral("site-%1").arg(i);
            row.outcome = refresh::Outcome::Failure;
            row.automatic = true;
            store.add(row);
        }
    };
    overall = std::max(
        overall, phase("new_rows", refreshes, [&] { return table->rowCount() >= before + 20; }));
    const auto prune = [&] { store.prune(QDateTime::currentMSecsSinceEpoch()); };
    overall = std::max(overall, phase("prune", prune, always));
    figure("record_stall_worst_ms", overall);
    window.reset();
    return 0;
}

int main(int argc, char** argv)
{
    if (argc < 2)
        return fail("usage: bench_dravik MODE [PORT] [N]");
    const QByteArray mode = argv[1];
    const int port = argc > 2 ? std::atoi(argv[2]) : 0;
    const int n = argc > 3 ? std::atoi(argv[3]) : 0;
    const Site site(port);
    if (mode == "record-stall")
        return recordStall(argc, argv, argc > 2 ? std::atoll(argv[2]) : 4000000);
    if (mode == "record-size")
        return recordSize(argc, argv, argc > 2 ? std::atoi(argv[2]) : 100000);
    if (mode == "latency")
        return latency(argc, argv, site, n);
    if (mode == "pick")
        return pick(argc, argv, site, n);
    if (mode == "memory")
        return memory(argc, argv, site, n);
    if (mode == "sites-memory")
        return sitesMemory(argc, argv, site);
    if (mode == "sites-schedule")
        return sitesSchedule(argc, argv, site, n);
    if (mode == "soak")
        return soak(argc, argv, site, n);
    if (mode == "long")
        return longSoak(argc, argv, site, n, argc > 4 ? std::atoi(argv[4]) : 5000);
    if (mode == "faults")
        return faults(argc, argv, site, n);
    if (mode == "schedule")
        return schedule(argc, argv, port);
    if (mode == "startup")
        return startup(argc, argv, port);
    if (mode == "startup-child")
        return startupChild(argc, argv);
    if (mode == "login")
        return login(argc, argv, port, n);
    if (mode == "login-set")
        return loginVisit(argc, argv, site, "/login");
    if (mode == "login-check")
        return loginVisit(argc, argv, site, "/whoami");
    return fail("unknown mode");
}
