// Keeping a site's login alive between refreshes, on a site that ends a session after a few
// seconds without a request: the session outlives its limit only with the option on; the page
// the person sees is never reloaded (what they typed stays, the help page and another site
// stay); a login found lost is told once, and the refreshes after it tell nothing more until one
// succeeds; no visit while the person types, while the computer sleeps, outside the site's hours
// or while a refresh is under way; the page's own dialogs and scripts do not hold a visit up.
#include "app/Program.h"
#include "browser/HelpScheme.h"
#include "browser/WebBrowser.h"
#include "browser/WebPage.h"
#include "desktop/HistoryStore.h"
#include "site/KeepAlive.h"
#include "site/Scheduler.h"
#include "site/SiteSession.h"
#include "tests/support/TestMain.h"
#include "tests/support/TestServer.h"
#include "ui/fmMain.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>

#include <atomic>
#include <map>
#include <mutex>
#include <random>

using Look = browser::WebPageAutomation::Look;
Q_DECLARE_METATYPE(refresh::FailReason)
using std::chrono::milliseconds;

namespace {
constexpr int kLoad = 15000;
constexpr milliseconds kIdleLimit { 5000 };
constexpr milliseconds kVisitEvery { 400 };

/// A site with sessions on its server that end after kIdleLimit without a request: /enter logs
/// in and goes on to the resume page, whose button posts the refresh; without a session the
/// resume page sends the visitor to the login form (by a redirect, or by a script on /app).
class SessionSite {
public:
    SessionSite()
    {
        auto& http = server.http();
        http.Get("/enter", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string id = std::to_string(std::random_device {}());
            {
                std::lock_guard lock(m_mutex);
                m_sessions[id] = std::chrono::steady_clock::now();
            }
            res.set_header("Set-Cookie", "sid=" + id + "; Path=/; HttpOnly");
            res.set_redirect(req.has_param("to") ? req.get_param_value("to") : "/resume");
        });
        http.Get("/resume", [this](const httplib::Request& req, httplib::Response& res) {
            if (!live(req)) {
                res.set_redirect("/login");
                return;
            }
            // "ping": the page asks its server now and then, as a page of scripts does.
            res.set_content(
                resumePage("resume",
                    std::string(m_dialogs ? kDialogs : "") + (req.has_param("ping") ? kPing : "")),
                "text/html");
        });
        // A page of scripts: it sends a visitor without a session on to the login by itself.
        http.Get("/app", [this](const httplib::Request& req, httplib::Response& res) {
            res.set_content(live(req)
                    ? resumePage("app", "")
                    : "<!DOCTYPE html><title>app</title><script>setTimeout(function () "
                      "{ location.href = '/login'; }, 300);</script>",
                "text/html");
        });
        http.Post("/resume/refresh", [this](const httplib::Request& req, httplib::Response& res) {
            if (m_slowRefresh)
                std::this_thread::sleep_for(std::chrono::seconds(3));
            if (!live(req)) {
                res.status = 401;
                return;
            }
            if (m_refuse) {
                res.status = 500;
                return;
            }
            ++refreshes;
            res.set_content("{\"ok\":true}", "application/json");
        });
        // A page of scripts that asks its server first and draws the button a moment after it
        // has loaded; "/late-pw" shows a box to change the password beside it.
        for (const char* path : { "/late", "/late-pw" })
            http.Get(path, [this, path](const httplib::Request& req, httplib::Response& res) {
                if (!live(req)) {
                    res.set_redirect("/login");
                    return;
                }
                const bool box = std::string(path) == "/late-pw";
                res.set_content(std::string("<!DOCTYPE html><meta charset=utf-8><title>")
                        + (path + 1) + "</title>"
                        + (box ? "<p>修改密码 <input type=password name=newpw></p>" : "")
                        + "<p>loading</p><script>setTimeout(function () { "
                          "document.body.insertAdjacentHTML("
                          "'beforeend', '<button id=Update2 "
                          "onclick=\\\"fetch(\\'/resume/refresh\\', "
                          "{method: \\'POST\\'})\\\">刷新</button>'); }, 2500);"
                          "setInterval(function () { fetch('/ping'); }, 1000);</script>",
                    "text/html");
            });
        http.Get("/ping", [this](const httplib::Request& req, httplib::Response& res) {
            res.status = live(req) ? 204 : 401;
        });
        // The login form; with a check code on, each form shown carries a new code and only the
        // last one shown is taken, as a site that keeps one picture code in the visitor's
        // session does.
        http.Get("/login", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(loginPage(false), "text/html");
        });
        http.Post("/login", [this](const httplib::Request& req, httplib::Response& res) {
            if (m_checkCode && req.get_param_value("code") != std::to_string(m_code.load())) {
                ++refusedCodes;
                res.set_content(loginPage(true), "text/html");
                return;
            }
            const std::string id = std::to_string(std::random_device {}());
            {
                std::lock_guard lock(m_mutex);
                m_sessions[id] = std::chrono::steady_clock::now();
            }
            res.set_header("Set-Cookie", "sid=" + id + "; Path=/; HttpOnly");
            res.set_redirect("/resume");
        });
        server.page("/other", "<!DOCTYPE html><title>other</title><p>another page");
    }

    /// Every session ends now, as the site's own logout would end it.
    void endSessions()
    {
        std::lock_guard lock(m_mutex);
        m_sessions.clear();
    }
    void setDialogs(bool on) { m_dialogs = on; }
    void setSlowRefresh(bool on) { m_slowRefresh = on; }
    void setCheckCode(bool on) { m_checkCode = on; }
    void setRefuse(bool on) { m_refuse = on; }

    testing::TestServer server;
    std::atomic<int> refreshes { 0 };
    std::atomic<int> refusedCodes { 0 };

