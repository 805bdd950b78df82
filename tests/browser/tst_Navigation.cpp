// Navigation in the real engine against pages served over HTTP on the loopback interface: the
// address field starts navigations and follows every one the browser announces.
#include "app/Program.h"
#include "browser/HelpScheme.h"
#include "browser/WebBrowser.h"
#include "site/SiteSession.h"
#include "tests/support/TestMain.h"
#include "tests/support/TestServer.h"
#include "ui/fmMain.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWheelEvent>

namespace {
constexpr int kLoad = 20000; // generous: the machines are shared

// A minimal page whose title is what the tests wait on. The body is empty unless one is given.
std::string titled(const std::string& title, const std::string& body = {})
{
    return "<!DOCTYPE html><html><head><title>" + title + "</title></head><body>" + body
        + "</body></html>";
}
}

// The server and its pages live across all tests. The window and the pointers into it are rebuilt
// for each test by init().
class tst_Navigation : public QObject {
    Q_OBJECT

    testing::TestServer server;
    // Rebuilt for each test, so history, zoom and the field's text start fresh every time.
    std::unique_ptr<TfrmZWebBrowse> window;
    QLineEdit* address = nullptr;
    // Belongs to the browser inside window and is set again in init() for each new window.
    QWebEnginePage* page = nullptr;

