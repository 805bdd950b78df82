#include "bench/Bench.h"

#include "app/Program.h"
#include "site/SiteSession.h"
#include "tests/support/ScratchHome.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTimer>
#include <QWebEnginePage>
#include <algorithm>
#include <cstdio>

namespace bench {

void figure(const char* key, double value)
{
    std::printf("FIGURE %s %.6g\n", key, value);
    std::fflush(stdout);
}

double percentile(std::vector<double> samples, double fraction)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    auto rank = static_cast<std::size_t>(fraction * double(samples.size()) + 0.999999);
    rank = std::clamp<std::size_t>(rank, 1, samples.size());
    return samples[rank - 1];
}

namespace {
    // The fields of /proc/<pid>/stat after the process name, which may itself hold spaces: the
    // state is [0], the parent [1].
    QList<QByteArray> statFields(pid_t pid)
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return {};
        const QByteArray text = stat.readAll();
        return text.mid(text.lastIndexOf(')') + 2).split(' ');
    }

    // A process and all its descendants.
    std::vector<pid_t> tree(pid_t root)
    {
        std::vector<std::pair<pid_t, pid_t>> parents;
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool ok = false;
            const pid_t pid = entry.toInt(&ok);
            if (!ok)
                continue;
            if (const QList<QByteArray> fields = statFields(pid); fields.size() > 1)
                parents.push_back({ pid, pid_t(fields[1].toInt()) });
        }
        std::vector<pid_t> members { root };
        for (std::size_t i = 0; i < members.size(); ++i)
            for (auto [pid, parent] : parents)
                if (parent == members[i])
                    members.push_back(pid);
        return members;
    }
}

namespace {
    double pssMiB(pid_t pid)
    {
        QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
        if (!rollup.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray& line : rollup.readAll().split('\n'))
            if (line.startsWith("Pss:"))
                return line.mid(4).trimmed().split(' ').first().toDouble() / 1024.0;
        return 0;
    }

    QByteArray commandLine(pid_t pid)
    {
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The engine's helper processes say what they are on their command line, except renderers:
    // they are forked by a zygote and keep its command line.
    std::string kind(pid_t pid, pid_t root)
    {
        if (pid == root)
            return "program";
        const QByteArray cmdline = commandLine(pid);
        if (cmdline.contains("NetworkService"))
            return "network";
        if (cmdline.contains("--type=zygote")) {
            const QList<QByteArray> fields = statFields(pid);
            const bool forked = fields.size() > 1
                && commandLine(pid_t(fields[1].toInt())).contains("--type=zygote");
            return forked ? "renderer" : "zygote";
        }
        for (const char* type : { "renderer", "gpu", "utility" })
            if (cmdline.contains(QByteArray("--type=") + type))
                return type;
        return "other";
    }
}

std::vector<Member> treeMembers(pid_t root)
{
    std::vector<Member> members;
    for (pid_t pid : tree(root))
        members.push_back({ pid, kind(pid, root), pssMiB(pid) });
    return members;
}

double treePssMiB(pid_t root)
{
    double mib = 0;
    for (pid_t pid : tree(root))
        mib += pssMiB(pid);
    return mib;
}

bool waitUntil(const std::function<bool()>& done, int ms)
{
    // Sleep until the next event rather than polling, so that waiting adds no delay of its own
    // to what is measured; the timer makes sure the time limit is noticed.
    QTimer wake;
    wake.start(5);
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void pause(int ms)
{
    waitUntil([] { return false; }, ms);
}

Site::Site(int port)
    : m_port(port)
{
}

QUrl Site::url(const std::string& path) const
{
    return QUrl(
        QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(QString::fromStdString(path)));
}

int Site::count(const std::string& path) const
{
    httplib::Client client("127.0.0.1", m_port);
    auto res = client.Get(("/count?path=" + path).c_str());
    return res && res->status == 200 ? std::stoi(res->body) : -1;
}

Program::Program(int& argc, char** argv, bool keepProfileLocation)
{
    if (!keepProfileLocation)
        testing::useScratchHome(m_home);
    m_app = app::startApplication(argc, argv);
    m_window = app::makeWindow();
    QObject::connect(m_window.get(), &TfrmZWebBrowse::refreshReported, [this] { ++m_reports; });
    m_window->show();
}

Program::~Program() { m_window.reset(); }

bool Program::open(const QUrl& url, int ms)
{
    bool loaded = false;
    QWebEnginePage* page = m_window->WebBrowser1->page();
    // A load that replaces one still under way (the last measurement's) may end with the earlier
    // one's failed loadFinished only; its progress reaching 100 % on the address tells as well.
    auto finished = QObject::connect(page, &QWebEnginePage::loadFinished,
        [&](bool ok) { loaded = loaded || (ok && page->url() == url); });
    auto progress = QObject::connect(page, &QWebEnginePage::loadProgress,
        [&](int percent) { loaded = loaded || (percent == 100 && page->url() == url); });
    m_window->WebBrowser1->Navigate(url.toString());
    const bool done = waitUntil([&] { return loaded; }, ms);
    QObject::disconnect(finished);
    QObject::disconnect(progress);
    if (!done)
        std::fprintf(stderr, "bench: %s did not load; the page shows %s (%s)\n",
            qPrintable(url.toString()), qPrintable(page->url().toString()),
            qPrintable(page->title()));
    return done;
}

double Program::refresh(int ms, const std::function<void()>& meanwhile)
{
    // A refresh ends with its success report, or with its second report (both attempts failed),
    // or with one failure report when the page never answered; so wait for the button to be
    // ready for the next one.
    auto* button = m_window->findChild<QPushButton*>(QStringLiteral("btnFresh"));
    const int before = m_reports;
    QElapsedTimer clock;
    clock.start();
    double last = -1;
    auto c = QObject::connect(&window(), &TfrmZWebBrowse::refreshReported,
        [&] { last = double(clock.nsecsElapsed()) / 1e6; });
    button->click();
    if (meanwhile)
        meanwhile();
    waitUntil([&] { return m_reports > before && !m_window->currentSite()->refreshPending(); }, ms);
    QObject::disconnect(c);
    return m_reports > before ? last : -1;
}

} // namespace bench
