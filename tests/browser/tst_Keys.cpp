// Keys beyond name and id, and picking the button on the page, in the real engine: the server
// counts the clicks, so each row shows which element a key really clicked.
#include "app/Program.h"
#include "browser/WebBrowser.h"
#include "site/SiteSession.h"
#include "tests/support/PinnedClock.h"
#include "tests/support/TestMain.h"
#include "tests/support/TestServer.h"
#include "ui/fmMain.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QWebEnginePage>

namespace {
// Timeout in milliseconds for every wait on a load, a report or a menu. The QTRY macros keep
// polling until it runs out.
constexpr int kLoad = 20000;

// Wraps a body fragment in a page whose title "ready" tells open() that the load finished. The
// page also defines hit(), so each onclick posts to a path that the test server counts. With
// 'no-store', the fetch asks the engine not to answer from its cache.
std::string page(const std::string& body)
{
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>ready</title><script>"
           "function hit(p) { fetch(p, { method: 'POST', cache: 'no-store' }); }"
           "</script></head><body>"
        + body + "</body></html>";
}

// The pattern is anchored, so a report counts as a success only if it begins with this text. In
// keysFindTheirElement every other report is read as a failure.
const QRegularExpression kSuccess(QStringLiteral("^简历刷新成功！"));
// Only the out-of-reach test matches this opening of a failure report.
const QRegularExpression kFailure(QStringLiteral("^简历刷新失败！"));
}

// The server and the page counter live across all tests. The window, page and reports are rebuilt
// for each test by init().
class tst_Keys : public QObject {
    Q_OBJECT

    testing::TestServer server;
    // Created in init() and destroyed in cleanup(), so no site, key or history carries from one
    // test to the next.
    std::unique_ptr<TfrmZWebBrowse> window;
    // Belongs to the window's browser and is valid only while window lives.
    QWebEnginePage* webPage = nullptr;
    // Gives every open() a new path (/keys1, /keys2, ...), so a path registered earlier with other
    // content is never loaded again.
    int pages = 0;
    // Filled through the refreshReported connection made in init(). refreshWith() clears it before
    // each refresh.
    QStringList reports;

    void open(const std::string& html)
    {
        // The counter is incremented first, so the first call serves /keys1.
        const std::string path = "/keys" + std::to_string(++pages);
        server.page(path, html);
        window->WebBrowser1->Navigate(server.url(path).toString());
        // Waits for the title that page() sets. The test fails if the title does not appear within
        // kLoad.
        QTRY_COMPARE_WITH_TIMEOUT(webPage->title(), QStringLiteral("ready"), kLoad);
    }
    // Refreshes with `key`; the reports it wrote.
    QStringList refreshWith(const QString& key)
    {
        // The key goes in through the same field a person types in.
        window->findChild<QLineEdit*>(QStringLiteral("edtBtnName"))->setText(key);
        // Cleared before the click so that the wait below sees only the reports of this refresh.
        reports.clear();
        window->findChild<QPushButton*>(QStringLiteral("btnFresh"))->click();
        // The refresh is done when the site has no refresh pending and at least one report has
        // arrived. On timeout the method returns an empty list, and the caller's comparison then
        // fails.
        if (!QTest::qWaitFor(
                [&] { return !window->currentSite()->refreshPending() && !reports.isEmpty(); },
                kLoad))
            return {};
        // A click on the wrong element could still post after the last report. This pause lets
        // such a post reach the server before the callers compare hit counts.
        QTest::qWait(400); // room for a stray click to arrive
        return reports;
    }

