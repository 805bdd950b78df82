// What tells a user who is away what happened: notifications on the desktop's notification
// service, the refresh history, downloads, and the word when the login cannot be kept. Run twice
// by CTest: on a session bus with a recording notification service, and with no bus at all.
#include "app/Program.h"
#include "browser/Downloads.h"
#include "browser/WebBrowser.h"
#include "browser/WebPage.h"
#include "desktop/Notifier.h"
#include "site/Profiles.h"
#include "site/SiteSession.h"
#include "site/Sites.h"
#include "tests/support/PinnedClock.h"
#include "tests/support/TestMain.h"
#include "tests/support/TestServer.h"
#include "ui/HistoryWindow.h"
#include "ui/fmMain.h"

#include <QAction>
#include <QCheckBox>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QWebEnginePage>

namespace {
// Timeout in milliseconds for page loads, refresh outcomes and downloads in the QTRY waits;
// notices get a shorter 5000 ms.
constexpr int kLoad = 20000;

// Name and object path of the desktop notification service; the recording service answers at the
// same name and path, but on the org.freedesktop.DBus.Mock interface.
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// The run without a bus sets this variable; tests then expect no recorded notices, or skip when
// they need a click on one.
bool serviceExpected() { return !qEnvironmentVariableIsSet("DRAVIK_NO_NOTIFICATION_SERVICE"); }

// The parts of one recorded Notify call that the tests check.
struct Notification {
    QString title;
    QString body;
    // Zero for a new notice, otherwise the service's id of the notice this one takes the place of.
    uint replaces = 0;
};

// What the recording service was asked to show, in order.
QList<Notification> shown()
{
    // GetMethodCalls returns an array of (timestamp, argument list) structures, one per Notify
    // call the service has received since it started.
    QDBusInterface mock(kService, kPath, QStringLiteral("org.freedesktop.DBus.Mock"));
    QDBusMessage reply = mock.call(QStringLiteral("GetMethodCalls"), QStringLiteral("Notify"));
    QList<Notification> list;
    // With no bus or no recording service the call fails, and the empty list is what the no-bus
    // run checks for.
    if (reply.type() != QDBusMessage::ReplyMessage)
        return list;
    // The reply's first argument is still in its D-Bus form and is walked by hand, opening and
    // closing the array and each structure in step.
    const QDBusArgument calls = reply.arguments().at(0).value<QDBusArgument>();
    calls.beginArray();
    while (!calls.atEnd()) {
        quint64 when = 0;
        QList<QDBusVariant> args;
        calls.beginStructure();
        calls >> when >> args;
        calls.endStructure();
        // Notify's arguments are app name, replaces id, icon, summary and body, and then more, so
        // indexes 1, 3 and 4 are taken; a call with fewer than five arguments is skipped instead
        // of read out of range.
        if (args.size() >= 5)
            list.append({ args[3].variant().toString(), args[4].variant().toString(),
                args[1].variant().toUInt() });
    }
    calls.endArray();
    return list;
}
}

// The server lives for the whole run and keeps every page a test adds, while init and cleanup give
// each test a window of its own.
class tst_Unattended : public QObject {
    Q_OBJECT

