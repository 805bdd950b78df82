// Automatic refresh: how the box, the seconds field and the timer drive each other, and the
// clicks a page really receives on schedule, shown or minimized.
#include "app/Program.h"
#include "browser/WebBrowser.h"
#include "browser/WebPage.h"
#include "site/SiteSession.h"
#include "site/Timer.h"
#include "tests/support/TestMain.h"
#include "tests/support/TestServer.h"
#include "ui/SpinEdit.h"
#include "ui/fmMain.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QWebEnginePage>
#include <atomic>
#include <thread>

using namespace std::chrono;

// Each test works on a window made fresh in init; the pointers below are looked up by object name
// on that window, are not owned, and point at destroyed objects once cleanup resets it.
class tst_AutoRefresh : public QObject {
    Q_OBJECT

    testing::TestServer server;
    std::unique_ptr<TfrmZWebBrowse> window;
    QSpinBox* seconds = nullptr;
    QCheckBox* box = nullptr;
    site::Timer* timer = nullptr;
    // The test thread writes this in cleanupTestCase and the server's handler thread for
    // /endless.png reads it, hence atomic; once it is set, a waiting handler returns within about
    // 100 ms.
    std::atomic<bool> m_done { false };

    // Replaces the whole field as a person would: focus, select all, then type over the selection.
    void retype(const QString& keys)
    {
        seconds->setFocus();
        seconds->selectAll();
        // Typing no keys would leave the old text, so an empty string sends one Backspace, which
        // deletes the selection and gives the "cleared" row its blank field.
        if (keys.isEmpty())
            QTest::keyClick(seconds, Qt::Key_Backspace);
        else
            QTest::keyClicks(seconds, keys);
    }

private slots:
    void initTestCase()
    {
        // The button's id, Update2, matches the starting text of the button-name field; clicking
        // it posts to /clicked, whose arrivals the server records for counting.
        server.page("/update",
            "<!DOCTYPE html><title>ready</title>"
            "<button id=\"Update2\" onclick=\"fetch('/clicked', {method: 'POST'})\">"
            "刷新</button>");
        server.page("/clicked", "ok");
        // A picture its server never finishes sending: the page never finishes loading.
        server.http().Get("/endless.png", [this](const httplib::Request&, httplib::Response& res) {
            // Holds each request for up to 150 steps of 100 ms, about 15 s, longer than the 10 s
            // waits below, so the page stays loading through a test; m_done cuts the wait short.
            for (int i = 0; i < 150 && !m_done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            res.set_content("", "image/png");
        });
        // Same button as /update plus the endless picture: the button is there while loading never
        // finishes.
        server.page("/endless",
            "<!DOCTYPE html><title>endless</title>"
            "<button id=\"Update2\" onclick=\"fetch('/clicked', {method: 'POST'})\">"
            "刷新</button><img src=\"/endless.png\">");
        server.page("/endless-empty",
            "<!DOCTYPE html><title>endless-empty</title><img src=\"/endless.png\">");
    }
    void cleanupTestCase() { m_done = true; }

    void init()
    {
        window = app::makeWindow();
        seconds = window->findChild<QSpinBox*>(QStringLiteral("divSecond"));
        box = window->findChild<QCheckBox*>(QStringLiteral("chkStart"));
        timer = window->findChild<site::Timer*>(QStringLiteral("Timer1"));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
    }
    void cleanup() { window.reset(); }

    // A kept site whose page never finishes loading starts its schedule all the same, after a
    // while: the button may be there already; where it is not, the failure says why.
    void aPageThatNeverFinishesLoadingStillRefreshes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("success");
        QTest::newRow("the button is there") << "/endless" << true;
        QTest::newRow("the button is not there yet") << "/endless-empty" << false;
    }
    // The spy is made before the schedule is armed so no refreshFinished emission is missed;
    // argument 1 of an emission is read as whether that refresh succeeded.
    void aPageThatNeverFinishesLoadingStillRefreshes()
    {
        QFETCH(QString, path);
        QFETCH(bool, success);
        site::SiteSession* site = window->currentSite();
        site->setSeconds(1);
        site->setLoadPatience(2000);
        QSignalSpy finished(site, &site::SiteSession::refreshFinished);
        site->setAutomaticOnceLoaded();
        window->WebBrowser1->Navigate(server.url(path.toStdString()).toString());
        // path.mid(1) drops the leading slash, so "/endless" waits for the title "endless": the
        // document is parsed even though the picture never arrives.
        QTRY_COMPARE_WITH_TIMEOUT(site->page()->title(), path.mid(1), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(site->automatic(), 10000);
        QVERIFY(box->isChecked());
        QTRY_VERIFY_WITH_TIMEOUT(finished.size() >= 1, 10000);
        QCOMPARE(finished.at(0).at(1).toBool(), success);
        if (!success)
            QCOMPARE(site->history().at(0).failReason, refresh::FailReason::StillLoading);
        site->setAutomatic(false);
    }

    // The person asks for the help while a kept site waits for its page to finish loading: the
    // schedule that starts is the site's, on the site's page, not on the help page.
    void helpAskedWhileTheKeptSiteWaits()
    {
        site::SiteSession* site = window->currentSite();
        site->setSeconds(1);
        // A longer patience than in the previous test leaves time to press help after the title
        // arrives.
        site->setLoadPatience(4000);
        QSignalSpy finished(site, &site::SiteSession::refreshFinished);
        site->setAutomaticOnceLoaded();
        const QUrl address = server.url("/endless");
        window->WebBrowser1->Navigate(address.toString());
        QTRY_COMPARE_WITH_TIMEOUT(site->page()->title(), QStringLiteral("endless"), 10000);
        window->findChild<QPushButton*>(QStringLiteral("btnHelp"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(site->automatic(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(finished.size() >= 1, 10000);
        QVERIFY2(site->page()->url() == address, qPrintable(site->page()->url().toString()));
        // /endless has the button, so a failed first refresh means the click went to some other
        // page.
        QVERIFY2(finished.at(0).at(1).toBool(), "the schedule clicked on the help page");
        site->setAutomatic(false);
    }

    // Each row starts from the field's start-up 60 with the box clear; seconds become interval
    // milliseconds. Empty or zero still ticks the box but leaves the timer idle. Refused letters
    // keep 60 and the box clear. 2147483 × 1000 = 2,147,483,000 fits a signed 32-bit int
    // (2,147,483,647); 2147484 × 1000 would not, and the field refuses that last 4, keeping
    // 214748.
    void fieldInput_data()
    {
        QTest::addColumn<QString>("keys"); // typed over the selected field
        QTest::addColumn<QString>("text"); // what the field then shows
        QTest::addColumn<uint>("interval");
        QTest::addColumn<bool>("ticked");
        QTest::addColumn<bool>("ticking");
        QTest::newRow("cleared") << ""
                                 << "" << 0u << true << false;
        QTest::newRow("zero") << "0"
                              << "0" << 0u << true << false;
        QTest::newRow("seven") << "7"
                               << "7" << 7000u << true << true;
        QTest::newRow("letters refused, no change") << "abc"
                                                    << "60" << 60000u << false << false;
        QTest::newRow("largest") << "2147483"
                                 << "2147483" << 2147483000u << true << true;
        QTest::newRow("one past the largest refused") << "2147484"
                                                      << "214748" << 214748000u << true << true;
        QTest::newRow("minus refused") << "-5"
                                       << "5" << 5000u << true << true;
    }
    // Enabled follows the box, while active also needs a nonzero period: the cleared and zero rows
    // are enabled but idle.
    void fieldInput()
    {
        QFETCH(QString, keys);
        QFETCH(QString, text);
        QFETCH(uint, interval);
        QFETCH(bool, ticked);
        QFETCH(bool, ticking);
        retype(keys);
        QCOMPARE(seconds->text(), text);
        QCOMPARE(timer->interval(), interval);
        QCOMPARE(box->isChecked(), ticked);
        QCOMPARE(timer->enabled(), ticked);
        QCOMPARE(timer->isActive(), ticking);
    }

    void typingRestartsThePeriodAtEachStep()
    {
        seconds->setFocus();
        seconds->selectAll();
        // The cast reaches the SpinEdit signal; divSecond is a ui::SpinEdit, as tst_MainWindow
        // checks.
        QSignalSpy changes(static_cast<ui::SpinEdit*>(seconds), &ui::SpinEdit::textEdited);
        QList<uint> intervals;
        QList<int> remaining;
        // Typed 150 ms apart, the field reads 1, 12, 120. Had the period not restarted, after the
        // 2 the old 1 s period would have about 850 ms left, far below the 11900 required.
        for (const char* key : { "1", "2", "0" }) {
            QTest::qWait(150);
            QTest::keyClicks(seconds, QLatin1String(key));
            intervals << timer->interval();
            remaining << timer->remainingTime();
            QVERIFY(box->isChecked());
        }
        QCOMPARE(intervals, (QList<uint> { 1000, 12000, 120000 }));
        QCOMPARE(changes.size(), 3); // one change event a key
        // A full new period after each change, never what was left of the old one.
        QVERIFY2(remaining[0] > 900 && remaining[1] > 11900 && remaining[2] > 119900,
            qPrintable(
                QStringLiteral("%1 %2 %3").arg(remaining[0]).arg(remaining[1]).arg(remaining[2])));
    }

    void steppingChangesThePeriod()
    {
        seconds->setFocus();
        // From 60, one Up gives 61 and 61000 ms and ticks the box; two Downs then give 59.
        QTest::keyClick(seconds, Qt::Key_Up);
        QCOMPARE(seconds->value(), 61);
        QCOMPARE(timer->interval(), 61000u);
        QVERIFY(box->isChecked());
        QTest::keyClick(seconds, Qt::Key_Down);
        QTest::keyClick(seconds, Qt::Key_Down);
        QCOMPARE(timer->interval(), 59000u);
    }

    void unchangedPeriodDoesNotRestart()
    {
        retype(QStringLiteral("7"));
        // After 600 ms a running 7 s timer has under 6600 ms left. A leading zero keeps the value
        // 7 and re-ticking is no change, so the remaining time may only fall; a restart would push
        // it back near 7000.
        QTest::qWait(600);
        const int before = timer->remainingTime();
        QVERIFY(before < 6600);
        // "07" is still seven seconds; ticking a ticked box changes nothing either.
        QTest::keyClick(seconds, Qt::Key_Home);
        QTest::keyClick(seconds, Qt::Key_0);
        QCOMPARE(seconds->text(), QStringLiteral("07"));
        box->setChecked(true);
        QVERIFY(timer->remainingTime() <= before);
    }

    void clearingTheBoxStopsAndTickingResumes()
    {
        retype(QStringLiteral("7"));
        QVERIFY(timer->isActive());
        QTest::mouseClick(box, Qt::LeftButton);
        QVERIFY(!box->isChecked());
        QVERIFY(!timer->enabled());
        QVERIFY(!timer->isActive());
        // Ticking again keeps the 7 s interval and starts a full period.
        QTest::mouseClick(box, Qt::LeftButton);
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 7000u);
        QVERIFY(timer->remainingTime() > 6900);
    }

    void clicksArriveOnSchedule_data()
    {
        QTest::addColumn<bool>("minimized");
        QTest::newRow("shown") << false;
        QTest::newRow("minimized") << true;
    }
    // With a 1 s period and a 3500 ms wait, clicks come at about 1, 2 and 3 s, so exactly three
    // arrive; a fourth would need 4 s.
    void clicksArriveOnSchedule()
    {
        QFETCH(bool, minimized);
        window->WebBrowser1->Navigate(server.url("/update").toString());
        QTRY_COMPARE_WITH_TIMEOUT(
            window->WebBrowser1->page()->title(), QStringLiteral("ready"), 20000);
        if (minimized)
            window->showMinimized();
        const std::size_t before = server.arrivals("/clicked").size();

        // Arrivals are time points on the same steady clock, so each difference is the delay since
        // just before the box was ticked.
        const auto ticked = steady_clock::now();
        retype(QStringLiteral("1"));
        QVERIFY(box->isChecked());
        QTest::qWait(3500);
        auto clicks = server.arrivals("/clicked");
        QCOMPARE(clicks.size() - before, 3u);
        // The first one full period after ticking, then one a period.
        for (std::size_t i = 0; i < 3; ++i) {
            const auto at = duration_cast<milliseconds>(clicks[before + i] - ticked).count();
            // Click i, counting from 0, must arrive between (i+1) s and 800 ms later: the second
            // within 2000 to 2799 ms.
            QVERIFY2(at >= 1000 * long(i + 1) && at < 1000 * long(i + 1) + 800,
                qPrintable(QString::number(at)));
        }

        // Two more seconds after unticking, the count must still be three.
        box->setChecked(false);
        QTest::qWait(2000);
        QCOMPARE(server.arrivals("/clicked").size() - before, 3u);
        QVERIFY(window->statusPanelText(1).startsWith(QStringLiteral("简历刷新成功！")));
    }
};

DRAVIK_GUI_TEST_MAIN(tst_AutoRefresh)
#include "tst_AutoRefresh.moc"
