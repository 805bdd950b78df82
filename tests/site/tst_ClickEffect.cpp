// Whether a click took effect, on pages that behave as sites do: one that ignores a script's
// click, one whose button does nothing, one that posts, a success text that comes late or never,
// a form answered with a server error, a login page in place of the button, and an overlay over
// the button. The window runs them as it does for a person: one site, or a hidden second tab,
// or minimized.
#include "app/Program.h"
#include "browser/WebBrowser.h"
#include "browser/WebPage.h"
#include "desktop/HistoryStore.h"
#include "site/SiteSession.h"
#include "tests/support/TestMain.h"
#include "tests/support/TestServer.h"
#include "ui/fmMain.h"

#include <QAction>
#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>

using Options = refresh::ClickOptions;
Q_DECLARE_METATYPE(Options)

namespace {
constexpr int kLoad = 15000;

std::string page(const std::string& title, const std::string& body)
{
    return "<!DOCTYPE html><meta charset=utf-8><title>" + title + "</title>" + body;
}
}

class tst_ClickEffect : public QObject {
    Q_OBJECT

    testing::TestServer server;
    std::unique_ptr<TfrmZWebBrowse> window;
    std::atomic<bool> flipped { false };

    template <typename W> W* control(const char* name)
    {
        auto* w = window->findChild<W*>(QLatin1String(name));
        if (!w)
            qFatal("no control %s", name);
        return w;
    }
    void load(const std::string& path)
    {
        control<QLineEdit>("edtAddress")->setText(server.url(path).toString());
        control<QPushButton>("btnGo")->click();
        QTRY_COMPARE_WITH_TIMEOUT(
            window->currentSite()->page()->title(), QString::fromStdString(path.substr(1)), kLoad);
    }
    // One refresh of the current site, as the person asks for it; its outcome once known.
    bool refreshOnce()
    {
        site::SiteSession* site = window->currentSite();
        QSignalSpy finished(site, &site::SiteSession::refreshFinished);
        control<QPushButton>("btnFresh")->click();
        if (!finished.wait(20000))
            qFatal("the refresh did not end");
        return finished.at(0).at(1).toBool();
    }

private slots:
    void initTestCase()
    {
        // Takes only a person's click: a script's click() is not trusted.
        server.page("/trusted",
            page("trusted",
                "<button id=Update2 onclick=\"if (event.isTrusted) fetch('/took', {method: "
                "'POST'})\">刷新</button>"));
        // Still loading when the button is there: its load ending is no answer to the click.
        server.page("/loading",
            page("loading",
                "<button id=Update2 onclick=\"if (event.isTrusted) fetch('/took', {method: "
                "'POST'})\">刷新</button><img src=/slow.png>"));
        server.http().Get("/slow.png", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            res.set_content("", "image/png");
        });
        server.page("/nothing", page("nothing", "<button id=Update2>刷新</button>"));
        server.page("/posts",
            page("posts",
                "<button id=Update2 onclick=\"fetch('/took', {method: 'POST'})\">刷新</button>"));
        // Says so a second later, or says nothing ever (but still asks the server).
        server.page("/late",
            page("late",
                "<button id=Update2 onclick=\"setTimeout(function () { "
                "document.getElementById('say').textContent = '刷新成功'; }, 1000)\">刷新</button>"
                "<p id=say></p>"));
        server.page("/silent",
            page("silent",
                "<button id=Update2 onclick=\"fetch('/took', {method: 'POST'}); "
                "document.getElementById('say').textContent = '请稍候'\">刷新</button>"
                "<p id=say></p>"));
        server.page("/form",
            page("form",
                "<form method=post action=/broken><button id=Update2>刷新</button></form>"));
        server.page("/form-ok",
            page("form-ok",
                "<form method=post action=/fine><button id=Update2>刷新</button></form>"));
        server.page("/fine", page("fine", "<p>已刷新"));
        server.http().Get("/flip", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(page("flip",
                                flipped ? ""
                                        : "<button id=Update2 onclick=\"fetch('/took', {method: "
                                          "'POST'})\">刷新</button>"),
                "text/html; charset=utf-8");
        });
        server.page("/elsewhere", page("elsewhere", "<p>扫码登录"));
        server.http().Post("/broken", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content("<!DOCTYPE html><title>error</title><p>服务器错误", "text/html");
        });
        server.page(
            "/login", page("login", "<form><input name=user><input type=password name=pw></form>"));
        // A banner lies over the button, and takes clicks of its own.
        server.page("/covered",
            page("covered",
                "<button id=Update2 onclick=\"fetch('/took', {method: 'POST'})\" "
                "style='position:absolute;left:20px;top:20px;width:120px;height:40px'>刷新</button>"
                "<div onclick=\"fetch('/banner', {method: 'POST'})\" "
                "style='position:absolute;left:0;top:0;width:400px;height:200px;"
                "background:#eee'>接受 Cookie</div>"));
        // Far below the fold: the button is brought into view first.
        server.page("/below",
            page("below",
                "<div style='height:3000px'></div><button id=Update2 onclick=\"if "
                "(event.isTrusted) fetch('/took', {method: 'POST'})\">刷新</button>"));
        // Pages that do things on their own, and a button that changes only its own look.
        server.page("/polling",
            page("polling",
                "<button id=Update2>刷新</button>"
                "<script>setInterval(function () { fetch('/poll?t=' + Date.now()) }, "
                "700)</script>"));
        // Its cache-busting token is letters and digits, new at every request.
        server.page("/polling-token",
            page("polling-token",
                "<button id=Update2>刷新</button>"
                "<script>setInterval(function () { fetch('/poll?v=' + Date.now().toString(16)) "
                "}, 700)</script>"));
        server.page("/says",
            page("says",
                "<button id=Update2 onclick=\"alert('简历已刷新, 请勿频繁操作')\">刷新</button>"));
        server.page("/says-late",
            page("says-late",
                "<button id=Update2 onclick=\"fetch('/took', {method: 'POST'}).then(function () "
                "{ setTimeout(function () { alert('简历已刷新, 请勿频繁操作') }, 500) })\">刷新"
                "</button>"));
        server.http().Get("/poll", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("0", "text/plain");
        });
        server.page("/ticking",
            page("ticking",
                "<button id=Update2>刷新</button><p id=t></p>"
                "<script>setInterval(function () { t.textContent = Date.now() }, 300)</script>"));
        server.page("/ripple",
            page("ripple",
                "<button id=Update2 onclick=\"var s = document.createElement('span'); "
                "this.appendChild(s); setTimeout(function () { s.remove() }, "
                "300)\">刷新</button>"));
        // The success text is there before the click, which only marks the box busy.
        server.page("/stale",
            page("stale",
                "<div id=wrap><p>上次刷新成功：昨天</p><button id=Update2 "
                "onclick=\"wrap.className = 'busy'\">刷新</button></div>"));
        server.page("/alerts",
            page("alerts", "<button id=Update2 onclick=\"alert('刷新成功')\">刷新</button>"));
        server.page("/form204",
            page("form204",
                "<form method=post action=/nocontent><button id=Update2>刷新</button></form>"));
        server.http().Post("/nocontent",
            [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
        // Where a person's click has to be placed with care.
        const std::string trusted
            = "onclick=\"if (event.isTrusted) fetch('/took', {method: 'POST'})\"";
        server.page("/overflow",
            page("overflow",
                "<div style='height:80px;overflow:auto'><div style='height:300px'></div>"
                "<button id=Update2 "
                    + trusted + ">刷新</button></div>"));
        server.page("/inner", page("inner", "<button id=Update2 " + trusted + ">刷新</button>"));
        server.page("/frame-below",
            page("frame-below",
                "<div style='height:3000px'></div><iframe src=/inner "
                "style='width:300px;height:100px'></iframe>"));
        server.page("/inner-small",
            page("inner-small",
                "<body style='margin:0'><button id=Update2 " + trusted
                    + " style='width:20px;height:12px;padding:0'>刷</button>"));
        server.page("/frame-padded",
            page("frame-padded",
                "<iframe src=/inner-small style='width:200px;height:100px;padding:40px;"
                "border:0'></iframe>"));
        const std::string toast = "function () { document.getElementById('say').textContent = "
                                  "'网络异常，请稍后再试' }";
        server.page("/refused",
            page("refused",
                "<button id=Update2 onclick=\"fetch('http://127.0.0.1:1/refresh', {method: "
                "'POST'}).catch("
                    + toast + ")\">刷新</button><p id=say></p>"));
        server.page("/busy",
            page("busy",
                "<button id=Update2 onclick=\"var x = new XMLHttpRequest(); x.open('POST', "
                "'/overloaded'); x.onload = "
                    + toast + "; x.send()\">刷新</button><p id=say></p>"));
        server.http().Post("/overloaded", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content("{\"msg\": \"busy\"}", "application/json");
        });
        server.page("/slow-answer",
            page("slow-answer",
                "<button id=Update2 onclick=\"fetch('/slowly', {method: 'POST'})\">刷新</button>"));
        server.http().Post("/slowly", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(7000));
            res.set_content("ok", "text/plain");
        });
        server.page("/xhr",
            page("xhr",
                "<button id=Update2 onclick=\"var x = new XMLHttpRequest(); x.open('POST', "
                "'/took'); x.send()\">刷新</button>"));
        server.http().Post("/took", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("ok", "text/plain");
        });
        server.http().Post("/banner", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("ok", "text/plain");
        });
        // Pages whose requests the page's world cannot all see, or whose other requests answer
        // well while the click's own request fails.
        const std::string error = "function () { document.getElementById('say').textContent = "
                                  "'网络异常，请稍后再试' }";
        server.page("/captured",
            page("captured",
                "<script>var send = window.fetch;</script><button id=Update2 onclick=\"send("
                "'/overloaded', {method: 'POST'}).then("
                    + error + ")\">刷新</button><p id=say></p>"));
        server.page("/bound",
            page("bound",
                "<script>var send = fetch.bind(window);</script><button id=Update2 "
                "onclick=\"send('/overloaded', {method: 'POST'}).then("
                    + error + ")\">刷新</button><p id=say></p>"));
        server.page("/frozen",
            page("frozen",
                "<script>Object.defineProperty(window, 'fetch', {value: window.fetch, writable: "
                "false, configurable: false});</script><button id=Update2 "
                "onclick=\"fetch('/overloaded', {method: 'POST'}).then("
                    + error + ")\">刷新</button><p id=say></p>"));
        server.page("/tracked",
            page("tracked",
                "<button id=Update2 onclick=\"fetch('/track', {method: 'POST'}); "
                "fetch('/overloaded', {method: 'POST'}).then("
                    + error + ")\">刷新</button><p id=say></p>"));
        server.page("/reported",
            page("reported",
                "<button id=Update2 onclick=\"fetch('/overloaded', {method: 'POST'}).then("
                "function () { fetch('/track', {method: 'POST'}); ("
                    + error + ")() })\">刷新</button><p id=say></p>"));
        server.page("/one-endpoint",
            page("one-endpoint",
                "<button id=Update2 onclick=\"fetch('/graphql?op=refresh', {method: 'POST'})"
                ".then("
                    + error
                    + ")\">刷新</button><p id=say></p><script>setInterval(function () { "
                      "fetch('/graphql?op=unread', {method: 'POST'}) }, 700)</script>"));
        server.page("/counts-later",
            page("counts-later",
                "<button id=Update2 onclick=\"fetch('/overloaded', {method: 'POST'})\">刷新"
                "</button><script>setTimeout(function () { fetch('/unread') }, 2500)</script>"));
        server.page("/browsing",
            page("browsing",
                "<body style=\"margin:0\"><button id=Update2>刷新</button><button "
                "style=\"position:fixed;left:0;top:100px;width:200px;height:100px\" "
                "onclick=\"fetch('/unread')\">下一页</button>"));
        server.page("/one-endpoint-ok",
            page("one-endpoint-ok",
                "<button id=Update2 onclick=\"fetch('/graphql?op=refreshed', {method: "
                "'POST'})\">刷新</button><script>setInterval(function () { "
                "fetch('/graphql?op=unread', {method: 'POST'}) }, 700)</script>"));
        server.page("/expired",
            page("expired",
                "<button id=Update2 onclick=\"fetch('/session-over', {method: 'POST'})\">刷新"
                "</button>"));
        server.http().Post("/session-over", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/sign-in", 302);
        });
        server.page("/sign-in", page("sign-in", "<p>扫码登录"));
        server.http().Post("/track", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("ok", "text/plain");
        });
        server.http().Get("/unread", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("0", "text/plain");
        });
        server.http().Post("/graphql", [](const httplib::Request& req, httplib::Response& res) {
            res.status = req.get_param_value("op") == "refresh" ? 500 : 200;
            res.set_content("{}", "application/json");
        });
    }

    // The click's own request failed (HTTP 500, or sent on to the login page): whatever else the
    // page did, no refresh.
    void aFailedRequestIsNoRefresh_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("fetch kept by the page before the click") << "/captured";
        QTest::newRow("fetch bound by the page before the click") << "/bound";
        QTest::newRow("fetch the page made unwritable") << "/frozen";
        QTest::newRow("a tracking request beside it") << "/tracked";
        QTest::newRow("the page reports the failure to its server") << "/reported";
        QTest::newRow("one address for everything, polled") << "/one-endpoint";
        QTest::newRow("the page asks for something else meanwhile") << "/counts-later";
        QTest::newRow("the request sent on to the login page") << "/expired";
    }
    void aFailedRequestIsNoRefresh()
    {
        QFETCH(QString, path);
        window->currentSite()->setClickOptions(Options());
        load(path.toStdString());
        QTest::qWait(1500);
        QVERIFY2(!refreshOnce(), "a failed request was counted as a refresh");
    }

    // A site whose every request goes to one address, which it also polls: the button's request
    // answered well is the refresh, as on any other site.
    void aRequestToAPolledAddressAnsweredWell()
    {
        window->currentSite()->setClickOptions(Options());
        load("/one-endpoint-ok");
        QTest::qWait(1500);
        QVERIFY2(refreshOnce(), "a refresh that the server took was reported as failed");
    }

    // The person browses the page while the program's click is watched: the page's answers to
    // the person are not the button's.
    void thePersonsRequestsAreNotTheClicks()
    {
        window->show();
        site::SiteSession* site = window->currentSite();
        site->setClickOptions(Options());
        load("/browsing");
        QTest::qWait(1500);
        QSignalSpy finished(site, &site::SiteSession::refreshFinished);
        control<QPushButton>("btnFresh")->click();
        QTest::qWait(700); // the click is made; its answer is awaited
        QTest::mouseClick(window->WebBrowser1->focusProxy(), Qt::LeftButton, {}, QPoint(100, 150));
        QVERIFY(finished.wait(20000));
        QVERIFY(server.hits("/unread") > 0);
        QVERIFY2(!finished.at(0).at(1).toBool(), "the person's request was taken for the click's");
    }

    void init()
    {
        window = app::makeWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    void cleanup()
    {
        window.reset();
        const QString config
            = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
            + QStringLiteral("/dravik-resume-refresher/");
        QFile::remove(config + QStringLiteral("resume.conf"));
        QFile::remove(config + QStringLiteral("options.conf"));
    }

    void theClickMustTakeEffect_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<Options>("options");
        QTest::addColumn<bool>("success");
        QTest::addColumn<refresh::FailReason>("reason");
        QTest::addColumn<int>("took"); // what the server got from the button
        const Options confirm { true, {}, false };
        const Options mouse { true, {}, true };
        using R = refresh::FailReason;
        QTest::newRow("script click ignored, unconfirmed: the old success")
            << "/trusted" << Options { false, {}, false } << true << R::None << 0;
        QTest::newRow("a new site's options, button does nothing")
            << "/nothing" << Options() << false << R::NoEffect << 0;
        // The site's server is down or failing: the page says so, which is no answer either.
        QTest::newRow("request refused, the page shows an error")
            << "/refused" << Options() << false << R::NoEffect << 0;
        QTest::newRow("request answered 500, the page shows an error")
            << "/busy" << Options() << false << R::NoEffect << 0;
        QTest::newRow("request answered 200 by XMLHttpRequest")
            << "/xhr" << Options() << true << R::None << 1;
        QTest::newRow("a slow server's answer after 7 s")
            << "/slow-answer" << Options() << true << R::None << 0;
        QTest::newRow("script click ignored, confirmed")
            << "/trusted" << confirm << false << R::NoEffect << 0;
        QTest::newRow("still loading, confirmed")
            << "/loading" << confirm << false << R::NoEffect << 0;
        QTest::newRow("a person's click taken") << "/trusted" << mouse << true << R::None << 1;
        QTest::newRow("below the fold") << "/below" << mouse << true << R::None << 1;
        QTest::newRow("button does nothing") << "/nothing" << confirm << false << R::NoEffect << 0;
        QTest::newRow("button posts") << "/posts" << confirm << true << R::None << 1;
        QTest::newRow("success text a second later")
            << "/late" << Options { true, u"刷新成功", false } << true << R::None << 0;
        QTest::newRow("success text never")
            << "/silent" << Options { true, u"刷新成功", false } << false << R::NoEffect << 1;
        QTest::newRow("form answered 500") << "/form" << confirm << false << R::NoEffect << 0;
        QTest::newRow("form answered 200") << "/form-ok" << confirm << true << R::None << 0;
        QTest::newRow("polling page, button does nothing")
            << "/polling" << confirm << false << R::NoEffect << 0;
        QTest::newRow("polling page with a random token, button does nothing")
            << "/polling-token" << confirm << false << R::NoEffect << 0;
        QTest::newRow("ticking page, button does nothing")
            << "/ticking" << confirm << false << R::NoEffect << 0;
        QTest::newRow("only the button's own look")
            << "/ripple" << confirm << false << R::NoEffect << 0;
        QTest::newRow("success text there before")
            << "/stale" << Options { true, u"刷新成功", false } << false << R::NoEffect << 0;
        QTest::newRow("success text in a dialog")
            << "/alerts" << Options { true, u"刷新成功", false } << true << R::None << 0;
        QTest::newRow("form answered 204") << "/form204" << confirm << true << R::None << 0;
        QTest::newRow("clipped in a scrolling box") << "/overflow" << mouse << true << R::None << 1;
        QTest::newRow("in a frame below the fold")
            << "/frame-below" << mouse << true << R::None << 1;
        QTest::newRow("in a frame with padding")
            << "/frame-padded" << mouse << true << R::None << 1;
        QTest::newRow("login page") << "/login" << Options() << false << R::LoggedOut << 0;
        QTest::newRow("covered, with the mouse") << "/covered" << mouse << false << R::Covered << 0;
    }
    void theClickMustTakeEffect()
    {
        QFETCH(QString, path);
        QFETCH(Options, options);
        QFETCH(bool, success);
        QFETCH(refresh::FailReason, reason);
        QFETCH(int, took);
        const int tookBefore = server.hits("/took");
        site::SiteSession* site = window->currentSite();
        site->setClickOptions(options);
        load(path.toStdString());
        QTest::qWait(1500); // a person opens the page a while before the first refresh
        QCOMPARE(refreshOnce(), success);
        QCOMPARE(site->history().at(0).failReason, reason);
        QTest::qWait(300); // a request still on its way
        QCOMPARE(server.hits("/took") - tookBefore, took);
        QCOMPARE(server.hits("/banner"), 0); // nothing else clicked
        // The window's message is today's; the reason is in panel 1's tooltip.
        auto* panel = control<QLabel>("StatusBar1Panel1");
        if (!success) {
            QVERIFY(panel->text().startsWith(QStringLiteral("简历刷新失败！刷新时间：")));
            // It begins with the reason and the time.
            QVERIFY2(panel->toolTip().startsWith(
                         QString::fromStdU16String(std::u16string(refresh::failReasonText(reason)))
                         + QStringLiteral("（")),
                qPrintable(panel->toolTip()));
        }
    }

    // The button is gone and the site shows another page than at the last success: it sent the
    // person to a login of its own (here without a password field, as with a QR code).
    void aPageThatMovedAsksForALogin()
    {
        load("/flip");
        QVERIFY(refreshOnce());
        load("/elsewhere");
        QVERIFY(!refreshOnce());
        QCOMPARE(window->currentSite()->history().at(0).failReason, refresh::FailReason::LoggedOut);
        // On the page of the last success, a button that is gone is only not found.
        flipped = true;
        load("/flip");
        QVERIFY(!refreshOnce());
        QCOMPARE(window->currentSite()->history().at(0).failReason, refresh::FailReason::NotFound);
    }

    // With the record kept, a failure leaves a picture of the page. The engine draws nothing
    // in a minimized window: the picture is taken once the window is shown again; also when the
    // record was switched off (keeping what it has) and on again meanwhile: while it is off, the
    // picture waits.
    void aFailurePictureWhileMinimized_data()
    {
        QTest::addColumn<bool>("recordOffAndOn");
        QTest::newRow("shown again") << false;
        QTest::newRow("the record off and on again meanwhile") << true;
    }
    void aFailurePictureWhileMinimized()
    {
        QFETCH(bool, recordOffAndOn);
        const QString folder = QFileInfo(desktop::HistoryStore::defaultPath()).absolutePath()
            + QStringLiteral("/failures");
        QDir(folder).removeRecursively(); // an earlier test's pictures
        control<QAction>("actKeepRecord")->setChecked(true);
        load("/elsewhere");
        window->showMinimized();
        QTRY_VERIFY(window->isMinimized());
        QVERIFY(!refreshOnce());
        // Saved on the record's own thread: there once it reads whole.
        const auto saved = [&] {
            QDirIterator it(
                folder, { QStringLiteral("*.png") }, QDir::Files, QDirIterator::Subdirectories);
            return it.hasNext() ? QImage(it.next()) : QImage();
        };
        QTest::qWait(1000);
        QVERIFY(saved().isNull());
        if (recordOffAndOn) {
            QTimer::singleShot(500, this, [] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                    box->button(QMessageBox::No)->click();
            });
            control<QAction>("actKeepRecord")->setChecked(false);
            window->showNormal();
            QTest::qWait(3000);
            QVERIFY(saved().isNull());
            control<QAction>("actKeepRecord")->setChecked(true);
            window->showMinimized();
            QTRY_VERIFY(window->isMinimized());
        }
        window->showNormal();
        QTRY_VERIFY_WITH_TIMEOUT(!saved().isNull(), 10000);
        const QImage picture = saved();
        QVERIFY(picture.width() <= desktop::HistoryStore::kPictureWidth);
        // Not one colour: the page's words are on it.
        QSet<QRgb> colours;
        for (int y = 0; y < picture.height(); y += 4)
            for (int x = 0; x < picture.width(); x += 4)
                colours.insert(picture.pixel(x, y));
        QVERIFY(colours.size() > 1);
    }

    // The page's answer in a dialog, at once or after asking its server, is kept in the lasting
    // record and its export as the window's history shows it.
    void theRecordKeepsThePagesDialog_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("at once") << "/says";
        QTest::newRow("after its server answered") << "/says-late";
    }
    void theRecordKeepsThePagesDialog()
    {
        QFETCH(QString, path);
        control<QAction>("actKeepRecord")->setChecked(true);
        load(path.toStdString());
        QVERIFY(refreshOnce());
        const QString said = QStringLiteral("简历已刷新, 请勿频繁操作");
        site::SiteSession* site = window->currentSite();
        QTRY_COMPARE_WITH_TIMEOUT(
            QString::fromStdU16String(site->history().at(0).dialogMessage), said, kLoad);
        desktop::HistoryStore reader;
        QVERIFY(reader.open());
        const auto lastDialog = [&] {
            const auto rows = reader.rows({}, 0, 1);
            return rows.empty() ? QString() : rows.front().dialog;
        };
        QTRY_COMPARE_WITH_TIMEOUT(lastDialog(), said, kLoad);
        QVERIFY(QString::fromUtf8(desktop::HistoryStore::csv(reader.rows({}, 0, 1)))
                    .contains(QStringLiteral("\"") + said + QStringLiteral("\"")));
    }

    // A person's click reaches a site whose tab is hidden behind another, and one in a
    // minimized window.
    void aPersonsClickWhileHidden()
    {
        load("/trusted");
        site::SiteSession* first = window->currentSite();
        first->setClickOptions({ true, {}, true });
        control<QAction>("actAddSite")->trigger();
        QVERIFY(window->currentSite() != first);
        QTest::qWait(500); // hidden a while, as in use
        const auto refreshHidden = [&] {
            const int before = server.hits("/took");
            QSignalSpy finished(first, &site::SiteSession::refreshFinished);
            first->refresh(true);
            QVERIFY(finished.wait(20000));
            QVERIFY2(finished.at(0).at(1).toBool(), qPrintable(first->failReasonText()));
            QTRY_COMPARE(server.hits("/took"), before + 1);
        };
        refreshHidden();
        window->showMinimized();
        QTRY_VERIFY(window->isMinimized());
        refreshHidden();
    }
};

DRAVIK_GUI_TEST_MAIN(tst_ClickEffect)
#include "tst_ClickEffect.moc"