    testing::TestServer server;
    // page is the browser widget's page; it belongs to the window and is reset with it in init.
    std::unique_ptr<TfrmZWebBrowse> window;
    QWebEnginePage* page = nullptr;

private slots:
    void initTestCase()
    {
        // A refresh succeeds while a button with this id is on the page, as the first test shows
        // by removing and restoring it; the button's click posts to /clicked.
        server.page("/resume",
            "<!DOCTYPE html><title>ready</title><button id=\"Update2\" "
            "onclick=\"fetch('/clicked', {method: 'POST'})\">x</button>");
        server.page("/clicked", "ok");
        // Content-Disposition: attachment makes the browser treat the answer as a download,
        // suggested as cv.pdf.
        server.http().Get("/cv.pdf", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Disposition", "attachment; filename=\"cv.pdf\"");
            res.set_content("%PDF-1.4 resume", "application/pdf");
        });
        // A redirect to the attachment, so a download can be asked for through an address that is
        // not the file's own.
        server.http().Get("/file",
            [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/cv.pdf"); });
        // Answers after 800 ms, so whatever a click's fetch leads to happens well after the click
        // itself.
        server.http().Get("/slowly", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            res.set_content("{}", "application/json");
        });
        // Target of window.open in the gesture tests; they expect the main page's title to become
        // "opened".
        server.page("/opened", "<!DOCTYPE html><title>opened</title>");
    }
    void init()
    {
        // A minute of failures passes in half a second here.
        refresh::Clock clock = testing::pinnedClock();
        // Only the steady clock is scaled, by 120; the rest of the pinned clock is left as
        // testing::pinnedClock sets it.
        clock.steady = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now().time_since_epoch() * 120);
        };
        window = app::makeWindow(clock);
        page = window->WebBrowser1->page();
        window->show();
        // Clicks sent at coordinates only reach the page once the window is on screen.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    // The recording service is not reset between tests, so later tests count notices from the
    // point they start at.
    void cleanup() { window.reset(); }

    // Refreshes every second that succeed, then fail (the button went away), then succeed:
    // one notice when they have failed for a while and one when they work again, the second in
    // place of the first, never one a tick.
    void noticesOnlyWhenRefreshingStartsFailingOrWorksAgain()
    {
        window->WebBrowser1->Navigate(server.url("/resume").toString());
        QTRY_COMPARE_WITH_TIMEOUT(page->title(), QStringLiteral("ready"), kLoad);
        QList<bool> outcomes;
        // Outcomes are appended in the order the refreshes finish, so the list is oldest first.
        connect(window.get(), &TfrmZWebBrowse::refreshFinished, this,
            [&](bool success) { outcomes << success; });
        // Waiting for two successes first means the failures begin from a working state.
        window->findChild<QSpinBox*>(QStringLiteral("divSecond"))->setValue(1);
        QTRY_VERIFY_WITH_TIMEOUT(outcomes.count(true) >= 2, kLoad);
        // The button is kept in window.saved so that it can be put back unchanged later.
        page->runJavaScript(QStringLiteral("window.saved = document.getElementById('Update2');"
                                           "window.saved.remove()"));
        // Waits until the two latest outcomes are both failures.
        QTRY_VERIFY_WITH_TIMEOUT(
            outcomes.size() >= 2 && !outcomes.last() && !outcomes.at(outcomes.size() - 2), kLoad);
        page->runJavaScript(QStringLiteral("document.body.appendChild(window.saved)"));
        // Waits until the two latest outcomes are successes again, after the button was put back.
        QTRY_VERIFY_WITH_TIMEOUT(
            outcomes.size() >= 2 && outcomes.last() && outcomes.at(outcomes.size() - 2), kLoad);
        // Unchecking chkStart ends the automatic refreshes; the wait lets one in flight finish, so
        // the counts below agree.
        window->findChild<QCheckBox*>(QStringLiteral("chkStart"))->setChecked(false);
        QTest::qWait(500);

        // The history has them all, newest first, each marked automatic, with the page.
        const refresh::History& history = window->currentSite()->history();
        // One history entry for each refreshFinished signal seen.
        QCOMPARE(int(history.size()), int(outcomes.size()));
        for (int i = 0; i < outcomes.size(); ++i) {
            // The history is newest first and outcomes oldest first, so with six outcomes
            // outcomes[0] matches history.at(5) and outcomes[5] matches history.at(0).
            const refresh::HistoryEntry& e = history.at(std::size_t(outcomes.size() - 1 - i));
            QCOMPARE(e.success, outcomes[i]);
            QVERIFY(e.automatic);
            QCOMPARE(QString::fromStdU16String(e.address), server.url("/resume").toString());
        }

        // Without a bus, shown() gets no reply and returns empty.
        if (!serviceExpected()) {
            QVERIFY(shown().isEmpty());
            return;
        }
        // After the second notice arrives, a further half second must pass with no third one, so a
        // notice on each failing tick would show up here.
        QTRY_COMPARE_WITH_TIMEOUT(shown().size(), 2, 5000);
        QTest::qWait(500);
        const QList<Notification> notes = shown();
        QCOMPARE(notes.size(), 2);
        QVERIFY2(notes[0].title.startsWith(QStringLiteral("简历刷新失败 · ")),
            qPrintable(notes[0].title)); // and the site's name
        QVERIFY2(notes[0].body.contains(QStringLiteral("上次成功：")), qPrintable(notes[0].body));
        QVERIFY2(notes[1].title.startsWith(QStringLiteral("简历刷新已恢复 · ")),
            qPrintable(notes[1].title));
        QCOMPARE(notes[0].replaces, 0u);
        QCOMPARE(notes[1].replaces, 1u); // the service's id of the first

        // A click on the notification brings the window back.
        window->showMinimized();
        QTRY_VERIFY(window->isMinimized());
        QDBusInterface mock(kService, kPath, QStringLiteral("org.freedesktop.DBus.Mock"));
        // The recording service sends ActionInvoked as if from the notification service, with
        // signature "us": notice id 1 and the action key "default", which stands for a click on
        // the notice itself.
        const QDBusMessage emitted
            = mock.call(QStringLiteral("EmitSignal"), kService, QStringLiteral("ActionInvoked"),
                QStringLiteral("us"), QVariantList { uint(1), QStringLiteral("default") });
        // The mock's own error message is printed if it refused to emit the signal.
        QVERIFY2(emitted.type() == QDBusMessage::ReplyMessage, qPrintable(emitted.errorMessage()));
        QTRY_VERIFY_WITH_TIMEOUT(!window->isMinimized(), 5000);
    }

    void historyWindowOpensFromThePanelTheMenuAndCtrlH()
    {
        window->WebBrowser1->Navigate(server.url("/resume").toString());
        QTRY_COMPARE_WITH_TIMEOUT(page->title(), QStringLiteral("ready"), kLoad);
        // btnFresh refreshes once by hand, and the button is present, so this refresh succeeds.
        window->findChild<QPushButton*>(QStringLiteral("btnFresh"))->click();
        QTRY_COMPARE_WITH_TIMEOUT(int(window->currentSite()->history().size()), 1, kLoad);
        // With no button named "none" on the page, the next manual refresh fails.
        window->findChild<QLineEdit*>(QStringLiteral("edtBtnName"))
            ->setText(QStringLiteral("none"));
        window->findChild<QPushButton*>(QStringLiteral("btnFresh"))->click();
        QTRY_COMPARE_WITH_TIMEOUT(int(window->currentSite()->history().size()), 2, kLoad);

        auto* panel = window->findChild<QLabel*>(QStringLiteral("StatusBar1Panel1"));
        // A double click on this status-bar panel opens the history window.
        QTest::mouseDClick(panel, Qt::LeftButton);
        // The history window is looked up by object name as a child of the main window.
        auto* history = window->findChild<ui::HistoryWindow*>(QStringLiteral("historyWindow"));
        QVERIFY(history);
        QTRY_VERIFY(history->isVisible());
        auto* table = history->findChild<QTableWidget*>(QStringLiteral("historyTable"));
        // Column 1 holds the outcome and column 2 whether it was manual or automatic; row 0 is the
        // newest entry.
        QCOMPARE(table->rowCount(), 2);
        QCOMPARE(table->item(0, 1)->text(), QStringLiteral("失败")); // newest first
        QCOMPARE(table->item(1, 1)->text(), QStringLiteral("成功"));
        QCOMPARE(table->item(0, 2)->text(), QStringLiteral("手动"));
        auto* totals = history->findChild<QLabel*>(QStringLiteral("historyTotals"));
        QVERIFY2(totals->text().startsWith(QStringLiteral("成功 1 次，失败 1 次，上次成功：")),
            qPrintable(totals->text()));
        table->selectAll();
        // selectedText gives one line for each selected row, two here.
        QVERIFY(history->selectedText().split(QLatin1Char('\n')).size() == 2);
        // Closing only hides the window, so the same pointer is checked again after Ctrl+H.
        history->close();

        QTest::keyClick(window.get(), Qt::Key_H, Qt::ControlModifier);
        QTRY_VERIFY(history->isVisible());
    }

    // With several sites a notice names its site, and a click on it shows that site.
    void aNoticeShowsItsSite()
    {
        // A click on a notice can only be sent through the recording service.
        if (!serviceExpected())
            QSKIP("needs the notification service");
        window->WebBrowser1->Navigate(server.url("/resume").toString());
        QTRY_COMPARE_WITH_TIMEOUT(page->title(), QStringLiteral("ready"), kLoad);
        // actAddSite adds a second site and makes it current; this one is made to fail.
        window->findChild<QAction*>(QStringLiteral("actAddSite"))->trigger();
        site::SiteSession* failing = window->currentSite();
        // WebBrowser1 shows the current site, so the load is checked on the new site's own page.
        window->WebBrowser1->Navigate(server.url("/resume").toString());
        QTRY_COMPARE_WITH_TIMEOUT(failing->page()->title(), QStringLiteral("ready"), kLoad);
        // Only notices from here on can belong to this test.
        const qsizetype before = shown().size(); // earlier tests' notices are there too
        // The button name and the one-second interval are set while the failing site is current,
        // so they apply to it.
        window->findChild<QLineEdit*>(QStringLiteral("edtBtnName"))
            ->setText(QStringLiteral("none"));
        window->findChild<QSpinBox*>(QStringLiteral("divSecond"))->setValue(1);
        // Ctrl+PageUp moves back to the first site, so the failing site is not shown when its
        // notice comes.
        QTest::keyClick(window.get(), Qt::Key_PageUp, Qt::ControlModifier); // the other site
        QCOMPARE(window->currentSite(), window->sites()->at(0));

        // The service numbers new notices 1, 2, ... in the order they come.
        uint id = 0;
        // Counts new notices in order to know the service's id of each: with replaces 0, 0, 2, 0
        // the count after each is 1, 2, 2, 3. A matching failure notice then gets its replaces
        // value if it has one, otherwise the count so far. The notice names the site "ready",
        // after its page's title.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QList<Notification> notes = shown();
                uint made = 0;
                for (qsizetype i = 0; i < notes.size(); ++i) {
                    made += notes[i].replaces == 0;
                    if (i >= before && notes[i].title == QStringLiteral("简历刷新失败 · ready"))
                        id = notes[i].replaces ? notes[i].replaces : made;
                }
                return id != 0;
            }(),
            kLoad);
        QDBusInterface mock(kService, kPath, QStringLiteral("org.freedesktop.DBus.Mock"));
        // Clicks that notice through the recording service; the window is then expected to switch
        // to the failing site.
        const QDBusMessage emitted = mock.call(QStringLiteral("EmitSignal"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"),
            QStringLiteral("us"), QVariantList { id, QStringLiteral("default") });
        QVERIFY2(emitted.type() == QDBusMessage::ReplyMessage, qPrintable(emitted.errorMessage()));
        QTRY_COMPARE(window->currentSite(), failing);
    }

    // A click on any of the program's notices brings the window back, also one that names no
    // site shown now: the downloads' notice, or that of a site closed since.
    void everyNoticeBringsTheWindowBack_data()
    {
        // Topics are given straight to Notifier::activated, without D-Bus, so these rows run in
        // the no-bus run as well.
        QTest::addColumn<QString>("topic");
        QTest::newRow("the downloads' notice") << QStringLiteral("downloads");
        QTest::newRow("a closed site's notice") << QStringLiteral("refresh-99");
    }
    void everyNoticeBringsTheWindowBack()
    {
        QFETCH(QString, topic);
        // The notifier is found as a child of the window.
        auto* notifier = window->findChild<desktop::Notifier*>();
        QVERIFY(notifier);
        site::SiteSession* shown = window->currentSite();
        window->showMinimized();
        QTRY_VERIFY(window->isMinimized());
        // Emits the public signal directly, as the notifier would after a click.
        emit notifier->activated(topic);
        QTRY_VERIFY_WITH_TIMEOUT(!window->isMinimized(), 5000);
        // Neither topic names the current site, so the shown site must stay as it was.
        QCOMPARE(window->currentSite(), shown);
    }

    // A file the page offers lands in the download folder, and a second one beside it.
    void downloadsAreSavedUnderFreeNames()
    {
        // The folder and the files in it are removed when the test ends.
        QTemporaryDir folder;
        // Downloads are set on the profiles shared by the window's sites.
        window->sites()->profiles().downloads()->setFolder(folder.path());
        QStringList done;
        // Only successful downloads are collected, by file name.
        connect(window->sites()->profiles().downloads(), &browser::Downloads::finished, this,
            [&](const QString& path, bool ok) {
                if (ok)
                    done << QFileInfo(path).fileName();
            });
        // The second load starts only after the first file is saved, so cv.pdf is already there
        // when a free name is chosen for the second.
        for (int i = 1; i <= 2; ++i) {
            window->WebBrowser1->Navigate(server.url("/cv.pdf").toString());
            QTRY_COMPARE_WITH_TIMEOUT(done.size(), i, kLoad);
        }
        QCOMPARE(done, (QStringList { QStringLiteral("cv.pdf"), QStringLiteral("cv (1).pdf") }));
        // Both files hold the full body the server sent.
        for (const QString& name : done) {
            QFile file(QDir(folder.path()).filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("%PDF-1.4 resume"));
        }
    }

    // Files come only when asked for: a page that starts downloads on its own gets none; what
    // the person's click starts is saved, with one notice for all of it.
    void downloadsOnlyWhenAsked()
    {
        QTemporaryDir folder;
        window->sites()->profiles().downloads()->setFolder(folder.path());
        // allFinished carries the list of paths in one batch as its first argument.
        QSignalSpy batches(
            window->sites()->profiles().downloads(), &browser::Downloads::allFinished);
        // The script clicks the link ten times while the page loads, with no one asking; the
        // button at 0,100, 200 by 100, clicks it twice when pressed.
        server.page("/downloads",
            "<!DOCTYPE html><title>ready</title><a id=\"cv\" href=\"/cv.pdf\" download>cv</a>"
            "<button style=\"position:fixed;left:0;top:100px;width:200px;height:100px\" "
            "onclick=\"cv.click(); cv.click()\">下载</button><script>"
            "for (var i = 0; i < 10; ++i) document.getElementById('cv').click();</script>");
        window->WebBrowser1->Navigate(server.url("/downloads").toString());
        QTRY_COMPARE_WITH_TIMEOUT(page->title(), QStringLiteral("ready"), kLoad);
        // Two seconds for any unasked download to appear before the folder is checked.
        QTest::qWait(2000);
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files).size(), 0);
        QCOMPARE(batches.size(), 0);

        // Without the service, shown() would stay empty, so the count is only taken when it runs.
        const int before = serviceExpected() ? int(shown().size()) : 0;
        // Clicks at (100,150), inside the button, on the focus proxy, the widget that takes the
        // browser's input.
        QTest::mouseClick(window->WebBrowser1->focusProxy(), Qt::LeftButton, {}, QPoint(100, 150));
        // A further half second with no second batch shows that both files came as one batch.
        QTRY_COMPARE_WITH_TIMEOUT(batches.size(), 1, kLoad);
        QTest::qWait(500);
        QCOMPARE(batches.size(), 1);
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files).size(), 2);
        QCOMPARE(batches.first().at(0).toStringList().size(), 2);
        if (serviceExpected()) {
            // One new notice for the whole batch, and no more after another 300 ms.
            QTRY_COMPARE_WITH_TIMEOUT(int(shown().size()), before + 1, 5000);
            QTest::qWait(300);
            QCOMPARE(int(shown().size()), before + 1);
            QCOMPARE(shown().last().title, QStringLiteral("文件已下载"));
        }
    }

    // A gesture or a click asks for windows and downloads on its own page only: the page it
    // leads to starts without it, so its advertisement 1.5 s later is dropped, while what the
    // click itself asks for (a window, a file) still comes.
    void aGestureBelongsToItsPage_data()
    {
        QTest::addColumn<QString>("element");
        QTest::addColumn<bool>("byProgram");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("files");
        // Puts each element over the point (100,150) where the tests click.
        const QString box = QStringLiteral(
            "style=\"position:fixed;left:0;top:100px;width:200px;height:100px;display:block\"");
        // A button with the id the refresh clicks, which leads to /leads, whose script calls
        // window.open 1.5 s after the page loads.
        const QString leads = QStringLiteral("<button id=\"Update2\" %1 "
                                             "onclick=\"location.href='/leads'\">x</button>")
                                  .arg(box);
        QTest::newRow("the person's click, then the page's advertisement")
            << leads << false << "led" << 0;
        // btnFresh makes the program click the same button; the test expects the same outcome as
        // for the person's click.
        QTest::newRow("the program's click, then the page's advertisement")
            << leads << true << "led" << 0;
        // A new window asked for by the click; the test expects it shown in the main page as
        // "led".
        QTest::newRow("the person's link to a new window")
            << QStringLiteral("<a id=\"Update2\" %1 target=\"_blank\" href=\"/leads\">x</a>")
                   .arg(box)
            << false << "led" << 0;
        // The file link leaves the page at "ready" and saves one file.
        QTest::newRow("the person's link to a file")
            << QStringLiteral("<a id=\"Update2\" %1 href=\"/cv.pdf\">x</a>").arg(box) << false
            << "ready" << 1;
    }
    void aGestureBelongsToItsPage()
    {
        QFETCH(QString, element);
        QFETCH(bool, byProgram);
        QFETCH(QString, title);
        QFETCH(int, files);
        QTemporaryDir folder;
        window->sites()->profiles().downloads()->setFolder(folder.path());
        server.page("/leads",
            "<!DOCTYPE html><title>led</title><script>"
            "setTimeout(function () { window.open('/advert'); }, 1500);</script>");
        server.page("/advert", "<!DOCTYPE html><title>advert</title>");
        // A page of its own for each case: the server keeps the first page given for a path.
        static int pages = 0;
        // Yields /gesture1 for the first row, /gesture2 for the next, and so on.
        const std::string path = "/gesture" + std::to_string(++pages);
        server.page(path,
            "<!DOCTYPE html><title>ready</title><body style=\"margin:0\">" + element.toStdString());
        // Requests for /advert from earlier rows are not counted.
        const int adverts = server.hits("/advert");
        window->WebBrowser1->Navigate(server.url(path).toString());
        QTRY_COMPARE_WITH_TIMEOUT(page->title(), QStringLiteral("ready"), kLoad);
        QTest::qWait(500); // the page is laid out and drawn before anyone clicks it
        if (byProgram)
            window->btnFresh->click();
        else
            QTest::mouseClick(
                window->WebBrowser1->focusProxy(), Qt::LeftButton, {}, QPoint(100, 150));
        // Waits for the page the click leads to, or for "ready" to stay when it leads to a file.
        QTRY_COMPARE_WITH_TIMEOUT(page->title(), title, kLoad);
        if (files > 0)
            QTRY_COMPARE_WITH_TIMEOUT(
                int(QDir(folder.path()).entryList(QDir::Files).size()), files, kLoad);
        QTest::qWait(3000); // the advertisement's time has come and gone
        QCOMPARE(page->title(), title);
        // No new request for /advert, so the late window.open never started loading.
        QCOMPARE(server.hits("/advert"), adverts);
        // No other file arrived during the wait.
        QCOMPARE(int(QDir(folder.path()).entryList(QDir::Files).size()), files);
    }

    // What the person's click asks for on the page it was made on still comes, also when the
    // page first asks its server or changes its own address (a page of one document does).
    void aGestureStillCountsOnItsOwnPage_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("files");
        // Each script goes inside a double-quoted onclick attribute, so it uses single quotes
        // only.
        QTest::newRow("a window once the server answered")
            << "fetch('/slowly').then(function () { window.open('/opened') })"
            << "opened" << 0;
        QTest::newRow("a window after the page changed its address")
            << "history.pushState({}, '', '?tab=2'); setTimeout(function () { "
               "window.open('/opened') }, 500)"
            << "opened" << 0;
        QTest::newRow("a window after the page moved to an anchor")
            << "location.hash = 'list'; setTimeout(function () { window.open('/opened') }, 500)"
            << "opened" << 0;
        QTest::newRow("a file after the page changed its address")
            << "history.pushState({}, '', '?tab=2'); setTimeout(function () { "
               "location.href = '/cv.pdf' }, 500)"
            << "ready" << 1;
        // Goes through the /file redirect to the attachment.
        QTest::newRow("a file behind a redirect") << "location.href = '/file'"
                                                  << "ready" << 1;
        QTest::newRow("a file once the server answered")
            << "fetch('/slowly').then(function () { location.href = '/file' })"
            << "ready" << 1;
    }
    void aGestureStillCountsOnItsOwnPage()
    {
        QFETCH(QString, script);
        QFETCH(QString, title);
        QFETCH(int, files);
        QTemporaryDir folder;
        window->sites()->profiles().downloads()->setFolder(folder.path());
        // A counter of its own, with the /own prefix, so these paths never match those of
        // aGestureBelongsToItsPage.
        static int pages = 0;
        const std::string path = "/own" + std::to_string(++pages);
        server.page(path,
            "<!DOCTYPE html><title>ready</title><body style=\"margin:0\"><button "
            "style=\"position:fixed;left:0;top:100px;width:200px;height:100px\" onclick=\""
                + script.toStdString() + "\">x</button>");
        window->WebBrowser1->Navigate(server.url(path).toString());
        QTRY_COMPARE_WITH_TIMEOUT(page->title(), QStringLiteral("ready"), kLoad);
        QTest::qWait(500);
        QTest::mouseClick(window->WebBrowser1->focusProxy(), Qt::LeftButton, {}, QPoint(100, 150));
        QTRY_COMPARE_WITH_TIMEOUT(page->title(), title, kLoad);
        // For the window rows, files is 0, and the folder must stay empty.
        QTRY_COMPARE_WITH_TIMEOUT(
            int(QDir(folder.path()).entryList(QDir::Files).size()), files, kLoad);
    }

    void freeNames_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("suggested");
        QTest::addColumn<QString>("expected");
        QTest::newRow("free") << QStringList {} << "cv.pdf"
                              << "cv.pdf";
        // With cv.pdf and cv (1).pdf taken, numbering goes on to (2).
        QTest::newRow("taken twice") << QStringList { "cv.pdf", "cv (1).pdf" } << "cv.pdf"
                                     << "cv (2).pdf";
        // Only the last suffix follows the number.
        QTest::newRow("double suffix") << QStringList { "cv.tar.gz" } << "cv.tar.gz"
                                       << "cv.tar (1).gz";
        // With no suffix, the number goes at the end.
        QTest::newRow("no suffix") << QStringList { "README" } << "README"
                                   << "README (1)";
        // Only the last part of a path is kept.
        QTest::newRow("a path is only a name") << QStringList {} << "../../etc/passwd"
                                               << "passwd";
        // An empty suggestion becomes "download".
        QTest::newRow("nothing suggested") << QStringList {} << ""
                                           << "download";
    }
    void freeNames()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, suggested);
        QFETCH(QString, expected);
        QTemporaryDir folder;
        // Opening each name for writing creates an empty file, closed at the end of the loop body.
        for (const QString& name : existing) {
            QFile file(QDir(folder.path()).filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QCOMPARE(browser::Downloads::freeName(folder.path(), suggested), expected);
    }

    // Where the login cannot be kept, the user is told once, with the folder and why.
    void saysWhenTheLoginCannotBeKept()
    {
        // Drops the window made by init, so the one below starts with the changed environment.
        window.reset();
        QTemporaryDir home;
        const QByteArray saved = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
        {
            // A plain file takes the name of the program's folder under XDG_DATA_HOME, so that
            // folder cannot be made.
            QFile blocker(home.filePath(QStringLiteral("dravik-resume-refresher")));
            QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
        }
        // This window gets the pinned clock without the speed-up.
        window = app::makeWindow(testing::pinnedClock());
        window->show();
        QMessageBox* box = nullptr;
        // Waits for the dialog by object name, keeping the pointer found.
        QTRY_VERIFY(
            (box = window->findChild<QMessageBox*>(QStringLiteral("storageProblemDialog"))));
        // The message has to begin with the fixed text and the folder.
        QVERIFY2(box->text().startsWith(QStringLiteral("无法保存登录状态：") + home.path()),
            qPrintable(box->text()));
        // The dialog is answered and the window dropped before the old XDG_DATA_HOME is put back.
        box->accept();
        window.reset();
        qputenv("XDG_DATA_HOME", saved);
    }
};

DRAVIK_GUI_TEST_MAIN(tst_Unattended)
#include "tst_Unattended.moc"
