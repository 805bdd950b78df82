#pragma once

#include "tests/support/TestServer.h"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>

namespace testing {

/// A recruitment site with real logins, on a TestServer (127.0.0.1): server-side sessions in an
/// HttpOnly cookie that end after a time without requests, a resume page with the update button
/// that only a live session sees, and a login form that sends the person back where they were
/// going. What it was sent and what it did is counted for the tests.
///
/// - `/resume`: with a live session, a page with `<button id="Update2">刷新简历</button>`, whose
///   click POSTs (fetch) to `/resume/refresh` (200 JSON, counted); without one a 302 to
///   `/login?next=/resume`. `/resume/refresh` without a session answers 401 JSON.
/// - `/login`: a form (`username`, `password`, a submit button) POSTing to `/login`; the right
///   name and password give a session cookie and a 302 to `next`; a wrong one gives the form
///   again with "用户名或密码错误".
class LoginSite {
public:
    enum class Variant {
        /// A plain form that the server renders and the browser submits.
        Plain,
        /// A form that a script renders and that keeps its own state, as React or Vue controlled
        /// inputs do: the state follows a field only on trusted input events (a person's typing);
        /// a value set by a script is put back to the state and never sent. On submit the state
        /// is sent, with `typed=1` when every field shows what was typed into it.
        ControlledForm,
        /// After the right password the site asks for a check code (a field with placeholder
        /// "短信验证码", labelled "验证码") before there is a session; the code is checkCode().
        CheckCode,
        /// Every password is wrong.
        AlwaysWrong,
    };

    LoginSite(std::string username, std::string password, Variant variant = Variant::Plain,
        std::chrono::milliseconds idleLimit = std::chrono::seconds(60))
        : m_username(std::move(username))
        , m_password(std::move(password))
        , m_variant(variant)
        , m_idleLimit(idleLimit)
        , m_random(std::random_device {}())
    {
        httplib::Server& http = m_server.http();
        // Every request that carries a live session keeps it alive.
        http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            std::lock_guard lock(m_mutex);
            liveSession(req);
            return httplib::Server::HandlerResponse::Unhandled;
        });
        http.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/resume", 302);
        });
        http.Get("/resume", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(m_mutex);
            if (!liveSession(req))
                return res.set_redirect("/login?next=/resume", 302);
            res.set_content(resumePage(), "text/html; charset=utf-8");
        });
        http.Post("/resume/refresh", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(m_mutex);
            if (!liveSession(req)) {
                ++m_refreshesRefused;
                res.status = 401;
                return res.set_content(R"({"ok":false,"reason":"login"})", "application/json");
            }
            ++m_refreshes;
            res.set_content(R"({"ok":true,"refreshed":)" + std::to_string(m_refreshes) + "}",
                "application/json");
        });
        http.Get("/login", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(m_mutex);
            res.set_content(loginPage(nextOf(req), false), "text/html; charset=utf-8");
        });
        http.Post("/login", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(m_mutex);
            const std::string next = nextOf(req);
            ++m_loginsTried;
            m_lastUsername = req.get_param_value("username");
            m_lastPassword = req.get_param_value("password");
            m_lastTyped = req.get_param_value("typed") == "1";
            const bool right = m_variant != Variant::AlwaysWrong && m_lastUsername == m_username
                && m_lastPassword == m_password;
            if (!right)
                return res.set_content(loginPage(next, true), "text/html; charset=utf-8");
            if (m_variant == Variant::CheckCode) {
                ++m_checkCodesAsked;
                m_awaitingCode = true;
                return res.set_content(checkCodePage(next, false), "text/html; charset=utf-8");
            }
            acceptLogin(res, next);
        });
        http.Post("/login/check", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(m_mutex);
            const std::string next = nextOf(req);
            if (!m_awaitingCode || req.get_param_value("code") != m_checkCode)
                return res.set_content(checkCodePage(next, true), "text/html; charset=utf-8");
            m_awaitingCode = false;
            acceptLogin(res, next);
        });
    }

    TestServer& server() { return m_server; }
    QUrl url(const std::string& path) const { return m_server.url(path); }
    int port() const { return m_server.url("/").port(); }

    void setVariant(Variant variant)
    {
        std::lock_guard lock(m_mutex);
        m_variant = variant;
    }
    /// How long a session lives without a request that carries it.
    void setIdleLimit(std::chrono::milliseconds limit)
    {
        std::lock_guard lock(m_mutex);
        m_idleLimit = limit;
    }
    std::string checkCode() const { return m_checkCode; }

    int loginsTried() const { return locked(m_loginsTried); }
    int loginsAccepted() const { return locked(m_loginsAccepted); }
    int checkCodesAsked() const { return locked(m_checkCodesAsked); }
    std::string lastUsername() const { return locked(m_lastUsername); }
    std::string lastPassword() const { return locked(m_lastPassword); }
    /// Whether the last login's fields were sent as typed by trusted key input (ControlledForm).
    bool lastTyped() const { return locked(m_lastTyped); }
    int refreshes() const { return locked(m_refreshes); }
    int refreshesRefused() const { return locked(m_refreshesRefused); }

    int liveSessions() const
    {
        std::lock_guard lock(m_mutex);
        const auto now = std::chrono::steady_clock::now();
        int live = 0;
        for (const auto& [id, seen] : m_sessions)
            live += now - seen < m_idleLimit;
        return live;
    }
    /// Ends every session now, as a site does that logs everyone out.
    void endAllSessions()
    {
        std::lock_guard lock(m_mutex);
        m_sessions.clear();
    }

