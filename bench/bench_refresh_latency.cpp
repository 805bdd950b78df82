// Time from a refresh request to its outcome in the status bar, success path, on a page with
// 10,000 elements served over loopback HTTP. Usage: bench_refresh_latency [refreshes]
#include "bench/BenchSupport.h"
#include "browser/WebBrowser.h"
#include "tests/support/TestMain.h"
#include "tests/support/TestServer.h"
#include "ui/fmMain.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <QWebEnginePage>

namespace {

// Builds 9,999 generated elements plus the refresh button, 10,000 in all, cycling through div,
// span and input: i=0 gives a div, i=1 a span named n1, and i=2 an input with id f2.
std::string bigPage()
{
    std::string html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>ready</title>"
                       "<script>var clicks = 0;</script></head><body>";
    for (int i = 0; i < 9999; ++i)
        html += (i % 3 == 0) ? "<div class=\"row\">item " + std::to_string(i) + "</div>"
            : (i % 3 == 1)   ? "<span name=\"n" + std::to_string(i) + "\">x</span>"
                             : "<input id=\"f" + std::to_string(i) + "\" value=\"v\">";
    // The button's handler only increments the page variable clicks, so reading that variable at
    // the end shows how many clicks reached the page.
    html += "<button id=\"Update2\" onclick=\"clicks++\">刷新简历</button></body></html>";
    return html;
}

// Runs a nested event loop until sender emits the given old-style signal or ms milliseconds pass;
// the timer exits with 1 and the signal's quit() with 0, so true means the signal came in time.
bool waitFor(QObject* sender, const char* signal, int ms)
{
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] { loop.exit(1); });
    QObject::connect(sender, signal, &loop, SLOT(quit()));
    limit.start(ms);
    return loop.exec() == 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Defaults to 1000 timed refreshes; the loop adds 20 warm-up refreshes on top of these.
    const int runs = argc > 1 ? std::atoi(argv[1]) : 1000;
    // Points the XDG data and cache homes into a temporary folder, which is removed when main
    // returns.
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toLocal8Bit());
    ui::prepareBeforeApplication();
    app::Application application(argc, argv);
    ui::prepareApplication();

    testing::TestServer server;
    server.page("/big", bigPage());
    TfrmZWebBrowse window;
    window.show();
    QWebEnginePage* page = window.WebBrowser1->page();
    bool loaded = false;
    // Only a successful load of the big page counts, so another load finishing cannot end the wait
    // below.
    QObject::connect(page, &QWebEnginePage::loadFinished,
        [&](bool ok) { loaded = ok && page->url() == server.url("/big"); });
    window.WebBrowser1->Navigate(server.url("/big").toString());
    QElapsedTimer load;
    load.start();
    // Polls events for up to 30 s rather than blocking, because the load result arrives through
    // the event loop.
    while (!loaded && load.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!loaded) {
        std::fprintf(stderr, "page did not load\n");
        return 1;
    }
    auto* button = window.findChild<QPushButton*>(QStringLiteral("btnFresh"));

    std::vector<double> ms;
    int successes = 0;
    QString last;
    QObject::connect(
        &window, &TfrmZWebBrowse::refreshReported, [&](const QString& t) { last = t; });
    // Each iteration times one click until the window reports the outcome; only iterations from 20
    // on are recorded, and a report starting with the success text counts as one success.
    for (int i = 0; i < runs + 20; ++i) { // the first 20 warm up
        QElapsedTimer t;
        t.start();
        button->click();
        if (!waitFor(&window, SIGNAL(refreshReported(QString)), 15000)) {
            std::fprintf(stderr, "refresh %d got no report\n", i);
            return 1;
        }
        const double elapsed = double(t.nsecsElapsed()) / 1e6;
        if (i >= 20) {
            ms.push_back(elapsed);
            successes += last.startsWith(QStringLiteral("简历刷新成功"));
        }
        QCoreApplication::processEvents(); // let the dispatched click run
    }
    QElapsedTimer settle; // the last dispatched clicks run after their answers
    settle.start();
    while (settle.elapsed() < 500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // -1 means no answer yet: runJavaScript answers asynchronously, so the loop below waits up to
    // 10 s for it.
    int clicks = -1;
    page->runJavaScript(QStringLiteral("clicks"), [&](const QVariant& v) { clicks = v.toInt(); });
    QElapsedTimer t;
    t.start();
    while (clicks < 0 && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

    const double median = bench::percentile(ms, 0.5), p99 = bench::percentile(ms, 0.99);
    std::printf("refresh latency over %d refreshes on a 10,000-element page (%d reported success, "
                "page counted %d clicks incl. warm-up)\n",
        runs, successes, clicks);
    bench::row("refresh latency median", median, "ms", "<= 1 ms", median <= 1.0);
    bench::row("refresh latency p99", p99, "ms", "<= 5 ms", p99 <= 5.0);
    bench::row("refresh latency max", bench::percentile(ms, 1.0), "ms", "-", true);
    // Exit status 0 needs every timed refresh reported as a success and exactly runs + 20 clicks
    // counted by the page, warm-up included; the pass flags given to the rows do not change it.
    return successes == runs && clicks == runs + 20 ? 0 : 1;
}
