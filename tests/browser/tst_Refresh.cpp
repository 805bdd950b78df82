// The refresh action in the real engine, against pages served over HTTP on the loopback
// interface. Every click the page receives causes a request the server counts, so the tests see
// what really happened on the page, not only what the status bar says.
#include "app/Program.h"
#include "browser/HelpScheme.h"
#include "browser/WebBrowser.h"
#include "browser/WebPage.h"
#include "site/SiteSession.h"
#include "tests/support/HostileKeys.h"
#include "tests/support/PinnedClock.h"
#include "tests/support/TestMain.h"
#include "tests/support/TestServer.h"
#include "ui/fmMain.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <atomic>
#include <csignal>
#include <thread>

namespace {
constexpr int kLoad = 20000;

// The page reports each click to the server; `body` holds the elements.
std::string clickPage(const std::string& body, const std::string& title = "ready")
{
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title
        + "</title><script>"
          "function hit(p) { fetch(p, { method: 'POST', cache: 'no-store' }); }"
          "</script></head><body>"
        + body + "</body></html>";
}

const QRegularExpression kSuccess(
    QStringLiteral("^简历刷新成功！刷新时间：\\d{4}-\\d\\d-\\d\\d( \\d\\d:\\d\\d:\\d\\d)?$"));
const QRegularExpression kFailure(
    QStringLiteral("^简历刷新失败！刷新时间：\\d{4}-\\d\\d-\\d\\d( \\d\\d:\\d\\d:\\d\\d)?$"));

} // namespace

class tst_Refresh : public QObject {
    Q_OBJECT

    testing::TestServer server;
    std::unique_ptr<TfrmZWebBrowse> window;
    QWebEnginePage* page = nullptr;
    int pageNumber = 0;

    /// Serves `html` at a fresh path and opens it in the window.
    void open(const std::string& html)
    {
        const std::string path = "/page" + std::to_string(++pageNumber);
        server.page(path, html);
        window->WebBrowser1->Navigate(server.url(path).toString());
        QTRY_COMPARE_WITH_TIMEOUT(page->title(), QStringLiteral("ready"), kLoad);
    }
    void setKey(const QString& key)
    {
        window->findChild<QLineEdit*>(QStringLiteral("edtBtnName"))->setText(key);
    }
    void refresh() { window->findChild<QPushButton*>(QStringLiteral("btnFresh"))->click(); }
    QString status() const { return window->statusPanelText(1); }

private slots:
    void initTestCase()
    {
        for (const char* p : { "/clicked", "/wrong", "/evil", "/submitted" })
            server.page(p, "<title>ready</title>ok");
    }

    void init()
    {
        window = app::makeWindow(testing::pinnedClock());
        page = window->WebBrowser1->page();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTRY_VERIFY_WITH_TIMEOUT(!page->title().isEmpty(), kLoad); // help page shown
    }
    void cleanup() { window.reset(); }

