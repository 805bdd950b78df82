// The login site the engine's tests log into, checked over plain HTTP: its redirects, its
// sessions' idle time and their extension by requests, and the passwords it refuses.
#include "tests/support/LoginSite.h"

#include <QElapsedTimer>
#include <QTest>

using namespace std::chrono_literals;
using testing::LoginSite;
// Registering the enum lets addColumn and QFETCH carry the site variant through the data table of
// aLogin.
Q_DECLARE_METATYPE(LoginSite::Variant)

namespace {
// The credentials hold spaces, quotes and characters beyond ASCII, so the form encoding must
// round-trip them exactly; aLogin compares what the site received with these bytes.
const std::string kUser = "求职者 01";
const std::string kPassword = "pa ss\"密码'";

/// A browser without a cookie jar: the session cookie goes back only when the test says so.
struct Browser {
    // Each Browser has its own client on the loopback address and the port the site reports, so
    // two Browsers on one site hold separate cookies.
    explicit Browser(const LoginSite& site)
        : client("127.0.0.1", site.port())
    {
    }
    httplib::Result get(const std::string& path) { return client.Get(path.c_str(), headers()); }
    httplib::Result post(const std::string& path, const httplib::Params& form)
    {
        return client.Post(path.c_str(), headers(), form);
    }
    httplib::Result refresh()
    {
        // The refresh carries an empty text/plain body; the site counts it either as a refresh or
        // as a refused one, depending on the cookie.
        return client.Post("/resume/refresh", headers(), "", "text/plain");
    }
    httplib::Result logIn(const std::string& user, const std::string& password)
    {
        // Only a response that sets a cookie replaces the stored one, so a refused login leaves
        // any earlier cookie in place.
        auto res = post("/login?next=/resume", { { "username", user }, { "password", password } });
        if (res && res->has_header("Set-Cookie"))
            cookie = res->get_header_value("Set-Cookie");
        return res;
    }
    // Without a stored cookie no header is sent at all.
    httplib::Headers headers() const
    {
        if (cookie.empty())
            return {};
        // Only the part before the first ';' is sent back; for example "sid=ab; HttpOnly; Path=/"
        // sends "sid=ab". With no ';', find returns npos and substr keeps the whole string.
        return { { "Cookie", cookie.substr(0, cookie.find(';')) } };
    }

    httplib::Client client;
    std::string cookie;
};
}

// Every test builds its own LoginSite, so the site's counters start at zero each time.
class tst_LoginSite : public QObject {
    Q_OBJECT

private slots:
    void withoutASessionTheResumeSendsToTheLogin();
    void aLogin_data();
    void aLogin();
    void aSessionEndsAfterItsIdleTime();
    void requestsKeepASessionAlive();
    void theSiteCanEndEverySession();
};

void tst_LoginSite::withoutASessionTheResumeSendsToTheLogin()
{
    LoginSite site(kUser, kPassword);
    Browser browser(site);
    auto resume = browser.get("/resume");
    QVERIFY(resume);
    QCOMPARE(resume->status, 302);
    QCOMPARE(resume->get_header_value("Location"), std::string("/login?next=/resume"));
    auto refresh = browser.refresh();
    QVERIFY(refresh);
    QCOMPARE(refresh->status, 401);
    // The refused refresh is counted apart from the refreshes done, so a refresh without a session
    // never reaches the page's action.
    QCOMPARE(site.refreshes(), 0);
    QCOMPARE(site.refreshesRefused(), 1);

    auto login = browser.get("/login?next=/resume");
    QVERIFY(login);
    QCOMPARE(login->status, 200);
    QVERIFY(login->body.find(R"(type="password")") != std::string::npos);
    QVERIFY(login->body.find("next=/resume") != std::string::npos);
}

// Each row gives the site variant, the credentials sent, whether a session should follow, and the
// text the page must show when none does.
void tst_LoginSite::aLogin_data()
{
    QTest::addColumn<LoginSite::Variant>("variant");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("session");
    QTest::addColumn<QString>("shown");
    const QString user = QString::fromStdString(kUser);
    const QString password = QString::fromStdString(kPassword);
    QTest::newRow("right") << LoginSite::Variant::Plain << user << password << true << QString();
    QTest::newRow("wrong password")
        << LoginSite::Variant::Plain << user << password + QStringLiteral("x") << false
        << QStringLiteral("用户名或密码错误");
    QTest::newRow("wrong user") << LoginSite::Variant::Plain << QStringLiteral("别人") << password
                                << false << QStringLiteral("用户名或密码错误");
    QTest::newRow("no password") << LoginSite::Variant::Plain << user << QString() << false
                                 << QStringLiteral("用户名或密码错误");
    QTest::newRow("a site that refuses every password")
        << LoginSite::Variant::AlwaysWrong << user << password << false
        << QStringLiteral("用户名或密码错误");
    QTest::newRow("a site that asks for a check code")
        << LoginSite::Variant::CheckCode << user << password << false
        << QStringLiteral(R"(placeholder="短信验证码")");
    QTest::newRow("a form of a script's own, right")
        << LoginSite::Variant::ControlledForm << user << password << true << QString();
}