    // Types key by key, so the field gets the input a person would give. Clearing first removes
    // any earlier text.
    void typeAddress(const QString& text)
    {
        address->setFocus();
        address->clear();
        QTest::keyClicks(address, text);
        // Confirms that the typing reached the field before the caller presses a key.
        QCOMPARE(address->text(), text);
    }

private slots:
    void initTestCase()
    {
        server.page("/a", titled("A"));
        server.page("/b", titled("B"));
        // The outer page loads /inner in a frame, so the browser announces two navigations.
        server.page("/frames", titled("Frames", "<iframe src=\"/inner\"></iframe>"));
        server.page("/inner", titled("Inner"));
        server.page("/form",
            titled("Form",
                "<form method=\"post\" action=\"/submitted\"><input name=\"q\" value=\"1\">"
                "<input type=\"submit\" id=\"send\"></form>"));
        server.page("/submitted", titled("Submitted"));
        // Registered on the raw HTTP server because it needs a redirect response, not a page. It
        // sends the browser on to /b.
        server.http().Get("/redirect",
            [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/b"); });
    }

    void init()
    {
        window = app::makeWindow();
        address = window->findChild<QLineEdit*>(QStringLiteral("edtAddress"));
        page = window->WebBrowser1->page();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    void cleanup() { window.reset(); }

    void helpPageIsShownAtStartUpFromInsideTheProgram()
    {
        QTRY_COMPARE_WITH_TIMEOUT(
            page->title(), QStringLiteral("Dravik简历刷新器 使用帮助"), kLoad);
        // Checks both the full address and its path.
        QCOMPARE(page->url(), browser::helpPageUrl());
        QCOMPARE(page->url().path(), QStringLiteral("/Ad/kelto.htm"));
        // The field shows the site's home page, not the help page's address.
        QCOMPARE(address->text(), TfrmZWebBrowse::kDefaultSiteAddress);
    }

    void goesToTheTypedAddress_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Go button") << "button";
        QTest::newRow("Enter") << "return";
        QTest::newRow("keypad Enter") << "enter";
    }
    void goesToTheTypedAddress()
    {
        QFETCH(QString, how);
        // Read before acting because the server counts across all tests.
        const int before = server.hits("/a");
        typeAddress(server.url("/a").toString());
        if (how == QLatin1String("button"))
            QTest::mouseClick(
                window->findChild<QPushButton*>(QStringLiteral("btnGo")), Qt::LeftButton);
        else
            QTest::keyClick(address,
                how == QLatin1String("return") ? Qt::Key_Return : Qt::Key_Enter,
                how == QLatin1String("enter") ? Qt::KeypadModifier : Qt::NoModifier);
        QTRY_COMPARE_WITH_TIMEOUT(page->title(), QStringLiteral("A"), kLoad);
        // Exactly one new request: typing loaded nothing, and the key loaded the page once.
        QCOMPARE(server.hits("/a"), before + 1);
        QCOMPARE(address->text(), server.url("/a").toString());
    }

    void otherKeysDoNotNavigate()
    {
        // Waits for the start-up help page first, so that its load does not mix with the keys
        // below.
        QTRY_COMPARE_WITH_TIMEOUT(
            page->title(), QStringLiteral("Dravik简历刷新器 使用帮助"), kLoad);
        typeAddress(server.url("/b").toString());
        QTest::keyClick(address, Qt::Key_Tab);
        QTest::keyClick(address, Qt::Key_Escape);
        // A pause in which a navigation started by Tab or Escape would reach the server.
        QTest::qWait(500);
        QCOMPARE(server.hits("/b"), 0);
    }

    void addressWithoutSchemeIsCompleted()
    {
        // hostPort() gives host and port without a scheme. The field completes the address, so the
        // page ends on server.url("/a").
        typeAddress(server.hostPort() + QStringLiteral("/a"));
        QTest::keyClick(address, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(page->title(), QStringLiteral("A"), kLoad);
        QCOMPARE(page->url(), server.url("/a"));
        QCOMPARE(address->text(), server.url("/a").toString());
    }

    void emptyAddressShowsBlankPage()
    {
        typeAddress(server.url("/a").toString());
        QTest::keyClick(address, Qt::Key_Return);
        // A real page is loaded first, so reaching about:blank afterwards shows that the empty
        // field caused a navigation.
        QTRY_COMPARE_WITH_TIMEOUT(page->title(), QStringLiteral("A"), kLoad);
        address->clear();
        QTest::keyClick(address, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(page->url(), QUrl(QStringLiteral("about:blank")), kLoad);
    }

    void fieldEndsOnTheLastAnnouncedFrame()
    {
        typeAddress(server.url("/frames").toString());
        QTest::keyClick(address, Qt::Key_Return);
        // Waits until the frame was fetched and then for the field to show the frame's address,
        // while the page keeps the outer address.
        QTRY_COMPARE_WITH_TIMEOUT(server.hits("/inner"), 1, kLoad);
        QTRY_COMPARE_WITH_TIMEOUT(address->text(), server.url("/inner").toString(), kLoad);
        QCOMPARE(page->url(), server.url("/frames"));
        // Go now opens the frame's address as the page itself.
        QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("btnGo")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(page->title(), QStringLiteral("Inner"), kLoad);
        QCOMPARE(page->url(), server.url("/inner"));
    }

    void fieldFollowsFormSubmissionAndRedirect()
    {
        typeAddress(server.url("/form").toString());
        QTest::keyClick(address, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(page->title(), QStringLiteral("Form"), kLoad);
        // Submits the form by script; the POST then loads /submitted.
        page->runJavaScript(QStringLiteral("document.getElementById('send').click()"));
        QTRY_COMPARE_WITH_TIMEOUT(page->title(), QStringLiteral("Submitted"), kLoad);
        QCOMPARE(address->text(), server.url("/submitted").toString());

        typeAddress(server.url("/redirect").toString());
        QTest::keyClick(address, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(page->title(), QStringLiteral("B"), kLoad);
        // The field shows /b, the final address after the redirect, not /redirect.
        QCOMPARE(address->text(), server.url("/b").toString());
    }

    void helpButtonShowsHelpAndResetsTheField()
    {
        typeAddress(server.url("/a").toString());
        QTest::keyClick(address, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(page->title(), QStringLiteral("A"), kLoad);
        // Text that is not an address, to check that Help replaces it.
        typeAddress(QStringLiteral("something the user typed"));
        QTest::mouseClick(
            window->findChild<QPushButton*>(QStringLiteral("btnHelp")), Qt::LeftButton);
        // Checked right after the click and again after the help loads: the field is reset at once
        // and the load does not change it.
        QCOMPARE(address->text(), TfrmZWebBrowse::kDefaultSiteAddress);
        QTRY_COMPARE_WITH_TIMEOUT(
            page->title(), QStringLiteral("Dravik简历刷新器 使用帮助"), kLoad);
        QCOMPARE(address->text(), TfrmZWebBrowse::kDefaultSiteAddress);
    }

    // A site that refreshes by itself keeps its page: the help opens beside it, and the field
    // keeps what the person typed.
    void helpBesideASiteThatRefreshesItself()
    {
        typeAddress(server.url("/a").toString());
        QTest::keyClick(address, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(page->title(), QStringLiteral("A"), kLoad);
        // Ticking chkStart; the automatic() check below confirms that the site then refreshes by
        // itself.
        window->findChild<QCheckBox*>(QStringLiteral("chkStart"))->setChecked(true);
        QTest::mouseClick(
            window->findChild<QPushButton*>(QStringLiteral("btnHelp")), Qt::LeftButton);
        // The help is a separate view named helpWindow, looked up among the window's children, and
        // the check after it confirms that it is a top-level window.
        auto* help = window->findChild<QWebEngineView*>(QStringLiteral("helpWindow"));
        QVERIFY(help);
        QVERIFY(help->isWindow());
        QTRY_VERIFY_WITH_TIMEOUT(help->isVisible(), kLoad);
        QTRY_COMPARE_WITH_TIMEOUT(
            help->title(), QStringLiteral("Dravik简历刷新器 使用帮助"), kLoad);
        QCOMPARE(page->url(), server.url("/a"));
        QCOMPARE(address->text(), server.url("/a").toString());
        QVERIFY(window->currentSite()->automatic());
        // Asked again, the same window comes to the front.
        help->close();
        QTest::mouseClick(
            window->findChild<QPushButton*>(QStringLiteral("btnHelp")), Qt::LeftButton);
        // Only checks that a helpWindow still exists after it was asked for again.
        QTRY_VERIFY(window->findChild<QWebEngineView*>(QStringLiteral("helpWindow")));
        QCOMPARE(page->url(), server.url("/a"));
    }

    // The program ends (a termination signal) while the help window is open beside a site that
    // refreshes by itself and the close question waits: everything goes without a crash, and a
    // help window closed by the person first goes as well.
    void endingWithTheHelpWindowOpen_data()
    {
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("helpClosedFirst");
        QTest::newRow("help open") << false << false;
        QTest::newRow("help open, the close question waiting") << true << false;
        QTest::newRow("help just closed") << false << true;
    }
    void endingWithTheHelpWindowOpen()
    {
        QFETCH(bool, asked);
        QFETCH(bool, helpClosedFirst);
        window->show();
        typeAddress(server.url("/a").toString());
        QTest::keyClick(address, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(page->title(), QStringLiteral("A"), kLoad);
        window->findChild<QCheckBox*>(QStringLiteral("chkStart"))->setChecked(true);
        // F1 opens the help window that is looked up next.
        QTest::keyClick(window.get(), Qt::Key_F1);
        // QPointer clears itself when the view is deleted, and the check after the reset relies on
        // that.
        QPointer<QWebEngineView> help
            = window->findChild<QWebEngineView*>(QStringLiteral("helpWindow"));
        QVERIFY(help);
        QTRY_COMPARE_WITH_TIMEOUT(
            help->title(), QStringLiteral("Dravik简历刷新器 使用帮助"), kLoad);
        if (asked) {
            // Closing while the site refreshes by itself brings up the close question instead, and
            // the window stays visible.
            window->close();
            QTRY_VERIFY(window->findChild<QWidget*>(QStringLiteral("closeQuestion")));
            QVERIFY(window->isVisible());
        }
        if (helpClosedFirst)
            help->close(); // deleted later, by the event loop that is not run again
        // Destroys the window while the help is still open, or closed but not yet deleted.
        window.reset();
        // The help view must be gone together with the window.
        QVERIFY(!help);
        // Runs the event loop briefly after destruction, so that any events still queued for the
        // destroyed window get processed.
        QTest::qWait(200);
    }

    // The window shown again, from minimized or from the tray (where closing it put it), shows
    // the page the person left: only the first showing goes to the help page.
    void showingTheWindowAgainKeepsThePage_data()
    {
        QTest::addColumn<bool>("fromTheTray");
        QTest::newRow("restored from minimized") << false;
        QTest::newRow("brought back from the tray") << true;
    }
    void showingTheWindowAgainKeepsThePage()
    {
        QFETCH(bool, fromTheTray);
        typeAddress(server.url("/a").toString());
        QTest::keyClick(address, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(page->title(), QStringLiteral("A"), kLoad);
        // hide() followed by bringToFront() is the tray path; showMinimized() followed by
        // showNormal() is the other.
        if (fromTheTray)
            window->hide();
        else
            window->showMinimized();
        QTest::qWait(200);
        if (fromTheTray)
            window->bringToFront();
        else
            window->showNormal();
        // Time for any navigation caused by showing the window to start. The address must still be
        // /a afterwards.
        QTest::qWait(500);
        QCOMPARE(page->url(), server.url("/a"));
        QCOMPARE(address->text(), server.url("/a").toString());
    }

    // The keys and buttons people expect of a browser, wherever the focus is in the window.
    void browserKeys_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::newRow("focus on the page") << "page";
        QTest::newRow("focus in the address field") << "address";
    }
    void browserKeys()
    {
        QFETCH(QString, focus);
        // Navigate() is called directly, without the field, to build a history of A then B for
        // back and forward.
        window->WebBrowser1->Navigate(server.url("/a").toString());
        QTRY_COMPARE_WITH_TIMEOUT(page->title(), QStringLiteral("A"), kLoad);
        window->WebBrowser1->Navigate(server.url("/b").toString());
        QTRY_COMPARE_WITH_TIMEOUT(page->title(), QStringLiteral("B"), kLoad);
        // The cast gives both branches of the conditional the same type, QWidget*.
        QWidget* target = focus == QLatin1String("page") ? window->WebBrowser1->focusProxy()
                                                         : static_cast<QWidget*>(address);
        target->setFocus();
        // Polled because focus may only arrive on a later turn of the event loop.
        QTRY_VERIFY(target->hasFocus());

        // Alt+Left goes back to A and Alt+Right goes forward to B, whichever widget has the focus.
        QTest::keyClick(target, Qt::Key_Left, Qt::AltModifier);
        QTRY_COMPARE_WITH_TIMEOUT(page->title(), QStringLiteral("A"), kLoad);
        QTest::keyClick(target, Qt::Key_Right, Qt::AltModifier);
        QTRY_COMPARE_WITH_TIMEOUT(page->title(), QStringLiteral("B"), kLoad);

        const int loads = server.hits("/b");
        // F5 reloads, so the server sees one more request for /b.
        QTest::keyClick(target, Qt::Key_F5);
        QTRY_COMPARE_WITH_TIMEOUT(server.hits("/b"), loads + 1, kLoad);

        // The zoom steps traced by the checks: from 1.0, Ctrl+Plus gives 1.1 and Ctrl+Equal gives
        // 1.25. Three Ctrl+Minus then give 1.1, 1.0 and 0.9, and Ctrl+0 resets to 1.0.
        QTest::keyClick(target, Qt::Key_Plus, Qt::ControlModifier);
        // QCOMPARE on doubles compares fuzzily, so a factor computed as 1.1 matches the literal.
        QCOMPARE(page->zoomFactor(), 1.1);
        QTest::keyClick(target, Qt::Key_Equal, Qt::ControlModifier);
        QCOMPARE(page->zoomFactor(), 1.25);
        QTest::keyClick(target, Qt::Key_Minus, Qt::ControlModifier);
        QTest::keyClick(target, Qt::Key_Minus, Qt::ControlModifier);
        QTest::keyClick(target, Qt::Key_Minus, Qt::ControlModifier);
        QCOMPARE(page->zoomFactor(), 0.9);
        QTest::keyClick(target, Qt::Key_0, Qt::ControlModifier);
        QCOMPARE(page->zoomFactor(), 1.0);
    }

    void mouseButtonsAndWheel()
    {
        window->WebBrowser1->Navigate(server.url("/a").toString());
        QTRY_COMPARE_WITH_TIMEOUT(page->title(), QStringLiteral("A"), kLoad);
        window->WebBrowser1->Navigate(server.url("/b").toString());
        QTRY_COMPARE_WITH_TIMEOUT(page->title(), QStringLiteral("B"), kLoad);
        QWidget* view = window->WebBrowser1->focusProxy();
        const QPoint at(40, 40);
        // The mouse back and forward buttons on the page view move through the same history as
        // Alt+Left and Alt+Right.
        QTest::mouseClick(view, Qt::BackButton, {}, at);
        QTRY_COMPARE_WITH_TIMEOUT(page->title(), QStringLiteral("A"), kLoad);
        QTest::mouseClick(view, Qt::ForwardButton, {}, at);
        QTRY_COMPARE_WITH_TIMEOUT(page->title(), QStringLiteral("B"), kLoad);

        // Sends a wheel event with Ctrl held. A dy of 120 is one notch, the standard angle delta
        // of one wheel step.
        const auto wheel = [&](int dy) {
            QWheelEvent event(at, view->mapToGlobal(at), {}, QPoint(0, dy), Qt::NoButton,
                Qt::ControlModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(view, &event);
        };
        wheel(120);
        // One notch up from 1.0 gives 1.1. The two notches down then give 1.0 and 0.9.
        QCOMPARE(page->zoomFactor(), 1.1);
        wheel(-120);
        wheel(-120);
        QCOMPARE(page->zoomFactor(), 0.9);
    }
};

// Test support macro that supplies main for this GUI test.
DRAVIK_GUI_TEST_MAIN(tst_Navigation)
#include "tst_Navigation.moc"