    // Which element a key clicks, and what the status bar says afterwards.
    void clicksTheElement_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("clicks");
        QTest::addColumn<bool>("success");
        const QString button = QStringLiteral("<button %1 onclick=\"hit('/%2')\">x</button>");
        QTest::newRow("by id") << button.arg("id=\"Update2\"", "clicked") << "Update2" << 1 << true;
        QTest::newRow("by name") << button.arg("name=\"Update2\"", "clicked") << "Update2" << 1
                                 << true;
        QTest::newRow("input by name")
            << "<input type=\"button\" name=\"Update2\" onclick=\"hit('/clicked')\">"
            << "Update2" << 1 << true;
        QTest::newRow("spaces around the key")
            << button.arg("id=\"Update2\"", "clicked") << "  Update2 \t" << 1 << true;
        QTest::newRow("two named, one with the id: B clicks the id")
            << button.arg("name=\"Update2\"", "wrong")
                + button.arg("name=\"Update2\" id=\"Update2\"", "clicked")
            << "Update2" << 1 << true;
        QTest::newRow("no such element")
            << button.arg("id=\"Other\"", "wrong") << "Update2" << 0 << false;
        QTest::newRow("case matters")
            << button.arg("id=\"update2\"", "wrong") << "Update2" << 0 << false;
        // What cannot take the click fails as if it were not there, rather than "succeed".
        QTest::newRow("disabled button")
            << button.arg("id=\"Update2\" disabled", "wrong") << "Update2" << 0 << false;
        QTest::newRow("inside a disabled fieldset")
            << "<fieldset disabled>" + button.arg("id=\"Update2\"", "wrong") + "</fieldset>"
            << "Update2" << 0 << false;
        QTest::newRow("a frame element")
            << "<iframe id=\"Update2\" name=\"Update2\" src=\"about:blank\"></iframe>"
            << "Update2" << 0 << false;
        QTest::newRow("an object element")
            << "<object id=\"Update2\" data=\"about:blank\"></object>"
            << "Update2" << 0 << false;
        QTest::newRow("disabled one by name, the one with the id takes it")
            << button.arg("name=\"Update2\" disabled", "wrong")
                + button.arg("id=\"Update2\"", "clicked")
            << "Update2" << 1 << true;
        // Names on the page are globals of every script world, the program's too.
        QTest::newRow("page names like the program's own")
            << "<img name=\"__dravikClicker\"><img name=\"__dravikLookup\"><form "
               "name=\"state\"></form><img id=\"lookup\">"
                + button.arg("id=\"Update2\"", "clicked")
            << "Update2" << 1 << true;
    }
    void clicksTheElement()
    {
        QFETCH(QString, body);
        QFETCH(QString, key);
        QFETCH(int, clicks);
        QFETCH(bool, success);
        const int before = server.hits("/clicked");
        open(clickPage(body.toStdString()));
        setKey(key);
        refresh();
        QTRY_VERIFY_WITH_TIMEOUT(!status().isEmpty(), kLoad);
        QTest::qWait(300); // room for attempt B and for any extra click to arrive
        QTRY_COMPARE_WITH_TIMEOUT(server.hits("/clicked") - before, clicks, kLoad);
        QCOMPARE(server.hits("/wrong"), 0);
        QVERIFY2((success ? kSuccess : kFailure).match(status()).hasMatch(), qPrintable(status()));
    }

    void failsWhereThereIsNothingToClick()
    {
        // The help page, then a blank page: both attempts fail, the failure stays on show.
        refresh();
        QTRY_VERIFY2_WITH_TIMEOUT(kFailure.match(status()).hasMatch(), qPrintable(status()), kLoad);
        window->WebBrowser1->Navigate(QString());
        QTRY_COMPARE_WITH_TIMEOUT(page->url(), QUrl(QStringLiteral("about:blank")), kLoad);
        window->findChild<QLabel*>(QStringLiteral("StatusBar1Panel1"))->clear();
        refresh();
        QTRY_VERIFY2_WITH_TIMEOUT(kFailure.match(status()).hasMatch(), qPrintable(status()), kLoad);
    }

    void failsBeforeAnyPageHasLoaded()
    {
        // A window never shown has loaded nothing, not even the help page.
        const auto hidden = app::makeWindow(testing::pinnedClock());
        QVERIFY(hidden->WebBrowser1->page()->url().isEmpty());
        QElapsedTimer clock;
        clock.start();
        hidden->findChild<QPushButton*>(QStringLiteral("btnFresh"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(!hidden->currentSite()->refreshPending(), 15000);
        QVERIFY2(kFailure.match(hidden->statusPanelText(1)).hasMatch(),
            qPrintable(hidden->statusPanelText(1)));
        qInfo("reported after %lld ms", clock.elapsed());
    }

    void blankKeyLeavesTheStatusAlone()
    {
        open(clickPage("<button id=\"Update2\" onclick=\"hit('/clicked')\">x</button>"));
        const int before = server.hits("/clicked");
        auto* panel = window->findChild<QLabel*>(QStringLiteral("StatusBar1Panel1"));
        panel->setText(QStringLiteral("earlier"));
        setKey(QStringLiteral("   "));
        refresh();
        QTest::qWait(500);
        QCOMPARE(status(), QStringLiteral("earlier"));
        QCOMPARE(server.hits("/clicked"), before);
    }

    void hostileKeysFindOnlyTheirElement_data()
    {
        QTest::addColumn<QString>("key");
        for (const testing::HostileKey& k : testing::hostileKeys())
            QTest::newRow(k.name) << k.key;
    }
    void hostileKeysFindOnlyTheirElement()
    {
        QFETCH(QString, key);
        // The element carries the key as its id; decoys carry parts of it.
        const std::string body = "<button id=\"" + testing::htmlAttribute(key)
            + "\" onclick=\"hit('/clicked')\">x</button>"
              "<button id=\"a\" name=\"x\" onclick=\"hit('/wrong')\">decoy</button>";
        open(clickPage(body));
        const int before = server.hits("/clicked");
        setKey(key);
        refresh();
        QTRY_VERIFY2_WITH_TIMEOUT(kSuccess.match(status()).hasMatch(), qPrintable(status()), kLoad);
        QTRY_COMPARE_WITH_TIMEOUT(server.hits("/clicked"), before + 1, kLoad);
        QTest::qWait(200);
        QCOMPARE(server.hits("/evil"), 0);
        QCOMPARE(server.hits("/wrong"), 0);
    }

    void clickThatSubmitsAForm()
    {
        open(clickPage("<form method=\"post\" action=\"/submitted\"><input name=\"q\" value=\"1\">"
                       "<input type=\"submit\" name=\"Update2\" value=\"刷新简历\"></form>"));
        const int before = server.hits("/submitted");
        refresh();
        QTRY_VERIFY2_WITH_TIMEOUT(kSuccess.match(status()).hasMatch(), qPrintable(status()), kLoad);
        QTRY_COMPARE_WITH_TIMEOUT(page->url(), server.url("/submitted"), kLoad);
        QCOMPARE(server.hits("/submitted"), before + 1);
        QCOMPARE(window->findChild<QLineEdit*>(QStringLiteral("edtAddress"))->text(),
            server.url("/submitted").toString());
    }

    // Keys of digits name elements, never positions in the document.
    void digitKeysAreNamesOrIds_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("success");
        QTest::newRow("0, no such element") << "0" << false;
        QTest::newRow("1, no such element") << "1" << false;
        QTest::newRow("2") << "2" << true;
        QTest::newRow("10") << "10" << true;
        QTest::newRow("-1") << "-1" << true;
        QTest::newRow("1e3") << "1e3" << true;
        QTest::newRow(" 2 ") << " 2 " << true;
    }
    void digitKeysAreNamesOrIds()
    {
        QFETCH(QString, key);
        QFETCH(bool, success);
        open(clickPage("<input type=\"button\" id=\"2\" onclick=\"hit('/clicked')\">"
                       "<input type=\"button\" name=\"10\" onclick=\"hit('/clicked')\">"
                       "<button id=\"-1\" onclick=\"hit('/clicked')\">x</button>"
                       "<button name=\"1e3\" onclick=\"hit('/clicked')\">x</button>"
                       "<a href=\"#\" onclick=\"hit('/wrong')\">first link</a>"));
        const int before = server.hits("/clicked");
        setKey(key);
        refresh();
        QTRY_VERIFY_WITH_TIMEOUT(
            !window->currentSite()->refreshPending() && !status().isEmpty(), kLoad);
        QTest::qWait(300);
        QVERIFY2((success ? kSuccess : kFailure).match(status()).hasMatch(), qPrintable(status()));
        QTRY_COMPARE_WITH_TIMEOUT(server.hits("/clicked") - before, success ? 1 : 0, kLoad);
        QCOMPARE(server.hits("/wrong"), 0);
    }

    // Automatic refresh every second on a page that answers each click with a dialog: nobody is
    // at the screen, and every tick still clicks.
    void dialogsFromTheClicksAreAnswered_data()
    {
        QTest::addColumn<QString>("handler");
        QTest::addColumn<QString>("message");
        QTest::addColumn<std::string>("counted");
        QTest::newRow("alert") << "alert('刷新成功'); hit('/clicked')"
                               << "刷新成功" << std::string("/clicked");
        QTest::newRow("confirm accepted")
            << "if (confirm('确定刷新？')) hit('/clicked'); else hit('/wrong')"
            << "确定刷新？" << std::string("/clicked");
        QTest::newRow("prompt given its default")
            << "var v = prompt('原因', 'ok'); hit(v === 'ok' ? '/clicked' : '/wrong')"
            << "原因" << std::string("/clicked");
    }
    void dialogsFromTheClicksAreAnswered()
    {
        QFETCH(QString, handler);
        QFETCH(QString, message);
        QFETCH(std::string, counted);
        open(clickPage(
            "<button id=\"Update2\" onclick=\"" + handler.toStdString() + "\">x</button>"));
        const int before = server.hits(counted);
        auto* panel = window->findChild<QLabel*>(QStringLiteral("StatusBar1Panel1"));
        QStringList statuses;
        connect(window.get(), &TfrmZWebBrowse::refreshReported, this,
            [&](const QString& text) { statuses << text; });
        auto* seconds = window->findChild<QSpinBox*>(QStringLiteral("divSecond"));
        seconds->setValue(1);
        window->findChild<QCheckBox*>(QStringLiteral("chkStart"))->setChecked(true);
        QTRY_VERIFY_WITH_TIMEOUT(statuses.size() >= 3, kLoad);
        window->findChild<QCheckBox*>(QStringLiteral("chkStart"))->setChecked(false);
        QTest::qWait(500);
        for (const QString& text : std::as_const(statuses))
            QVERIFY2(kSuccess.match(text).hasMatch(), qPrintable(text));
        QTRY_COMPARE_WITH_TIMEOUT(server.hits(counted) - before, int(statuses.size()), kLoad);
        QCOMPARE(server.hits("/wrong"), 0);
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY2(panel->toolTip().startsWith(QStringLiteral("网页提示：") + message + "（"),
            qPrintable(panel->toolTip()));
    }

    // A dialog the person caused is theirs to answer. A refresh meanwhile fails at its limit,
    // the page is not ended under the dialog, and once it closes the late script clicks nothing.
    void dialogOfThePersonIsLeftAlone()
    {
        open(clickPage("<button id=\"Update2\" onclick=\"hit('/clicked')\">x</button>"));
        const qint64 pid = page->renderProcessPid();
        const int before = server.hits("/clicked");
        // The page's dialog runs an event loop of its own until closed, so the person at the
        // screen is played by a timer: it sees the dialog, refreshes, and closes the dialog once
        // the refresh has failed and the page has had time to be checked.
        enum { Waiting, Refreshing, Failed, Closed } step = Waiting;
        QString dialogText;
        qint64 failedAfter = 0, pidWithDialog = 0;
        QElapsedTimer clock;
        QTimer person;
        connect(&person, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (step == Waiting && box) {
                dialogText = box->text();
                clock.start();
                refresh();
                step = Refreshing;
            } else if (step == Refreshing && !status().isEmpty()) {
                failedAfter = clock.elapsed();
                step = Failed;
            } else if (step == Failed
                && clock.elapsed() > failedAfter + browser::WebPage::kProbeLimit.count() + 500) {
                pidWithDialog = page->renderProcessPid();
                if (box)
                    box->accept();
                step = Closed;
            }
        });
        person.start(50);
        page->runJavaScript(QStringLiteral("setTimeout(function () { alert('mine'); }, 0)"));
        QTRY_COMPARE_WITH_TIMEOUT(step, Closed, 30000);
        person.stop();
        QCOMPARE(dialogText, QStringLiteral("mine"));
        QVERIFY2(kFailure.match(status()).hasMatch(), qPrintable(status()));
        QVERIFY2(failedAfter >= 9000, qPrintable(QString::number(failedAfter)));
        QCOMPARE(pidWithDialog, pid); // not ended under the person's dialog
        QTest::qWait(1500);
        QCOMPARE(server.hits("/clicked"), before);
    }

    // The person's own dialogs are theirs, however soon after the program's click they come:
    // their input to the page ends the program's answering at once.
    void dialogThePersonCausesIsShownEvenRightAfterAClick()
    {
        open(clickPage("<button id=\"Update2\" onclick=\"hit('/clicked')\">x</button>"
                       "<button id=\"delete\" style=\"position:fixed;left:0;top:100px;"
                       "width:200px;height:100px\" onclick=\"hit(confirm('确定删除?') ? "
                       "'/wrong' : '/submitted')\">删除简历</button>"));
        const int before = server.hits("/clicked"), kept = server.hits("/submitted");
        refresh();
        QTRY_VERIFY2_WITH_TIMEOUT(kSuccess.match(status()).hasMatch(), qPrintable(status()), kLoad);
        QTRY_COMPARE_WITH_TIMEOUT(server.hits("/clicked"), before + 1, kLoad);
        QTest::qWait(1000);
        QString asked;
        QTimer person;
        connect(&person, &QTimer::timeout, this, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                asked = box->text();
                box->reject(); // the person keeps the resume
            }
        });
        person.start(50);
        QTest::mouseClick(window->WebBrowser1->focusProxy(), Qt::LeftButton, {}, QPoint(100, 150));
        QTRY_COMPARE_WITH_TIMEOUT(server.hits("/submitted"), kept + 1, kLoad);
        QCOMPARE(asked, QStringLiteral("确定删除?"));
        QCOMPARE(server.hits("/wrong"), 0);
    }

    // A page that opens windows on its own, in a loop or from a timer, gets none: no pile of
    // pages, and the resume page is not replaced by an advertisement.
    void windowsThePageOpensOnItsOwnAreDropped_data()
    {
        QTest::addColumn<QString>("script");
        QTest::newRow("200 without an address") << "for (var i = 0; i < 200; ++i) window.open();";
        QTest::newRow("an advertisement from a timer")
            << "setTimeout(function () { window.open('/evil'); }, 300);";
    }
    void windowsThePageOpensOnItsOwnAreDropped()
    {
        QFETCH(QString, script);
        open(clickPage("<button id=\"Update2\" onclick=\"hit('/clicked')\">x</button><script>"
            + script.toStdString() + "</script>"));
        const QUrl shown = page->url();
        QTest::qWait(1500);
        QCOMPARE(page->findChildren<QWebEnginePage*>().size(), 0);
        QCOMPARE(page->url(), shown);
        QCOMPARE(server.hits("/evil"), 0);
    }

    // A page busy past the attempt's limit comes back: the queued script finds itself late,
    // also when the wall clock was set back meanwhile (here: as the program's script world sees
    // it).
    void busyPageThatComesBackClicksNothingLate_data()
    {
        QTest::addColumn<bool>("clockSetBack");
        QTest::newRow("clock as it was") << false;
        QTest::newRow("clock set back an hour") << true;
    }
    void busyPageThatComesBackClicksNothingLate()
    {
        QFETCH(bool, clockSetBack);
        open(clickPage("<button id=\"Update2\" onclick=\"hit('/clicked')\">x</button>"));
        const qint64 pid = page->renderProcessPid();
        const int before = server.hits("/clicked");
        if (clockSetBack)
            page->runJavaScript(QStringLiteral("Date.now = (function (now) { return function () "
                                               "{ return now() - 3600000; }; })(Date.now);"),
                QWebEngineScript::ApplicationWorld);
        page->runJavaScript(QStringLiteral("setTimeout(function () { var t = Date.now() + 11000; "
                                           "while (Date.now() < t) {} }, 0)"));
        QTest::qWait(300);
        refresh();
        QTRY_VERIFY2_WITH_TIMEOUT(kFailure.match(status()).hasMatch(), qPrintable(status()), kLoad);
        QTRY_COMPARE_WITH_TIMEOUT(page->title(), QStringLiteral("ready"), kLoad);
        page->runJavaScript(QStringLiteral("document.title = 'free'"));
        QTRY_COMPARE_WITH_TIMEOUT(page->title(), QStringLiteral("free"), kLoad);
        QTest::qWait(1000);
        QCOMPARE(server.hits("/clicked"), before);
        QCOMPARE(page->renderProcessPid(), pid); // it answered the check: not ended
    }

    // A page stuck in a script for good: the refresh fails, the process is ended, and the site's
    // other pages work again, by refresh or by the person's own navigation.
    void hungPageIsEndedAndTheSiteWorksAgain_data()
    {
        QTest::addColumn<bool>("navigateWhileHung");
        QTest::newRow("after a refresh that got no answer") << false;
        QTest::newRow("the person navigates away") << true;
    }
    void hungPageIsEndedAndTheSiteWorksAgain()
    {
        QFETCH(bool, navigateWhileHung);
        open(clickPage("<button id=\"Update2\" onclick=\"hit('/wrong')\">x</button>"));
        const qint64 pid = page->renderProcessPid();
        page->runJavaScript(QStringLiteral("setTimeout(function () { for (;;) {} }, 0)"));
        QTest::qWait(300);
        const std::string next = "/page" + std::to_string(++pageNumber);
        server.page(next,
            clickPage("<button id=\"Update2\" onclick=\"hit('/clicked')\">x</button>", "next"));
        QElapsedTimer clock;
        clock.start();
        if (navigateWhileHung) {
            window->WebBrowser1->Navigate(server.url(next).toString());
        } else {
            refresh();
            QTRY_VERIFY2_WITH_TIMEOUT(
                kFailure.match(status()).hasMatch(), qPrintable(status()), kLoad);
            QTRY_VERIFY_WITH_TIMEOUT(page->renderProcessPid() != pid, kLoad);
            window->WebBrowser1->Navigate(server.url(next).toString());
        }
        QTRY_COMPARE_WITH_TIMEOUT(page->title(), QStringLiteral("next"), 30000);
        qInfo("the next page showed %lld ms after the hang was met", clock.elapsed());
        QVERIFY(page->renderProcessPid() != pid);
        QCOMPARE(window->findChild<QLineEdit*>(QStringLiteral("edtAddress"))->text(),
            server.url(next).toString());
        const int before = server.hits("/clicked");
        refresh();
        QTRY_VERIFY2_WITH_TIMEOUT(kSuccess.match(status()).hasMatch(), qPrintable(status()), kLoad);
        QTRY_COMPARE_WITH_TIMEOUT(server.hits("/clicked"), before + 1, kLoad);
        QTest::qWait(300);
        QCOMPARE(server.hits("/clicked"), before + 1);
        QCOMPARE(server.hits("/wrong"), 0);
    }

    // What a page wants in a new window opens in the one view, and the next refresh works there.
    void newWindowOpensInTheView_data()
    {
        QTest::addColumn<QString>("element");
        QTest::newRow("link with target=_blank")
            << "<a id=\"Update2\" target=\"_blank\" href=\"%1\">open</a>";
        QTest::newRow("window.open")
            << "<button id=\"Update2\" onclick=\"window.open('%1')\">open</button>";
    }
    void newWindowOpensInTheView()
    {
        QFETCH(QString, element);
        const std::string opened = "/opened" + std::to_string(++pageNumber);
        server.page(opened,
            clickPage("<button id=\"Update2\" onclick=\"hit('/clicked')\">x</button>", "opened"));
        open(clickPage(element.arg(QString::fromStdString(opened)).toStdString()));
        const int windows = QApplication::topLevelWidgets().size();
        refresh();
        QTRY_VERIFY2_WITH_TIMEOUT(kSuccess.match(status()).hasMatch(), qPrintable(status()), kLoad);
        QTRY_COMPARE_WITH_TIMEOUT(page->title(), QStringLiteral("opened"), kLoad);
        QTRY_COMPARE_WITH_TIMEOUT(server.hits(opened), 1, kLoad); // logged just after answering
        QCOMPARE(window->findChild<QLineEdit*>(QStringLiteral("edtAddress"))->text(),
            server.url(opened).toString());
        QCOMPARE(QApplication::topLevelWidgets().size(), windows);

        const int before = server.hits("/clicked");
        refresh();
        QTRY_COMPARE_WITH_TIMEOUT(server.hits("/clicked"), before + 1, kLoad);

        // The page cannot close the program's window either.
        page->runJavaScript(QStringLiteral("window.close()"));
        QTest::qWait(500);
        QVERIFY(window->isVisible());
        QCOMPARE(server.hits(opened), 1);
    }

    // Leaving a page that asks "leave this page?" for the help page: the program's own navigation.
    void helpPageLeavesAPageThatAsks()
    {
        open(clickPage("<button id=\"Update2\">x</button><script>"
                       "addEventListener('beforeunload', function (e) {"
                       " e.preventDefault(); e.returnValue = 'stay'; });</script>"));
        // A page may ask only once the person has used it.
        QTest::mouseClick(window->WebBrowser1->focusProxy(), Qt::LeftButton, {}, QPoint(50, 50));
        bool asked = false;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                asked = true;
                box->accept();
            }
        });
        watch.start(50);
        window->findChild<QPushButton*>(QStringLiteral("btnHelp"))->click();
        QTRY_COMPARE_WITH_TIMEOUT(page->url(), browser::helpPageUrl(), kLoad);
        QVERIFY(!asked);
    }

    // The person's presses while the page still answers the last click are not lost: one more
    // refresh follows once it has ended in a failure, however often they pressed; after a
    // success, which is the refresh they asked for, none.
    void pressesWhilePending_data()
    {
        QTest::addColumn<bool>("firstSucceeds");
        QTest::newRow("the refresh under way succeeds: no second click") << true;
        QTest::newRow("the refresh under way fails: one more") << false;
    }
    void pressesWhilePending()
    {
        QFETCH(bool, firstSucceeds);
        // The button answers with its request, after the server took a while; the first time
        // it fails (the server says it is busy) where the case wants it to.
        static int pageNumber = 0;
        const std::string path = "/pending" + std::to_string(++pageNumber);
        const std::string took = path + "-took";
        auto answers = std::make_shared<std::atomic<int>>(0);
        server.http().Post(
            took, [answers, firstSucceeds](const httplib::Request&, httplib::Response& res) {
                std::this_thread::sleep_for(std::chrono::milliseconds(800));
                res.status = (*answers)++ == 0 && !firstSucceeds ? 503 : 200;
                res.set_content("{}", "application/json");
            });
        open(clickPage("<button id=\"Update2\" onclick=\"fetch('" + took
            + "', {method: 'POST'})\">x</button>"));
        QSignalSpy finished(window->currentSite(), &site::SiteSession::refreshFinished);
        refresh();
        refresh(); // while the first is still waiting for the page
        refresh();
        const int runs = firstSucceeds ? 1 : 2;
        QTRY_COMPARE_WITH_TIMEOUT(int(finished.size()), runs, kLoad);
        QTest::qWait(2500);
        QCOMPARE(int(finished.size()), runs);
        QCOMPARE(server.hits(took), runs);
        QVERIFY2(kSuccess.match(status()).hasMatch(), qPrintable(status()));
    }

    void hungPageFailsInTimeAndTheWindowKeepsResponding()
    {
        open(clickPage("<button id=\"Update2\" onclick=\"hit('/clicked')\">x</button>"));
        page->runJavaScript(QStringLiteral("setTimeout(function () { for (;;) {} }, 0)"));
        QTest::qWait(300);
        QElapsedTimer clock;
        clock.start();
        refresh();
        // The window goes on handling events meanwhile.
        qint64 worstLag = 0;
        while (status().isEmpty() && clock.elapsed() < 15000) {
            QElapsedTimer lag;
            lag.start();
            QTest::qWait(20);
            worstLag = qMax(worstLag, lag.elapsed() - 20);
        }
        QVERIFY2(kFailure.match(status()).hasMatch(), qPrintable(status()));
        QVERIFY2(clock.elapsed() < 12000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(worstLag < 500, qPrintable(QString::number(worstLag)));
    }

    void deadRenderProcessFailsAtOnceThenRecovers()
    {
        open(clickPage("<button id=\"Update2\" onclick=\"hit('/clicked')\">x</button>"));
        page->runJavaScript(QStringLiteral("setTimeout(function () { for (;;) {} }, 0)"));
        QTest::qWait(300);
        const qint64 pid = page->renderProcessPid();
        QVERIFY(pid > 0);
        QElapsedTimer clock;
        clock.start();
        refresh();
        QTest::qWait(200);
        QVERIFY(status().isEmpty());
        QSignalSpy loads(page, &QWebEnginePage::loadFinished);
        ::kill(pid_t(pid), SIGKILL);
        QTRY_VERIFY2_WITH_TIMEOUT(kFailure.match(status()).hasMatch(), qPrintable(status()), kLoad);
        QVERIFY2(clock.elapsed() < 8000, qPrintable(QString::number(clock.elapsed())));

        // The page comes back by itself, and the next refresh clicks. The title outlives the
        // dead process, so only the end of the reload says the page is back.
        QTRY_VERIFY_WITH_TIMEOUT(!loads.isEmpty() && loads.constLast().at(0).toBool(), kLoad);
        QVERIFY(page->renderProcessPid() > 0 && page->renderProcessPid() != pid);
        QCOMPARE(page->title(), QStringLiteral("ready"));
        const int before = server.hits("/clicked");
        refresh();
        QTRY_VERIFY2_WITH_TIMEOUT(kSuccess.match(status()).hasMatch(), qPrintable(status()), kLoad);
        QTRY_COMPARE_WITH_TIMEOUT(server.hits("/clicked"), before + 1, kLoad);
    }

    // The page a form's POST answered: its render process dies, and the recovery asks for the
    // address with a GET; the form is not sent again.
    void recoveryNeverResendsAForm()
    {
        open(clickPage("<form method=\"post\" action=\"/posted\"><input name=\"q\" value=\"1\">"
                       "<input type=\"submit\" id=\"Update2\"></form>"));
        server.page("/posted", "<title>posted</title>answer");
        refresh();
        QTRY_COMPARE_WITH_TIMEOUT(page->title(), QStringLiteral("posted"), kLoad);
        const auto count = [&](const char* method) {
            int n = 0;
            for (const auto& r : server.log())
                n += r.path == "/posted" && r.method == method;
            return n;
        };
        QCOMPARE(count("POST"), 1);
        QSignalSpy loads(page, &QWebEnginePage::loadFinished);
        ::kill(pid_t(page->renderProcessPid()), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(!loads.isEmpty() && loads.constLast().at(0).toBool(), kLoad);
        // The title comes with the document, a moment after the load has ended on a busy machine.
        QTRY_COMPARE_WITH_TIMEOUT(page->title(), QStringLiteral("posted"), kLoad);
        // The server logs a request just after it has answered it.
        QTRY_COMPARE_WITH_TIMEOUT(count("GET"), 1, kLoad);
        QTest::qWait(300);
        QCOMPARE(count("POST"), 1);
        QCOMPARE(count("GET"), 1);
    }

    // A page whose process dies at every load is loaded again a few times, then left for the
    // person on a page of ours that offers to load it once more.
    void recoveryGivesUpOnAPageThatKeepsDying()
    {
        const std::string path = "/dying" + std::to_string(++pageNumber);
        server.page(path, "<title>dying</title>x");
        QMetaObject::Connection killer
            = connect(page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
                  if (ok && page->title() == QLatin1String("dying"))
                      ::kill(pid_t(page->renderProcessPid()), SIGKILL);
              });
        window->WebBrowser1->Navigate(server.url(path).toString());
        QTRY_COMPARE_WITH_TIMEOUT(page->url().path(), QStringLiteral("/ended"), 30000);
        disconnect(killer);
        QTRY_COMPARE_WITH_TIMEOUT(server.hits(path), 1 + browser::WebPage::kRecoveryLimit, kLoad);
        QTRY_VERIFY_WITH_TIMEOUT(page->title() == QStringLiteral("网页已停止运行"), kLoad);
        QTest::qWait(1000);
        QCOMPARE(server.hits(path), 1 + browser::WebPage::kRecoveryLimit);

        // Its link loads the page again.
        page->runJavaScript(QStringLiteral("document.getElementById('again').click()"));
        QTRY_COMPARE_WITH_TIMEOUT(page->title(), QStringLiteral("dying"), kLoad);
        QTRY_COMPARE_WITH_TIMEOUT(server.hits(path), 2 + browser::WebPage::kRecoveryLimit, kLoad);
    }
};

DRAVIK_GUI_TEST_MAIN(tst_Refresh)
#include "tst_Refresh.moc"