void tst_LoginSite::aLogin()
{
    QFETCH(LoginSite::Variant, variant);
    QFETCH(QString, username);
    QFETCH(QString, password);
    QFETCH(bool, session);
    QFETCH(QString, shown);
    LoginSite site(kUser, kPassword, variant);
    Browser browser(site);

    auto res = browser.logIn(username.toStdString(), password.toStdString());
    QVERIFY(res);
    QCOMPARE(site.loginsTried(), 1);
    QCOMPARE(site.lastUsername(), username.toStdString());
    QCOMPARE(site.lastPassword(), password.toStdString());
    // One expected flag drives both counters: an accepted login makes exactly one live session,
    // and a refused one makes none.
    QCOMPARE(site.loginsAccepted(), session ? 1 : 0);
    QCOMPARE(site.liveSessions(), session ? 1 : 0);
    if (session) {
        QCOMPARE(res->status, 302);
        QCOMPARE(res->get_header_value("Location"), std::string("/resume"));
        QVERIFY(browser.cookie.find("HttpOnly") != std::string::npos);
        QVERIFY(browser.cookie.find("Path=/") != std::string::npos);
        auto resume = browser.get("/resume");
        QVERIFY(resume);
        QCOMPARE(resume->status, 200);
        QVERIFY(
            resume->body.find(R"(<button id="Update2">刷新简历</button>)") != std::string::npos);
        auto refresh = browser.refresh();
        QVERIFY(refresh);
        QCOMPARE(refresh->status, 200);
        QCOMPARE(site.refreshes(), 1);
    } else {
        // A refused login answers 200 with a page again instead of a redirect, and sets no cookie.
        QCOMPARE(res->status, 200);
        QVERIFY(!res->has_header("Set-Cookie"));
        QVERIFY2(res->body.find(shown.toStdString()) != std::string::npos, res->body.c_str());
        auto resume = browser.get("/resume");
        QVERIFY(resume);
        QCOMPARE(resume->status, 302);
    }
    // Only the check-code variant goes on.
    if (variant != LoginSite::Variant::CheckCode)
        return;
    // The check code, wrong and then right, gives the session and the way on.
    QCOMPARE(site.checkCodesAsked(), 1);
    // The check code is posted without a cookie, since the refused login set none.
    auto wrongCode = browser.post("/login/check?next=/resume", { { "code", "000000" } });
    QVERIFY(wrongCode);
    QVERIFY(wrongCode->body.find("验证码错误") != std::string::npos);
    QCOMPARE(site.liveSessions(), 0);
    auto rightCode = browser.post("/login/check?next=/resume", { { "code", site.checkCode() } });
    QVERIFY(rightCode);
    QCOMPARE(rightCode->status, 302);
    QCOMPARE(rightCode->get_header_value("Location"), std::string("/resume"));
    QCOMPARE(site.liveSessions(), 1);
}

void tst_LoginSite::aSessionEndsAfterItsIdleTime()
{
    LoginSite site(kUser, kPassword, LoginSite::Variant::Plain, 700ms);
    Browser browser(site);
    QVERIFY(browser.logIn(kUser, kPassword));
    QElapsedTimer idle;
    idle.start();
    QCOMPARE(site.liveSessions(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(site.liveSessions(), 0, 5000);
    // The bound is 650 rather than 700 ms because the timer starts only after the login response
    // arrives, later than the site's own idle clock started.
    QVERIFY2(idle.elapsed() >= 650, qPrintable(QString::number(idle.elapsed())));
    // The stale cookie still goes with the request, and the site treats it as no session.
    auto resume = browser.get("/resume");
    QVERIFY(resume);
    QCOMPARE(resume->status, 302);
    // The next login is a new session.
    QVERIFY(browser.logIn(kUser, kPassword));
    // Accepted logins are counted across sessions: one before the idle end and one after it.
    QCOMPARE(site.loginsAccepted(), 2);
    QCOMPARE(site.liveSessions(), 1);
}

void tst_LoginSite::requestsKeepASessionAlive()
{
    // With 800 ms of idle time, each 300 ms gap stays under the limit, while the six waits add up
    // to 1800 ms, past twice that time.
    LoginSite site(kUser, kPassword, LoginSite::Variant::Plain, 800ms);
    Browser browser(site);
    QVERIFY(browser.logIn(kUser, kPassword));
    // Twice the idle time in all, a request every 300 ms to a page that needs no session: any
    // request that carries the cookie keeps it.
    for (int i = 0; i < 6; ++i) {
        QTest::qWait(300);
        // The login page needs no session, but the request still carries the cookie, and that
        // alone must extend the session.
        QVERIFY(browser.get("/login"));
        QCOMPARE(site.liveSessions(), 1);
    }
    auto resume = browser.get("/resume");
    QVERIFY(resume);
    QCOMPARE(resume->status, 200);
}

void tst_LoginSite::theSiteCanEndEverySession()
{
    LoginSite site(kUser, kPassword);
    Browser first(site);
    Browser second(site);
    QVERIFY(first.logIn(kUser, kPassword));
    QVERIFY(second.logIn(kUser, kPassword));
    QCOMPARE(site.liveSessions(), 2);
    // Different cookies show that each login opened its own session.
    QVERIFY(first.cookie != second.cookie);

    site.endAllSessions();
    QCOMPARE(site.liveSessions(), 0);
    // Both old cookies are now refused in the same way, with a redirect to the login.
    for (Browser* browser : { &first, &second }) {
        auto resume = browser->get("/resume");
        QVERIFY(resume);
        QCOMPARE(resume->status, 302);
    }
}

// The tests need no widgets, only an event loop, so no GUI application is created.
QTEST_GUILESS_MAIN(tst_LoginSite)
#include "tst_LoginSite.moc"
