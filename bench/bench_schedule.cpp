// Accuracy of automatic refresh with the window minimized: period 1 s, N ticks; lateness of each
// tick against the ideal schedule from the moment the period was set, and the drift of the last.
// Usage: bench_schedule [ticks]
#include "bench/BenchSupport.h"
#include "tests/support/TestMain.h"
#include "ui/Timer.h"
#include "ui/fmMain.h"

#include <QElapsedTimer>
#include <QSpinBox>

int main(int argc, char** argv)
{
    const int ticks = argc > 1 ? std::atoi(argv[1]) : 300;
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toLocal8Bit());
    ui::prepareBeforeApplication();
    app::Application application(argc, argv);
    ui::prepareApplication();

    TfrmZWebBrowse window;
    window.show();
    window.showMinimized();
    auto* timer = window.findChild<ui::Timer*>(QStringLiteral("Timer1"));
    auto* seconds = window.findChild<QSpinBox*>(QStringLiteral("divSecond"));

    QElapsedTimer clock;
    std::vector<double> lateness;
    double last = 0;
    QObject::connect(timer, &ui::Timer::timeout, [&] {
        const double now = double(clock.nsecsElapsed()) / 1e6;
        const double due = 1000.0 * double(lateness.size() + 1);
        lateness.push_back(now - due);
        last = now;
        if (int(lateness.size()) == ticks)
            QCoreApplication::quit();
    });
    clock.start();
    seconds->setValue(1); // as if typed: sets the period and ticks the box
    QCoreApplication::exec();

    const double median = bench::percentile(lateness, 0.5);
    const double worst = bench::percentile(lateness, 1.0);
    const double drift = last - 1000.0 * ticks;
    std::printf("schedule accuracy, period 1 s, %d ticks, window minimized (ms; lateness vs ideal "
                "schedule)\n",
        ticks);
    bench::row("tick lateness median", median, "ms", "<= 2 ms", median <= 2.0);
    bench::row("tick lateness max", worst, "ms", "<= 20 ms", worst <= 20.0);
    bench::row("drift of last tick", drift, "ms", "<= 10 ms", std::abs(drift) <= 10.0);
    return 0;
}