private:
    template <typename T> T locked(const T& value) const
    {
        std::lock_guard lock(m_mutex);
        return value;
    }

    static std::string escaped(const std::string& text)
    {
        std::string out;
        for (char c : text) {
            switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
            }
        }
        return out;
    }
    static std::string page(const std::string& title, const std::string& body)
    {
        return "<!DOCTYPE html><html><head><meta charset=utf-8><title>" + title
            + "</title></head><body>" + body + "</body></html>";
    }
    /// Where to go after the login: a path of this site, else the resume.
    static std::string nextOf(const httplib::Request& req)
    {
        const std::string next = req.get_param_value("next");
        return next.size() > 1 && next[0] == '/' && next[1] != '/' ? next : "/resume";
    }

    /// The session `req` carries, extended, if it is alive; a dead one is forgotten. Holds the
    /// lock.
    bool liveSession(const httplib::Request& req)
    {
        const std::string id = sessionOf(req);
        const auto it = m_sessions.find(id);
        if (it == m_sessions.end())
            return false;
        const auto now = std::chrono::steady_clock::now();
        if (now - it->second >= m_idleLimit) {
            m_sessions.erase(it);
            return false;
        }
        it->second = now;
        return true;
    }
    static std::string sessionOf(const httplib::Request& req)
    {
        const std::string cookies = req.get_header_value("Cookie");
        const std::string key = "sid=";
        for (size_t at = 0; at < cookies.size();) {
            while (at < cookies.size() && (cookies[at] == ' ' || cookies[at] == ';'))
                ++at;
            const size_t end = std::min(cookies.find(';', at), cookies.size());
            if (cookies.compare(at, key.size(), key) == 0)
                return cookies.substr(at + key.size(), end - at - key.size());
            at = end;
        }
        return {};
    }
    void acceptLogin(httplib::Response& res, const std::string& next)
    {
        static const char hex[] = "0123456789abcdef";
        std::string id;
        for (int i = 0; i < 32; ++i)
            id += hex[m_random() % 16];
        m_sessions[id] = std::chrono::steady_clock::now();
        ++m_loginsAccepted;
        res.set_header("Set-Cookie", "sid=" + id + "; Path=/; HttpOnly");
        res.set_redirect(next, 302);
    }

    std::string resumePage() const
    {
        return page("我的简历",
            R"(<h1>我的简历</h1><button id="Update2">刷新简历</button><p id="status"></p>
<script>
document.getElementById('Update2').addEventListener('click', () => {
    fetch('/resume/refresh', { method: 'POST' })
        .then(r => r.json())
        .then(j => { document.getElementById('status').textContent = j.ok ? '刷新成功' : '请先登录'; })
        .catch(() => { document.getElementById('status').textContent = '刷新失败'; });
});
</script>)");
    }

    std::string loginPage(const std::string& next, bool wrong) const
    {
        const std::string action = "/login?next=" + escaped(next);
        const std::string error = wrong ? R"(<p class="error">用户名或密码错误</p>)" : "";
        if (m_variant != Variant::ControlledForm)
            return page("登录",
                "<h1>登录</h1>" + error + R"(<form method="post" action=")" + action
                    + R"(" accept-charset="utf-8">
<label>用户名 <input name="username" autocomplete="username"></label>
<label>密码 <input type="password" name="password" autocomplete="current-password"></label>
<button type="submit" id="login">登录</button>
</form>)");
        return page("登录",
            "<h1>登录</h1>" + error + R"(<div id="app"></div>
<form id="send" method="post" action=")"
                + action + R"(" accept-charset="utf-8" hidden>
<input type="hidden" name="username"><input type="hidden" name="password">
<input type="hidden" name="typed"></form>
<script>
(() => {
    const state = { username: '', password: '' };
    document.getElementById('app').innerHTML =
        '<form id="login"><label>用户名 <input name="username" autocomplete="username"></label>' +
        '<label>密码 <input type="password" name="password" autocomplete="current-password">' +
        '</label><button type="submit" id="login-button">登录</button></form>';
    const form = document.getElementById('login');
    for (const field of form.querySelectorAll('input')) {
        field.addEventListener('input', e => {
            if (e.isTrusted)
                state[field.name] = field.value;
            else
                field.value = state[field.name];
        });
    }
    form.addEventListener('submit', e => {
        e.preventDefault();
        const send = document.getElementById('send');
        let typed = true;
        for (const name of ['username', 'password']) {
            send.elements[name].value = state[name];
            typed = typed && state[name] !== '' && form.elements[name].value === state[name];
        }
        send.elements.typed.value = typed ? '1' : '0';
        send.submit();
    });
})();
</script>)");
    }

    std::string checkCodePage(const std::string& next, bool wrong) const
    {
        const std::string error = wrong ? R"(<p class="error">验证码错误</p>)" : "";
        return page("安全验证",
            "<h1>安全验证</h1>" + error + R"(<form method="post" action="/login/check?next=)"
                + escaped(next) + R"(" accept-charset="utf-8">
<label for="code">验证码</label> <input id="code" name="code" placeholder="短信验证码">
<button type="submit">确定</button>
</form>)");
    }

    const std::string m_username;
    const std::string m_password;
    const std::string m_checkCode = "246810";
    mutable std::mutex m_mutex;
    Variant m_variant;
    std::chrono::milliseconds m_idleLimit;
    std::mt19937_64 m_random;
    std::map<std::string, std::chrono::steady_clock::time_point> m_sessions;
    bool m_awaitingCode = false;
    int m_loginsTried = 0;
    int m_loginsAccepted = 0;
    int m_checkCodesAsked = 0;
    std::string m_lastUsername;
    std::string m_lastPassword;
    bool m_lastTyped = false;
    int m_refreshes = 0;
    int m_refreshesRefused = 0;
    // Last: it stops serving before anything its handlers use is gone.
    TestServer m_server;
};

} // namespace testing
