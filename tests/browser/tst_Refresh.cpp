// The refresh action in the real engine, against pages served over HTTP on the loopback
// interface. Every click the page receives causes a request the server counts, so the tests see
// what really happened on the page, not only what the status bar says.
#include "browser/WebBrowser.h"
#include "tests/support/HostileKeys.h"
#include "tests/support/TestMain.h"
#include "tests/support/TestServer.h"
#include "ui/LocaleClock.h"
#include "ui/fmMain.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimer>
#include <QWebEnginePage>
#include <csignal>

namespace {
constexpr int kLoad = 20000;

// The page reports each click to the server; `body` holds the elements.
std::string clickPage(const std::string& body)
{
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>ready</title><script>"
           "function hit(p) { fetch(p, { method: 'POST', cache: 'no-store' }); }"
           "</script></head><body>"
        + body + "</body></html>";
}

refresh::Clock pinnedClock()
{
    return ui::formatClock(QLocale::c(), QStringLiteral("yyyy-MM-dd"), QStringLiteral("HH:mm:ss"));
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
        window = std::make_unique<TfrmZWebBrowse>(pinnedClock());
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
        TfrmZWebBrowse hidden(pinnedClock());
        QVERIFY(hidden.WebBrowser1->page()->url().isEmpty());
        QElapsedTimer clock;
        clock.start();
        hidden.findChild<QPushButton*>(QStringLiteral("btnFresh"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(!hidden.refreshPending(), 15000);
        QVERIFY2(kFailure.match(hidden.statusPanelText(1)).hasMatch(),
            qPrintable(hidden.statusPanelText(1)));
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

    void alertFromTheClickDoesNotHoldTheAnswer()
    {
        open(clickPage(
            "<button id=\"Update2\" onclick=\"hit('/clicked'); alert('refreshed')\">x</button>"));
        const int before = server.hits("/clicked");
        // Whoever is at the screen closes the page's dialog after a while.
        QString alertText;
        QTimer closer;
        connect(&closer, &QTimer::timeout, this, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                alertText = box->text();
                box->accept();
            }
        });
        closer.start(2000);
        refresh();
        QTRY_VERIFY2_WITH_TIMEOUT(kSuccess.match(status()).hasMatch(), qPrintable(status()), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(alertText, QStringLiteral("refreshed"), kLoad);
        // The page's request may leave only once its dialog has closed.
        QTRY_COMPARE_WITH_TIMEOUT(server.hits("/clicked"), before + 1, kLoad);
        QTest::qWait(200);
        QCOMPARE(server.hits("/clicked"), before + 1);
    }

    void secondRequestWhilePendingIsDropped()
    {
        open(clickPage("<button id=\"Update2\" onclick=\"hit('/clicked')\">x</button>"));
        const int before = server.hits("/clicked");
        refresh();
        refresh(); // while the first is still waiting for the page
        QTRY_VERIFY2_WITH_TIMEOUT(kSuccess.match(status()).hasMatch(), qPrintable(status()), kLoad);
        QTRY_COMPARE_WITH_TIMEOUT(server.hits("/clicked"), before + 1, kLoad);
        QTest::qWait(500);
        QCOMPARE(server.hits("/clicked"), before + 1);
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
};

DRAVIK_GUI_TEST_MAIN(tst_Refresh)
#include "tst_Refresh.moc"
