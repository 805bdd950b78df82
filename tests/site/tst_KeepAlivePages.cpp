// Pages that misbehave while the program looks at a site's page in a page no one sees: the look
// ends, nothing is saved or shown, no page or process is left behind; a render process that
// ends, or the owner going, mid-look. A page that turns into a download during the look crashes
// the program in about two runs of three (the download's page() is asked for after the unseen
// page was deleted).
#include "browser/Downloads.h"
#include "browser/WebPage.h"
#include "site/KeepAlive.h"
#include "tests/support/TestMain.h"
#include "tests/support/TestServer.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWebEngineProfile>
#include <unistd.h>

using Look = browser::WebPageAutomation::Look;
using std::chrono::milliseconds;

namespace {
// The render processes that descend from this process.
int renderers()
{
    int count = 0;
    const pid_t me = getpid();
    // Walks every directory under /proc and skips entries whose names are not numbers, so only
    // process directories are looked at.
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        int pid = entry.toInt(&ok);
        if (!ok)
            continue;
        QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(pid));
        // Renderers come from the zygote and keep its command line: count every process below.
        if (!cmd.open(QIODevice::ReadOnly) || !cmd.readAll().contains("QtWebEngineProcess"))
            continue;
        // Climbs the parent chain of each renderer one step at a time until it reaches this
        // process, so renderers started by a zygote that is itself our child still count. The
        // climb stops at pid 1, at a process that is gone, or at a stat line with no parent field,
        // since that field reads as 0.
        for (int up = pid; up > 1;) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(up));
            if (!stat.open(QIODevice::ReadOnly))
                break;
            const QByteArray s = stat.readAll();
            // The name in parentheses may hold spaces, so the text after the last ')' is split
            // instead. For "812 (QtWebEngineProc) S 800 …" the text after ") " is "S 800 …", and
            // field 1 is the parent pid, 800.
            const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
            up = fields.value(1).toInt();
            if (up == me) {
                ++count;
                break;
            }
        }
    }
    return count;
}
}

class tst_KeepAlivePages : public QObject {
    Q_OBJECT
    testing::TestServer server;
    QWebEngineProfile* profile = nullptr;
    QTemporaryDir downloads;
    browser::Downloads* saver = nullptr;