    /// Right-clicks the middle of the element that `selector` finds and picks it from the menu.
    void pickAt(const QString& selector)
    {
        // Stays invalid until the script's callback runs, and that is what the wait below watches
        // for.
        QVariant box;
        // Asks the page for the centre of the element's box in viewport coordinates. For example,
        // left 10 and width 80 give x = 10 + 80 / 2 = 50.
        webPage->runJavaScript(
            QStringLiteral("(function(){var r=document.querySelector(%1).getBoundingClientRect();"
                           "return [r.left + r.width / 2, r.top + r.height / 2];})()")
                .arg(QStringLiteral("'") + selector + QStringLiteral("'")),
            [&](const QVariant& v) { box = v; });
        // The callback runs on the event loop, which the QTRY macro spins while it polls.
        QTRY_VERIFY_WITH_TIMEOUT(box.isValid(), kLoad);
        // Rounded to whole pixels because the Qt mouse and menu events take integer points.
        const QPoint at(qRound(box.toList()[0].toDouble()), qRound(box.toList()[1].toDouble()));
        // The focus proxy is the widget that takes input for the web view, so the events go to it
        // rather than to the browser wrapper.
        QWidget* view = window->WebBrowser1->focusProxy();
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, view->mapToGlobal(at));
        QMouseEvent press(QEvent::MouseButtonPress, at, view->mapToGlobal(at), Qt::RightButton,
            Qt::RightButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, view->mapToGlobal(at), Qt::RightButton,
            Qt::NoButton, Qt::NoModifier);
        // A right press and release are sent first, in the order of a real right click, and then
        // the context menu event that opens the page menu.
        QApplication::sendEvent(view, &press);
        QApplication::sendEvent(view, &release);
        QApplication::sendEvent(view, &menuEvent);
        QMenu* menu = nullptr;
        // The assignment sits inside the condition, so each poll looks the menu up again until the
        // browser has created it.
        QTRY_VERIFY_WITH_TIMEOUT(
            (menu = window->WebBrowser1->findChild<QMenu*>(QStringLiteral("pageContextMenu"))),
            kLoad);
        // The pick action must be the first entry in the menu. The comparison below fails the test
        // if another entry comes first.
        QAction* pick = menu->actions().first();
        QCOMPARE(pick->text(), QStringLiteral("设为刷新按钮"));
        // trigger() runs the action without clicking in the menu. The menu is then closed so that
        // it does not stay open over the later steps.
        pick->trigger();
        menu->close();
    }

