#pragma once

#include <httplib.h>

#include <QString>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing {

/// A real HTTP server on 127.0.0.1 with an ephemeral port, serving pages the tests define and
/// counting the requests each path receives.
class TestServer {
public:
    TestServer()
    {
        m_server.set_logger([this](const httplib::Request& req, const httplib::Response&) {
            std::lock_guard lock(m_mutex);
            ++m_hits[req.path];
            m_log.push_back({ req.method, req.path, req.get_header_value("Cookie"),
                std::chrono::steady_clock::now() });
        });
        // Binding before the thread starts makes m_port known once the constructor returns, so
        // url() and hostPort() work at once.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~TestServer()
    {
        // stop() makes listen_after_bind() return, which the join needs in order to finish.
        m_server.stop();
        m_thread.join();
    }

    httplib::Server& http() { return m_server; }

    /// Serves `html` (UTF-8) at `path` for GET and POST.
    void page(const std::string& path, const std::string& html)
    {
        // The lambda captures a copy of html, so the caller's string may go away once page()
        // returns.
        auto handler = [html](const httplib::Request&, httplib::Response& res) {
            res.set_content(html, "text/html; charset=utf-8");
        };
        m_server.Get(path, handler);
        m_server.Post(path, handler);
    }

    QUrl url(const std::string& path) const
    {
        return QUrl(
            QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(QString::fromStdString(path)));
    }
    QString hostPort() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

    int hits(const std::string& path) const
    {
        std::lock_guard lock(m_mutex);
        auto it = m_hits.find(path);
        return it == m_hits.end() ? 0 : it->second;
    }

    struct Request {
        std::string method;
        std::string path;
        std::string cookie;
        std::chrono::steady_clock::time_point at;
    };
    /// When each request for `path` arrived.
    std::vector<std::chrono::steady_clock::time_point> arrivals(const std::string& path) const
    {
        std::vector<std::chrono::steady_clock::time_point> times;
        // log() returns a copy taken under the lock, so this loop reads a snapshot without holding
        // the mutex.
        for (const Request& r : log())
            if (r.path == path)
                times.push_back(r.at);
        return times;
    }
    std::vector<Request> log() const
    {
        std::lock_guard lock(m_mutex);
        return m_log;
    }

private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::map<std::string, int> m_hits;
    std::vector<Request> m_log;
};

} // namespace testing
