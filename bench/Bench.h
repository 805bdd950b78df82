#pragma once

#include "app/Application.h"
#include "browser/WebBrowser.h"
#include "ui/fmMain.h"

#include <QElapsedTimer>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace bench {

/// Prints one measured figure for bench/run's table: "FIGURE key value".
void figure(const char* key, double value);

/// The value below which `fraction` of the samples lie (nearest rank).
double percentile(std::vector<double> samples, double fraction);

/// The proportional set size of a process and all its descendants, in MiB.
double treePssMiB(pid_t root);

/// One process of the tree: what it is ("program", "renderer", "network", "gpu", "zygote",
/// "utility" or "other") and its PSS in MiB.
struct Member {
    pid_t pid;
    std::string kind;
    double pssMiB;
};
std::vector<Member> treeMembers(pid_t root);

/// Runs the event loop until `done` or the time limit; true when done.
bool waitUntil(const std::function<bool()>& done, int ms);
/// Runs the event loop for `ms`.
void pause(int ms);

/// The bench server, reached over HTTP.
class Site {
public:
    explicit Site(int port);
    QUrl url(const std::string& path) const;
    int count(const std::string& path = "/clicked") const;

private:
    int m_port;
};

/// The program's window with its own profile directory, driven as a user would.
class Program {
public:
    explicit Program(int& argc, char** argv, bool keepProfileLocation = false);
    ~Program();

    TfrmZWebBrowse& window() { return *m_window; }
    bool open(const QUrl& url, int ms = 30000);
    /// Presses the manual refresh button, runs `meanwhile`, and waits for the refresh to end.
    /// Returns the milliseconds to its last report, or -1 when none came in `ms`.
    double refresh(int ms = 15000, const std::function<void()>& meanwhile = {});
    QString status() const { return m_window->statusPanelText(1); }
    /// Whether the last report was a success.
    bool succeeded() const { return status().startsWith(QStringLiteral("简历刷新成功")); }

private:
    QTemporaryDir m_home;
    std::unique_ptr<app::Application> m_app;
    std::unique_ptr<TfrmZWebBrowse> m_window;
    int m_reports = 0;
};

} // namespace bench