private slots:
    // Registered once for all tests. The body of each path matters little; only the hits on /right
    // and /wrong are counted.
    void initTestCase()
    {
        for (const char* p : { "/right", "/wrong" })
            server.page(p, "ok");
    }
    void init()
    {
        window = app::makeWindow(testing::pinnedClock());
        webPage = window->WebBrowser1->page();
        // Every report the window emits goes into reports, which refreshWith() returns.
        connect(window.get(), &TfrmZWebBrowse::refreshReported, this,
            [this](const QString& text) { reports << text; });
        window->show();
        // Waiting until the window is exposed lets the view take the mouse and key events that the
        // tests send.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    void cleanup() { window.reset(); }

    // The reports: "A" success by the first attempt, "fB" failure then success by the second,
    // "ff" nothing found.
    void keysFindTheirElement_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("reports");
        QTest::addColumn<int>("clicks");
        // The decoy posts to /wrong. Every row expects zero new hits there, so a key that reaches
        // the decoy fails the test.
        const QString decoy
            = QStringLiteral("<button class=\"x\" onclick=\"hit('/wrong')\">别的</button>");
        // Most rows have this shape: the first attempt fails ("f"), the second succeeds ("B"), and
        // /right gets one click.
        QTest::newRow("CSS selector")
            << decoy + "<div class=\"bar\"><a class=\"go\" onclick=\"hit('/right')\">x</a></div>"
            << ".bar > a.go"
            << "fB" << 1;
        QTest::newRow("XPath") << decoy + "<div><span onclick=\"hit('/right')\">x</span></div>"
                               << "//div/span"
                               << "fB" << 1;
        // (//i)[1] picks the first i in the document, the one that posts to /right, and not the
        // second i, which posts to /wrong.
        QTest::newRow("XPath in parentheses")
            << decoy + "<i onclick=\"hit('/right')\">a</i><i onclick=\"hit('/wrong')\">b</i>"
            << "(//i)[1]"
            << "fB" << 1;
        QTest::newRow("visible text, white space collapsed")
            << decoy + "<a href=\"#\" onclick=\"hit('/right')\"> 刷新\n  简历 </a>"
            << "刷新 简历"
            << "fB" << 1;
        QTest::newRow("text of a button-like input") << decoy
                + "<input type=\"submit\" value=\"更新简历\" onclick=\"hit('/right'); return "
                  "false\">"
                                                     << "更新简历"
                                                     << "fB" << 1;
        // The frame's srcdoc defines its own hit(), because the parent's script does not exist
        // inside the frame. &quot; quotes the onclick inside the srcdoc attribute.
        QTest::newRow("name inside a same-origin frame") << decoy
                + "<iframe srcdoc=\"<script>function hit(p){fetch(p,{method:'POST'})}</script>"
                  "<button name='Update3' onclick=&quot;hit('/right')&quot;>x</button>\"></iframe>"
                                                         << "Update3"
                                                         << "fB" << 1;
        // Two failures, so the shape is "ff", and no click is expected.
        QTest::newRow("matches nothing") << decoy << "div.none"
                                         << "ff" << 0;
        QTest::newRow("invalid selector, no error") << decoy << "a[["
                                                    << "ff" << 0;
        QTest::newRow("invalid XPath, no error") << decoy << "//["
                                                 << "ff" << 0;
        // No decoy here. The id "a.b" is also a selector for an a with class b, so the row checks
        // that the id attempt comes first and the /wrong anchor is never clicked.
        QTest::newRow("a valid id and a selector: the first attempt wins")
            << "<button id=\"a.b\" onclick=\"hit('/right')\">x</button>"
               "<a class=\"b\" onclick=\"hit('/wrong')\">y</a>"
            << "a.b"
            << "A" << 1;
        // The replaced methods post to /wrong when called, so any use of them during the refresh
        // fails the /wrong check.
        QTest::newRow("page replaced querySelector and evaluate") << decoy
                + "<p><b class=\"go\" onclick=\"hit('/right')\">x</b></p><script>"
                  "document.querySelector = function () { hit('/wrong'); return null; };"
                  "document.querySelectorAll = function () { hit('/wrong'); return []; };"
                  "document.evaluate = function () { hit('/wrong'); return null; };</script>"
                                                                  << "p > b.go"
                                                                  << "fB" << 1;
    }
    void keysFindTheirElement()
    {
        QFETCH(QString, body);
        QFETCH(QString, key);
        QFETCH(QString, reports);
        QFETCH(int, clicks);
        open(page(body.toStdString()));
        // Gives an iframe's srcdoc time to load before the refresh. For rows without a frame this
        // is only a pause.
        QTest::qWait(200); // the frame's document
        // The counts are read before the refresh because the server keeps counting across all
        // tests.
        const int right = server.hits("/right"), wrong = server.hits("/wrong");
        const QStringList got = refreshWith(key);
        QString shape;
        for (const QString& r : got)
            shape += kSuccess.match(r).hasMatch() ? (got.size() == 1 ? "A" : "B") : "f";
        QCOMPARE(shape, reports);
        // Polled, because the POST from the click may arrive after the report.
        QTRY_COMPARE_WITH_TIMEOUT(server.hits("/right") - right, clicks, kLoad);
        QCOMPARE(server.hits("/wrong") - wrong, 0);
    }

    // Picking with the right mouse button: the key found names the element that takes the
    // clicks, and a refresh with it clicks exactly that element once.
    void pickedKeyClicksThePickedElement_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("target"); // a selector for where to right-click
        QTest::addColumn<QString>("expectedKey");
        QTest::newRow("element with an id")
            << "<button id=\"save-cv\" onclick=\"hit('/right')\">保存</button>"
            << "#save-cv"
            << "save-cv";
        // The right-click lands on the span, which has an id, yet the expected key is the text of
        // the link around it.
        QTest::newRow("span inside a link: the link, by its text")
            << "<a href=\"#\" onclick=\"hit('/right'); return false\"><span "
               "id=\"in\">刷新简历</span></a>"
               "<a href=\"#\" onclick=\"hit('/wrong'); return false\">别的</a>"
            << "#in"
            << "刷新简历";
        // Right-clicking [data-action] lands on the second button. The expected key names that
        // button by its data-action attribute, not by its class.
        QTest::newRow("button with only generated classes")
            << "<div><button class=\"css-1x2y3z\" onclick=\"hit('/wrong')\">↻</button>"
               "<button class=\"css-9q8w7e\" data-action=\"refresh\" "
               "onclick=\"hit('/right')\">↻</button></div>"
            << "[data-action]"
            << "button[data-action=\"refresh\"]";
    }
    void pickedKeyClicksThePickedElement()
    {
        QFETCH(QString, body);
        QFETCH(QString, target);
        QFETCH(QString, expectedKey);
        open(page(body.toStdString()));
        auto* key = window->findChild<QLineEdit*>(QStringLiteral("edtBtnName"));
        // A placeholder key, so the check below sees the field change to the picked key.
        key->setText(QStringLiteral("Update2"));
        pickAt(target);
        QTRY_COMPARE_WITH_TIMEOUT(key->text(), expectedKey, kLoad);
        // Picking must not start a refresh.
        QVERIFY(!window->currentSite()->refreshPending()); // picking starts nothing

        const int right = server.hits("/right"), wrong = server.hits("/wrong");
        const QStringList got = refreshWith(key->text());
        // The last report must be a success. On failure the message lists all the reports.
        QVERIFY2(kSuccess.match(got.last()).hasMatch(), qPrintable(got.join(';')));
        // First waits for one click to arrive. After a pause, the checks that follow confirm that
        // no second click came.
        QTRY_COMPARE_WITH_TIMEOUT(server.hits("/right") - right, 1, kLoad);
        QTest::qWait(300);
        QCOMPARE(server.hits("/right") - right, 1);
        QCOMPARE(server.hits("/wrong") - wrong, 0);
    }

    // A button in a frame of another site is out of reach: the picker says so instead of offering
    // the frame's own key, which a refresh would "click" to no effect.
    void pickInAnotherSitesFrameSaysItIsOutOfReach()
    {
        // Served through page(), so the inner button posts to /wrong if it is ever clicked.
        server.page("/foreign", page("<button id=\"inner\" onclick=\"hit('/wrong')\">x</button>"));
        // The frame is addressed through localhost and the server's port. The test relies on this
        // origin differing from that of server.url().
        const QString foreign
            = QStringLiteral("http://localhost:%1/foreign").arg(server.url("/").port());
        open(page(("<iframe id=\"ad\" style=\"width:300px;height:200px\" src=\"" + foreign
            + "\"></iframe>")
                      .toStdString()));
        auto* key = window->findChild<QLineEdit*>(QStringLiteral("edtBtnName"));
        key->setText(QStringLiteral("Update2"));
        // Time for the frame's page to load before the pick.
        QTest::qWait(500); // the frame's page
        pickAt(QStringLiteral("#ad"));
        // The picker answers through the field's tooltip. The check below confirms that the key
        // itself is left as it was.
        QTRY_VERIFY_WITH_TIMEOUT(key->toolTip().contains(QStringLiteral("另一个网站")), kLoad);
        QCOMPARE(key->text(), QStringLiteral("Update2"));
        // Nor does a key that names the frame element click anything.
        const QStringList got = refreshWith(QStringLiteral("ad"));
        // Requires at least one report, and the last one must be a failure.
        QVERIFY2(
            !got.isEmpty() && kFailure.match(got.last()).hasMatch(), qPrintable(got.join(';')));
    }

    // Enter in the key field shows what the next refresh would click, and clicks nothing.
    void enterShowsTheElementWithoutClicking()
    {
        open(page("<button id=\"Update2\" onclick=\"hit('/right')\">x</button>"));
        auto* key = window->findChild<QLineEdit*>(QStringLiteral("edtBtnName"));
        const int right = server.hits("/right");
        key->setFocus();
        // The outline check below shows that Enter found the element.
        QTest::keyClick(key, Qt::Key_Return);
        // The title is still "ready" after Enter.
        QTRY_COMPARE_WITH_TIMEOUT(webPage->title(), QStringLiteral("ready"), kLoad);
        QString outline;
        // runJavaScript is asynchronous, so each poll reads the value that an earlier poll's
        // script stored and then starts a new script. The loop ends once the element has a solid
        // outline.
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
            webPage->runJavaScript(
                QStringLiteral("document.getElementById('Update2').style.outlineStyle"),
                [&](const QVariant& v) { outline = v.toString(); });
            return outline == QLatin1String("solid");
        }()),
            kLoad);
        // An empty tooltip means no message was shown for the element that was found.
        QVERIFY(key->toolTip().isEmpty());
        key->setText(QStringLiteral("NoSuchThing"));
        QTest::keyClick(key, Qt::Key_Return);
        // For a key that finds nothing, the tooltip names the key.
        QTRY_VERIFY_WITH_TIMEOUT(key->toolTip().contains(QStringLiteral("NoSuchThing")), kLoad);
        QTest::qWait(300);
        // Neither Enter clicked the button.
        QCOMPARE(server.hits("/right"), right);
        // Neither Enter wrote anything to status panel 1.
        QVERIFY(window->statusPanelText(1).isEmpty());
    }
};

// Test support macro that supplies main for this GUI test.
DRAVIK_GUI_TEST_MAIN(tst_Keys)
#include "tst_Keys.moc"