private:
    static constexpr const char* kDialogs
        = "<script>alert('欢迎回来'); confirm('要更新吗？');</script>";

    static constexpr const char* kPing
        = "<script>setInterval(function () { fetch('/ping'); }, 500);</script>";

    static std::string resumePage(const std::string& title, const std::string& extra)
    {
        return "<!DOCTYPE html><meta charset=utf-8><title>" + title + "</title>" + extra
            + "<textarea id=note></textarea>"
              "<button id=Update2 onclick=\"fetch('/resume/refresh', {method: 'POST'})\">"
              "刷新</button>";
    }

    std::string loginPage(bool wrong)
    {
        std::string code;
        if (m_checkCode)
            code = "<b id=code>" + std::to_string(++m_code) + "</b><input name=code>";
        return std::string("<!DOCTYPE html><meta charset=utf-8><title>login</title>")
            + (wrong ? "<p>验证码错误</p>" : "") + "<form method=post action=/login>"
            + "<input name=user><input type=password name=pw>" + code
            + "<button>登录</button></form>";
    }

    // Whether the request carries a session that has not ended; a live one lasts on from now.
    bool live(const httplib::Request& req)
    {
        const std::string cookie = req.get_header_value("Cookie");
        const auto at = cookie.find("sid=");
        if (at == std::string::npos)
            return false;
        const std::string id = cookie.substr(at + 4, cookie.find(';', at) - at - 4);
        std::lock_guard lock(m_mutex);
        const auto found = m_sessions.find(id);
        const auto now = std::chrono::steady_clock::now();
        if (found == m_sessions.end() || now - found->second > kIdleLimit) {
            if (found != m_sessions.end())
                m_sessions.erase(found);
            return false;
        }
        found->second = now;
        return true;
    }

    std::mutex m_mutex;
    std::map<std::string, std::chrono::steady_clock::time_point> m_sessions;
    std::atomic<bool> m_dialogs { false };
    std::atomic<bool> m_slowRefresh { false };
    std::atomic<bool> m_checkCode { false };
    std::atomic<bool> m_refuse { false };
    std::atomic<int> m_code { 1000 };
};
}