    // Builds a KeepAlive aimed at one path of the test server. The profile is read through `this`
    // at call time. The looked-for id matches the button on the served pages. A null `busy` means
    // the site is never busy.
    std::unique_ptr<site::KeepAlive> keeper(const std::string& path, bool* busy = nullptr)
    {
        QUrl url = server.url(path);
        auto made = std::make_unique<site::KeepAlive>(
            site::KeepAlive::Site { [this] { return profile; }, [url] { return url; },
                [] { return QStringLiteral("Update2"); }, [busy] { return busy && *busy; } },
            refresh::Clock {});
        return made;
    }
    // Counts the unseen pages alive right now by their QObject parentage under the KeepAlive, so a
    // page left behind after a visit keeps the count above zero.
    static int unseenPages(const site::KeepAlive* keep)
    {
        return int(keep->findChildren<browser::WebPage*>().size());
    }

private slots:
    void initTestCase()
    {
        // A profile of its own. Any download from it is saved into the temporary directory, which
        // the misbehaving-page test checks is still empty.
        profile = new QWebEngineProfile(QStringLiteral("hostile"), this);
        saver = new browser::Downloads(profile, downloads.path(), this);
        server.page("/ok", "<!DOCTYPE html><title>ok</title><button id=Update2>x</button>");
        server.page("/hang", "<!DOCTYPE html><title>hang</title><script>for(;;){}</script>");
        server.page("/alerts",
            "<!DOCTYPE html><title>alerts</title><script>for (var i = 0; i < 200; ++i) {"
            "alert(i); confirm(i); prompt(i);} window.onbeforeunload = function (e) {"
            "e.preventDefault(); e.returnValue = 'x'; return 'x'; };</script>"
            "<button id=Update2>x</button>");
        server.page("/open",
            "<!DOCTYPE html><title>open</title><script>setInterval(function () {"
            "window.open('/ok'); }, 50);</script><button id=Update2>x</button>");
        server.page("/loop",
            "<!DOCTYPE html><title>loop</title><script>window.onbeforeunload = function (e) {"
            "e.returnValue = 'x'; return 'x'; }; setTimeout(function () { location.href = "
            "'/loop?' + Math.random(); }, 300);</script>");
        server.http().Get("/file", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Disposition", "attachment; filename=cv.bin");
            res.set_content(std::string(1000, 'x'), "application/octet-stream");
        });
        server.page("/todownload",
            "<!DOCTYPE html><title>dl</title><script>location.href = '/file';</script>");
        // Roughly 200000 lines with the button at the very end, so finding it needs the whole body
        // parsed.
        server.http().Get("/big", [](const httplib::Request&, httplib::Response& res) {
            std::string body = "<!DOCTYPE html><title>big</title>";
            for (int i = 0; i < 200000; ++i)
                body += "<div>line of a huge page " + std::to_string(i) + "</div>";
            body += "<button id=Update2>x</button>";
            res.set_content(body, "text/html");
        });
    }

    void manyVisitsPileNothingUp()
    {
        const int before = renderers();
        auto keep = keeper("/ok");
        QSignalSpy visits(keep.get(), &site::KeepAlive::visited);
        // A 50 ms period asks for visits far faster than one can finish. The checks below show
        // they neither overlap beyond two pages nor leave pages or renderers behind.
        keep->setPeriod(true, milliseconds(50));
        QTRY_VERIFY_WITH_TIMEOUT(visits.count() >= 40, 120000);
        QVERIFY(unseenPages(keep.get()) <= 2);
        keep->setPeriod(false, milliseconds(50));
        for (const auto& v : visits)
            QCOMPARE(v.at(0).value<Look>(), Look::Button);
        QTRY_VERIFY_WITH_TIMEOUT(unseenPages(keep.get()) == 0, 5000);
        // Gives ended renderer processes time to exit before counting them. One extra renderer
        // over the starting count is still accepted.
        QTest::qWait(3000);
        qWarning("renderers before %d after %d", before, renderers());
        QVERIFY(renderers() <= before + 1);
    }

    void misbehavingPages_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("look");
        QTest::newRow("dialogs and beforeunload") << "/alerts" << int(Look::Button);
        QTest::newRow("window.open loop") << "/open" << int(Look::Button);
        QTest::newRow("download") << "/todownload" << int(Look::NoAnswer);
        QTest::newRow("huge page") << "/big" << int(Look::Button);
        QTest::newRow("navigates itself in a loop") << "/loop" << int(Look::NoAnswer);
        QTest::newRow("script that never ends") << "/hang" << int(Look::NoAnswer);
    }
    void misbehavingPages()
    {
        QFETCH(QString, path);
        QFETCH(int, look);
        const int before = renderers();
        auto keep = keeper(path.toStdString());
        QSignalSpy visits(keep.get(), &site::KeepAlive::visited);
        keep->setPeriod(true, milliseconds(10));
        // Waits for the first visit's outcome for as long as the KeepAlive's own patience, plus 10
        // s of margin. Only that first outcome is compared below.
        QVERIFY(visits.wait(int(site::KeepAlive::kPatience.count()) + 10000));
        keep->setPeriod(false, milliseconds(10));
        qWarning("%s: look %d in the page %s", qPrintable(path),
            int(visits.at(0).at(0).value<Look>()),
            qPrintable(visits.at(0).at(1).toUrl().toString()));
        QCOMPARE(int(visits.at(0).at(0).value<Look>()), look);
        QTRY_VERIFY_WITH_TIMEOUT(unseenPages(keep.get()) == 0, 5000);
        QTest::qWait(5000);
        qWarning("renderers before %d after %d; downloads %d; top windows %d", before, renderers(),
            int(QDir(downloads.path()).entryList(QDir::Files).size()),
            int(QApplication::topLevelWidgets().size()));
        // After the look, the rows must leave no extra renderer and no saved file behind, whatever
        // their outcome.
        QVERIFY(renderers() <= before);
        QCOMPARE(QDir(downloads.path()).entryList(QDir::Files).size(), 0);
    }

    void aRendererThatEndsEndsTheVisit()
    {
        auto keep = keeper("/hang");
        QSignalSpy visits(keep.get(), &site::KeepAlive::visited);
        keep->setPeriod(true, milliseconds(10));
        browser::WebPage* page = nullptr;
        // Polls until the KeepAlive has made its page and that page has a live render process
        // whose pid can be killed.
        QTRY_VERIFY((page = keep->findChild<browser::WebPage*>()) && page->renderProcessPid() > 0);
        QSignalSpy loads(page, &QWebEnginePage::loadStarted);
        QTest::qWait(500);
        ::kill(pid_t(page->renderProcessPid()), SIGKILL);
        QVERIFY(visits.wait(5000));
        keep->setPeriod(false, milliseconds(10));
        QCOMPARE(visits.at(0).at(0).value<Look>(), Look::NoAnswer);
        // No loadStarted after the kill: the unseen page was not reloaded to recover from the
        // ended renderer.
        QCOMPARE(loads.count(), 0);
    }

    // The owner goes while a visit is under way.
    void goneMidVisit()
    {
        for (int i = 0; i < 5; ++i) {
            auto keep = keeper("/big");
            keep->setPeriod(true, milliseconds(10));
            QTRY_VERIFY(keep->findChild<browser::WebPage*>());
            // Waits 0, 50, 100, 150 and then 200 ms over the five rounds, so the owner goes at
            // different points of the visit.
            QTest::qWait(50 * i);
            keep.reset();
            // Lets events still queued for the destroyed KeepAlive and its page run, where a
            // dangling use would show.
            QTest::qWait(100);
        }
    }

    void cleanupTestCase()
    {
        // The saver was made with the profile, so it is deleted before the profile.
        delete saver;
        delete profile;
    }
};

DRAVIK_GUI_TEST_MAIN(tst_KeepAlivePages)
#include "tst_KeepAlivePages.moc"