class tst_KeepLogin : public QObject {
    Q_OBJECT

    SessionSite site;
    std::unique_ptr<TfrmZWebBrowse> window;

    site::SiteSession* session() const { return window->currentSite(); }

    void load(const QUrl& url, const QString& title)
    {
        window->WebBrowser1->Navigate(url.toString());
        QTRY_COMPARE_WITH_TIMEOUT(session()->page()->title(), title, kLoad);
    }
    // The person's refresh; its outcome and the notice it gave.
    std::pair<bool, refresh::Notice> refreshOnce()
    {
        QSignalSpy finished(session(), &site::SiteSession::refreshFinished);
        window->findChild<QPushButton*>(QStringLiteral("btnFresh"))->click();
        if (!finished.wait(30000))
            qFatal("the refresh did not end");
        return { finished.at(0).at(1).toBool(), finished.at(0).at(2).value<refresh::Notice>() };
    }
    // Logged in on `page`, refreshed once with success there (the page the visits open), and
    // the login kept with a short period.
    void loggedIn(const char* page = "/resume", bool keep = true)
    {
        load(site.server.url(std::string("/enter?to=") + page), QString::fromLatin1(page + 1));
        QCOMPARE(refreshOnce().first, true);
        QCOMPARE(session()->keptPage(), site.server.url(page));
        session()->setKeepLogin(keep, 1);
        QCOMPARE(session()->settings().keepLogin, keep);
        session()->keepAlive()->setPeriod(keep, kVisitEvery);
        session()->keepAlive()->setQuiet(milliseconds(1500));
    }
    static std::vector<std::pair<bool, refresh::Notice>> notices(const QSignalSpy& finished)
    {
        std::vector<std::pair<bool, refresh::Notice>> all;
        for (const QList<QVariant>& one : finished)
            all.emplace_back(one.at(1).toBool(), one.at(2).value<refresh::Notice>());
        return all;
    }
    QString noteText()
    {
        QVariant text;
        session()->page()->runJavaScript(QStringLiteral("document.getElementById('note').value"),
            [&](const QVariant& v) { text = v; });
        [&] { QTRY_VERIFY_WITH_TIMEOUT(text.isValid(), kLoad); }();
        return text.toString();
    }

private slots:
    void init()
    {
        site.endSessions();
        site.setDialogs(false);
        site.setSlowRefresh(false);
        site.setCheckCode(false);
        site.setRefuse(false);
        window = app::makeWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    void cleanup() { window.reset(); }

    void theSessionOutlivesItsLimitOnlyWithTheOptionOn_data()
    {
        QTest::addColumn<bool>("keep");
        QTest::newRow("kept") << true;
        QTest::newRow("not kept") << false;
    }
    void theSessionOutlivesItsLimitOnlyWithTheOptionOn()
    {
        QFETCH(bool, keep);
        loggedIn("/resume", keep);
        const int refreshes = site.refreshes;
        QSignalSpy reloads(session()->page(), &QWebEnginePage::loadStarted);
        QSignalSpy visits(session()->keepAlive(), &site::KeepAlive::visited);
        QTest::qWait(int(kIdleLimit.count()) * 3);
        QCOMPARE(visits.isEmpty(), !keep);
        for (const QList<QVariant>& visit : visits)
            QCOMPARE(visit.at(0).value<Look>(), Look::Button);
        // The visits are not refreshes: nothing clicked, nothing in the history.
        QCOMPARE(site.refreshes.load(), refreshes);
        QCOMPARE(int(session()->history().size()), 1);
        QCOMPARE(refreshOnce().first, keep);
        QCOMPARE(reloads.count(), 0);
    }

    // The page the person sees is not touched: a form they typed into and did not send, the
    // help page, a page of another site.
    void thePageShownStaysAsItIs_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::newRow("typed and not sent") << QString();
        QTest::newRow("help page") << browser::helpPageUrl().toString();
        QTest::newRow("another site") << site.server.url("/other").toString().replace(
            QStringLiteral("127.0.0.1"), QStringLiteral("localhost"));
    }
    void thePageShownStaysAsItIs()
    {
        QFETCH(QString, shown);
        loggedIn();
        if (shown.isEmpty()) {
            session()->page()->runJavaScript(
                QStringLiteral("document.getElementById('note').focus()"));
            QTest::qWait(200);
            QWidget* view = window->WebBrowser1->focusProxy();
            QTest::keyClicks(view, QStringLiteral("hello"));
            QTRY_COMPARE_WITH_TIMEOUT(noteText(), QStringLiteral("hello"), kLoad);
        } else {
            window->WebBrowser1->Navigate(shown);
            QTRY_COMPARE_WITH_TIMEOUT(session()->page()->url(), QUrl(shown), kLoad);
            QTRY_VERIFY_WITH_TIMEOUT(!session()->page()->isLoading(), kLoad);
        }
        QSignalSpy reloads(session()->page(), &QWebEnginePage::loadStarted);
        QSignalSpy visits(session()->keepAlive(), &site::KeepAlive::visited);
        QTRY_VERIFY_WITH_TIMEOUT(visits.count() >= 3, kLoad);
        QCOMPARE(visits.last().at(0).value<Look>(), Look::Button);
        QCOMPARE(reloads.count(), 0);
        if (shown.isEmpty())
            QCOMPARE(noteText(), QStringLiteral("hello"));
        else
            QCOMPARE(session()->page()->url(), QUrl(shown));
    }

    // A login found lost, between refreshes or by one, makes the site wait for the person: told
    // once, no automatic refresh meanwhile (the person's own still runs and tells nothing new);
    // once the person has logged in again in the site's tab, the site carries on by itself,
    // with nothing more to tell. A login lost once more waits once more.
    void aLostLoginMakesTheSiteWaitForThePerson_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("keep");
        QTest::newRow("between refreshes, sent to the login by the server")
            << QStringLiteral("/resume") << true;
        QTest::newRow("between refreshes, sent to the login by a script")
            << QStringLiteral("/app") << true;
        QTest::newRow("by a refresh") << QStringLiteral("/resume") << false;
    }
    void aLostLoginMakesTheSiteWaitForThePerson()
    {
        QFETCH(QString, page);
        QFETCH(bool, keep);
        loggedIn(page.toLatin1().constData(), keep);
        session()->setSeconds(2);
        session()->setAutomatic(true);
        QSignalSpy waiting(session(), &site::SiteSession::waitingChanged);
        QSignalSpy finished(session(), &site::SiteSession::refreshFinished);
        const auto loseTheLogin = [&] {
            site.endSessions();
            // Without visits, the site's page shows the login once it is opened again.
            if (!keep)
                window->WebBrowser1->Navigate(site.server.url(page.toStdString()).toString());
        };
        loseTheLogin();
        QTRY_COMPARE_WITH_TIMEOUT(waiting.count(), 1, kLoad);
        QCOMPARE(waiting.at(0).at(1).toBool(), true);
        QVERIFY(session()->waitingForLogin());
        QCOMPARE(session()->waitingReason(), QStringLiteral("需要重新登录"));
        for (const auto& [success, notice] : notices(finished))
            QCOMPARE(notice, refresh::Notice::None);

        const int refreshes = int(finished.count());
        QTest::qWait(5000);
        QCOMPARE(finished.count(), refreshes);
        const auto [success, notice] = refreshOnce();
        QVERIFY(!success);
        QCOMPARE(notice, refresh::Notice::None);
        QCOMPARE(waiting.count(), 1);

        load(site.server.url(("/enter?to=" + page).toStdString()), page.mid(1));
        QTRY_COMPARE_WITH_TIMEOUT(waiting.count(), 2, kLoad);
        QCOMPARE(waiting.at(1).at(1).toBool(), false);
        const int before = int(finished.count());
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() > before, kLoad);
        QCOMPARE(notices(finished).at(before), std::make_pair(true, refresh::Notice::None));

        loseTheLogin();
        QTRY_COMPARE_WITH_TIMEOUT(waiting.count(), 3, kLoad);
        session()->setAutomatic(false);
    }

    // No visit while the person types, while the computer sleeps, outside the site's hours, or
    // while a refresh is under way; visits come again after.
    void noVisitWhileTheSiteIsBusyOrResting_data()
    {
        QTest::addColumn<QString>("why");
        QTest::newRow("the person types") << QStringLiteral("typing");
        QTest::newRow("asleep") << QStringLiteral("asleep");
        QTest::newRow("outside the hours") << QStringLiteral("hours");
        QTest::newRow("a refresh under way") << QStringLiteral("refresh");
    }
    void noVisitWhileTheSiteIsBusyOrResting()
    {
        QFETCH(QString, why);
        loggedIn();
        QSignalSpy visits(session()->keepAlive(), &site::KeepAlive::visited);
        QVERIFY(visits.wait(kLoad));
        QSignalSpy finished(session(), &site::SiteSession::refreshFinished);
        // Let a visit under way end before the pause starts.
        QTest::qWait(200);
        const int resumeHits = site.server.hits("/resume");
        if (why == QLatin1String("typing")) {
            // Typing a new line now and then: each key starts the quiet time anew.
            session()->page()->runJavaScript(
                QStringLiteral("document.getElementById('note').focus()"));
            for (int i = 0; i < 8; ++i) {
                QTest::keyClick(window->WebBrowser1->focusProxy(), Qt::Key_A);
                QTest::qWait(250);
            }
        } else if (why == QLatin1String("asleep")) {
            session()->sleep();
            QTest::qWait(2000);
            session()->wake();
        } else if (why == QLatin1String("hours")) {
            refresh::ScheduleRules rules;
            rules.limitHours = true;
            const QTime now = QTime::currentTime();
            rules.fromMinute = (now.hour() * 60 + now.minute() + 120) % 1440;
            rules.toMinute = (rules.fromMinute + 60) % 1440;
            session()->setRules(rules);
            QTest::qWait(2000);
            session()->setRules({});
        } else {
            site.setSlowRefresh(true);
            session()->refresh(false);
            QVERIFY(session()->refreshPending());
            QVERIFY(finished.wait(30000));
            site.setSlowRefresh(false);
        }
        QCOMPARE(site.server.hits("/resume"), resumeHits);
        const int before = int(visits.count());
        // The pause was longer than the site's limit: it asks for the login now.
        QTRY_VERIFY_WITH_TIMEOUT(visits.count() > before, kLoad);
    }

    // Chosen in the site's options, applied to the site and shown there again; the minutes can
    // be set only with the box ticked.
    void theOptionsDialogSetsIt()
    {
        load(site.server.url("/other"), QStringLiteral("other"));
        const auto open = [&] {
            window->findChild<QAction*>(QStringLiteral("actSiteOptions"))->trigger();
            QDialog* dialog = nullptr;
            [&] {
                QTRY_VERIFY(
                    (dialog = window->findChild<QDialog*>(QStringLiteral("siteOptionsDialog"))));
            }();
            return dialog;
        };
        for (const auto& [keep, minutes] : { std::pair(true, 5), std::pair(false, 5) }) {
            QDialog* dialog = open();
            auto* box = dialog->findChild<QCheckBox*>(QStringLiteral("chkKeepLogin"));
            auto* every = dialog->findChild<QSpinBox*>(QStringLiteral("spnKeepLoginMinutes"));
            QCOMPARE(box->isChecked(), !keep);
            QCOMPARE(every->isEnabled(), !keep);
            box->setChecked(keep);
            QCOMPARE(every->isEnabled(), keep);
            if (keep)
                every->setValue(minutes);
            else
                QCOMPARE(every->value(), minutes);
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            QTRY_VERIFY(!window->findChild<QDialog*>(QStringLiteral("siteOptionsDialog")));
            QCOMPARE(session()->settings().keepLogin, keep);
            QCOMPARE(session()->settings().keepLoginMinutes, minutes);
            QCOMPARE(session()->keepAlive()->on(), keep);
            QCOMPARE(session()->keepAlive()->nextVisit().has_value(), keep);
        }
    }

    // A time of the day that passed with no refresh, while the computer slept or while the site
    // waited for a login, is in the window's history and in the lasting record alike.
    void aMissedTimeIsKeptAsTheHistoryShowsIt_data()
    {
        QTest::addColumn<refresh::FailReason>("why");
        QTest::addColumn<QString>("words");
        QTest::newRow("asleep") << refresh::FailReason::None
                                << QStringLiteral("错过（电脑睡眠中）");
        QTest::newRow("waiting for a login")
            << refresh::FailReason::LoggedOut << QStringLiteral("错过（等待登录）");
    }
    void aMissedTimeIsKeptAsTheHistoryShowsIt()
    {
        QFETCH(refresh::FailReason, why);
        QFETCH(QString, words);
        load(site.server.url("/other"), QStringLiteral("other"));
        const auto miss = [&] {
            emit session()->scheduler()->missed(
                refresh::systemCalendar().toLocal(QDateTime::currentMSecsSinceEpoch()), why);
        };
        // Without a record, the window's history; it shows the entry as it comes.
        window->showHistory();
        QTableWidget* table = nullptr;
        QTRY_VERIFY((table = window->findChild<QTableWidget*>(QStringLiteral("historyTable"))));
        const int rows = table->rowCount();
        miss();
        QCOMPARE(QString::fromStdU16String(std::u16string(
                     refresh::outcomeText(refresh::outcomeOf(session()->history().at(0))))),
            words);
        QTRY_COMPARE(table->rowCount(), rows + 1);
        QCOMPARE(table->item(0, 1)->text(), words);
        // With one, the record; off again afterwards, keeping what it has, for the tests that
        // follow.
        window->findChild<QAction*>(QStringLiteral("actKeepRecord"))->setChecked(true);
        const auto off = qScopeGuard([this] {
            QTimer::singleShot(500, this, [] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                    box->button(QMessageBox::No)->click();
            });
            window->findChild<QAction*>(QStringLiteral("actKeepRecord"))->setChecked(false);
        });
        // The record is made on a thread of its own: it is read here once it is there, as the
        // record window reads it.
        QTRY_VERIFY(QFileInfo::exists(desktop::HistoryStore::defaultPath()));
        QTest::qWait(1000);
        miss();
        desktop::HistoryStore reader;
        QVERIFY(reader.open());
        const auto newest = [&] {
            const auto kept = reader.rows({}, 0, 1);
            return kept.empty() ? QString() : desktop::HistoryStore::outcomeText(kept.front());
        };
        QTRY_COMPARE_WITH_TIMEOUT(newest(), words, kLoad);
    }

    // While the site waits, the person logs in on a form whose check code is kept in their
    // session: what the program does meanwhile in the same login does not make the code they
    // see a stale one.
    void thePersonCanLogInWhileTheSiteWaits()
    {
        loggedIn();
        site.setCheckCode(true);
        site.endSessions();
        QTRY_VERIFY_WITH_TIMEOUT(session()->waitingForLogin(), kLoad);
        // Visits as far apart as a person sets them: none of them comes while the person logs in.
        session()->keepAlive()->setPeriod(true, std::chrono::minutes(10));
        QTest::qWait(2000);
        // The person opens the site's page in its tab, and is sent to the login.
        load(site.server.url("/resume"), QStringLiteral("login"));
        QVariant code;
        session()->page()->runJavaScript(
            QStringLiteral("document.getElementById('code').textContent"),
            [&](const QVariant& v) { code = v; });
        QTRY_VERIFY_WITH_TIMEOUT(code.isValid(), kLoad);
        // They take a few seconds to read the code and type it in.
        QTest::qWait(3000);
        session()->page()->runJavaScript(
            QStringLiteral("var f = document.forms[0]; f.user.value = 'me'; f.pw.value = 'pw';"
                           "f.code.value = '%1'; f.submit();")
                .arg(code.toString()));
        QTRY_VERIFY_WITH_TIMEOUT(
            site.refusedCodes > 0 || session()->page()->title() == QLatin1String("resume"), kLoad);
        QCOMPARE(site.refusedCodes.load(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(session()->page()->title(), QStringLiteral("resume"), kLoad);
        QTRY_VERIFY_WITH_TIMEOUT(!session()->waitingForLogin(), kLoad);
    }

    // The person logged in, looks at another page of the site in its tab: the refreshes find no
    // button there. The site is not told again and again that the login is lost while each
    // look at its page finds the button.
    void aLiveLoginIsNotToldLostAgainAndAgain()
    {
        loggedIn();
        load(site.server.url("/other"), QStringLiteral("other"));
        session()->setSeconds(2);
        session()->setAutomatic(true);
        QSignalSpy waiting(session(), &site::SiteSession::waitingChanged);
        QTest::qWait(15000);
        session()->setAutomatic(false);
        int told = 0;
        for (const QList<QVariant>& one : waiting)
            told += one.at(1).toBool();
        QVERIFY2(told <= 1, qPrintable(QStringLiteral("told %1 times").arg(told)));
    }

    // A login lost and back, found by the looks alone, with no refresh in between: refreshes
    // that fail after it, for another reason, are told as any failures are.
    void failuresAfterAWaitAreToldAsEver()
    {
        const QUrl enter = site.server.url("/enter?to=%2Fresume%3Fping%3D1");
        load(enter, QStringLiteral("resume"));
        QCOMPARE(refreshOnce().first, true);
        session()->setKeepLogin(true, 1);
        session()->keepAlive()->setPeriod(true, kVisitEvery);
        site.endSessions();
        QTRY_VERIFY_WITH_TIMEOUT(session()->waitingForLogin(), kLoad);
        load(enter, QStringLiteral("resume"));
        QTRY_VERIFY_WITH_TIMEOUT(!session()->waitingForLogin(), kLoad);
        // No more looks (the page itself keeps the login); the site now takes no refresh.
        session()->setKeepLogin(false, 1);
        site.setRefuse(true);
        QSignalSpy finished(session(), &site::SiteSession::refreshFinished);
        session()->setSeconds(3);
        session()->setAutomatic(true);
        const auto told = [&] {
            for (const auto& [success, notice] : notices(finished))
                if (notice == refresh::Notice::Failing)
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(
            told(), int(refresh::History::kFailingBeforeNotice.count()) + 20000);
        session()->setAutomatic(false);
    }

    // The page's own dialogs are closed unseen, and the visit ends as any other.
    void thePagesDialogsDoNotHoldAVisit()
    {
        loggedIn();
        site.setDialogs(true);
        QSignalSpy visits(session()->keepAlive(), &site::KeepAlive::visited);
        QTRY_VERIFY_WITH_TIMEOUT(visits.count() >= 2, kLoad);
        QCOMPARE(visits.last().at(0).value<Look>(), Look::Button);
        for (QWidget* top : QApplication::topLevelWidgets())
            QVERIFY2(
                !qobject_cast<QDialog*>(top) || !top->isVisible(), qPrintable(top->windowTitle()));
    }
};

DRAVIK_GUI_TEST_MAIN(tst_KeepLogin)
#include "tst_KeepLogin.moc"
