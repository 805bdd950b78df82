// Several sites in one window: each refreshes on its own schedule, shown or not; the tabs and the
// controls show one at a time without touching any schedule; closing a site ends its clicks; a
// stuck or crashed site holds up no other; a site with a login of its own has its own cookies.
#include "browser/WebBrowser.h"
#include "browser/WebPage.h"
#include "site/SiteSession.h"
#include "site/Timer.h"
#include "tests/support/TestMain.h"
#include "tests/support/TestServer.h"
#include "ui/fmMain.h"

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QWebEnginePage>
#include <csignal>

namespace {
constexpr int kLoad = 15000;

// A page whose button posts to `clicked` when pressed.
std::string buttonPage(const std::string& title, const std::string& id, const std::string& clicked)
{
    return "<!DOCTYPE html><title>" + title + "</title><button id=\"" + id + "\" onclick=\"fetch('"
        + clicked + "', {method: 'POST'})\">刷新</button>";
}
}

class tst_Sites : public QObject {
    Q_OBJECT

    testing::TestServer server;
    std::unique_ptr<TfrmZWebBrowse> window;
    QTabBar* tabs = nullptr;

    template <typename W> W* control(const char* name)
    {
        auto* w = window->findChild<W*>(QLatin1String(name));
        if (!w)
            qFatal("no control %s", name);
        return w;
    }
    QAction* action(const char* name) { return control<QAction>(name); }

    // Adds a site through the menu entry and opens `url` in it as the person would.
    site::SiteSession* addSite(const QUrl& url, const QString& title)
    {
        action("actAddSite")->trigger();
        site::SiteSession* site = window->currentSite();
        load(url, title);
        return site;
    }
    void load(const QUrl& url, const QString& title)
    {
        control<QLineEdit>("edtAddress")->setText(url.toString());
        control<QPushButton>("btnGo")->click();
        QTRY_COMPARE_WITH_TIMEOUT(window->currentSite()->page()->title(), title, kLoad);
    }
    // Sets the current site's key and seconds in the controls; typing the seconds ticks the box.
    void schedule(const QString& key, int seconds)
    {
        control<QLineEdit>("edtBtnName")->setText(key);
        auto* field = control<QSpinBox>("divSecond");
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, QString::number(seconds));
        QVERIFY(control<QCheckBox>("chkStart")->isChecked());
    }

private slots:
    void initTestCase()
    {
        server.page("/a", buttonPage("site a", "Update2", "/a-clicked"));
        server.page("/a-clicked", "ok");
        server.page("/b", buttonPage("site b", "refreshB", "/b-clicked"));
        server.page("/b-clicked", "ok");
        server.page("/stuck", buttonPage("stuck", "Update2", "/stuck-clicked"));
        server.page("/stuck-clicked", "ok");
        server.http().Get("/login", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Set-Cookie", "who=alice; Max-Age=3600; Path=/");
            res.set_content("<!DOCTYPE html><title>logged in</title>", "text/html");
        });
        server.page("/whoami", "<!DOCTYPE html><title>whoami</title>");
    }

    void init()
    {
        window = std::make_unique<TfrmZWebBrowse>();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        tabs = control<QTabBar>("siteTabs");
    }
    void cleanup() { window.reset(); }

    // The bar shows from the second site on; the controls follow the tab; a site goes with its
    // tab, and the last one cannot be closed.
    void tabsComeAndGoWithTheSites()
    {
        QVERIFY(!tabs->isVisible());
        load(server.url("/a"), QStringLiteral("site a"));
        schedule(QStringLiteral("Update2"), 30);
        addSite(server.url("/b"), QStringLiteral("site b"));
        QVERIFY(tabs->isVisible());
        QCOMPARE(tabs->count(), 2);
        QCOMPARE(tabs->currentIndex(), 1);
        QCOMPARE(tabs->tabText(1), QStringLiteral("site b"));
        QVERIFY(tabs->tabToolTip(1).contains(server.url("/b").toString()));
        QCOMPARE(tabs->accessibleTabName(1), QStringLiteral("site b，还没有刷新"));
        // The new site starts as the program does.
        QCOMPARE(control<QLineEdit>("edtBtnName")->text(), QStringLiteral("Update2"));
        QCOMPARE(control<QSpinBox>("divSecond")->value(), 60);
        QVERIFY(!control<QCheckBox>("chkStart")->isChecked());

        QTest::keyClick(window.get(), Qt::Key_PageUp, Qt::ControlModifier);
        QCOMPARE(window->currentSite(), window->siteAt(0));
        QCOMPARE(control<QSpinBox>("divSecond")->value(), 30);
        QVERIFY(control<QCheckBox>("chkStart")->isChecked());
        QCOMPARE(control<QLineEdit>("edtAddress")->text(), server.url("/a").toString());

        // A refresh marks its tab, for the eye and for a screen reader.
        control<QLineEdit>("edtBtnName")->setText(QStringLiteral("none"));
        control<QPushButton>("btnFresh")->click();
        QTRY_COMPARE_WITH_TIMEOUT(
            tabs->accessibleTabName(0), QStringLiteral("site a，刷新失败"), kLoad);
        QVERIFY(!tabs->tabIcon(0).isNull());
        QVERIFY(tabs->tabIcon(1).isNull());

        // Ctrl+W on a site that refreshes automatically asks first; "No" keeps it.
        QTest::keyClick(window.get(), Qt::Key_W, Qt::ControlModifier);
        QMessageBox* ask = nullptr;
        QTRY_VERIFY((ask = window->findChild<QMessageBox*>(QStringLiteral("closeSiteDialog"))));
        ask->button(QMessageBox::No)->click();
        QCOMPARE(window->siteCount(), 2);
        // The other one, not refreshing, goes without a question, and the bar with it.
        QTest::keyClick(window.get(), Qt::Key_PageDown, Qt::ControlModifier);
        QTest::keyClick(window.get(), Qt::Key_W, Qt::ControlModifier);
        QCOMPARE(window->siteCount(), 1);
        QVERIFY(!tabs->isVisible());
        QCOMPARE(window->currentSite(), window->siteAt(0));
        QCOMPARE(control<QSpinBox>("divSecond")->value(), 30);
        QVERIFY(!action("actCloseSite")->isEnabled());
        QTest::keyClick(window.get(), Qt::Key_W, Qt::ControlModifier);
        QCOMPARE(window->siteCount(), 1);
    }

    // Two sites with their own keys and periods click at their own rates, the hidden one as
    // punctually as the shown one, and showing one or the other moves no schedule.
    void sitesClickAtTheirOwnRatesShownOrNot()
    {
        const int aBefore = server.hits("/a-clicked"), bBefore = server.hits("/b-clicked");
        load(server.url("/a"), QStringLiteral("site a"));
        schedule(QStringLiteral("Update2"), 1);
        site::SiteSession* a = window->currentSite();
        site::SiteSession* b = addSite(server.url("/b"), QStringLiteral("site b"));
        schedule(QStringLiteral("refreshB"), 2);
        const auto started = std::chrono::steady_clock::now();

        // Switching back and forth changes neither timer.
        QTest::qWait(700);
        const int aLeft = a->timer()->remainingTime(), bLeft = b->timer()->remainingTime();
        for (int i = 0; i < 4; ++i)
            tabs->setCurrentIndex(i % 2);
        QVERIFY(a->timer()->remainingTime() <= aLeft);
        QVERIFY(b->timer()->remainingTime() <= bLeft);
        QCOMPARE(a->timer()->interval(), 1000u);
        QCOMPARE(b->timer()->interval(), 2000u);
        QVERIFY(a->automatic() && b->automatic());

        tabs->setCurrentIndex(1); // a is hidden now
        QCOMPARE(a->page()->lifecycleState(), QWebEnginePage::LifecycleState::Active);
        QTest::qWait(6300);
        const int aClicks = server.hits("/a-clicked") - aBefore;
        const int bClicks = server.hits("/b-clicked") - bBefore;
        QVERIFY2(aClicks >= 6 && aClicks <= 7, qPrintable(QString::number(aClicks)));
        QVERIFY2(bClicks >= 3 && bClicks <= 4, qPrintable(QString::number(bClicks)));
        // The hidden site's clicks came a second apart, not bunched or late.
        const auto arrivals = server.arrivals("/a-clicked");
        for (std::size_t i = arrivals.size() - std::size_t(aClicks) + 1; i < arrivals.size(); ++i) {
            if (arrivals[i - 1] < started)
                continue;
            const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(
                arrivals[i] - arrivals[i - 1]);
            QVERIFY2(
                gap.count() > 700 && gap.count() < 1300, qPrintable(QString::number(gap.count())));
        }
        QCOMPARE(int(a->history().size()), aClicks);
    }

    // Closing a site ends its clicks at once, after the question its schedule calls for.
    void closingASiteStopsItsClicks()
    {
        load(server.url("/a"), QStringLiteral("site a"));
        addSite(server.url("/b"), QStringLiteral("site b"));
        schedule(QStringLiteral("refreshB"), 1);
        QTRY_VERIFY_WITH_TIMEOUT(server.hits("/b-clicked") > 0, kLoad);
        action("actCloseSite")->trigger();
        QMessageBox* ask = nullptr;
        QTRY_VERIFY((ask = window->findChild<QMessageBox*>(QStringLiteral("closeSiteDialog"))));
        ask->button(QMessageBox::Yes)->click();
        QCOMPARE(window->siteCount(), 1);
        const int clicks = server.hits("/b-clicked");
        QTest::qWait(2500);
        QCOMPARE(server.hits("/b-clicked"), clicks);
    }

    // A site whose page is stuck in a script, then whose render process dies, does not hold up
    // the other's clicks. The two are on different hosts, so in different render processes.
    void aStuckOrCrashedSiteHoldsUpNoOther()
    {
        load(server.url("/a"), QStringLiteral("site a"));
        schedule(QStringLiteral("Update2"), 1);
        QUrl stuck = server.url("/stuck");
        stuck.setHost(QStringLiteral("localhost"));
        site::SiteSession* other = addSite(stuck, QStringLiteral("stuck"));
        schedule(QStringLiteral("Update2"), 1);
        other->page()->runJavaScript(QStringLiteral("setTimeout(function () { for (;;) {} }, 0)"));
        int before = server.hits("/a-clicked");
        QTest::qWait(4300);
        QVERIFY2(server.hits("/a-clicked") - before >= 4,
            qPrintable(QString::number(server.hits("/a-clicked") - before)));

        ::kill(pid_t(other->page()->renderProcessPid()), SIGKILL);
        before = server.hits("/a-clicked");
        QTest::qWait(3300);
        QVERIFY2(server.hits("/a-clicked") - before >= 3,
            qPrintable(QString::number(server.hits("/a-clicked") - before)));
    }

    // "使用单独的登录" gives the site cookies of its own: a login on the shared profile is not
    // seen there, and the site keeps its address, key and schedule.
    void aSiteWithItsOwnLoginDoesNotSeeTheOthersCookie()
    {
        load(server.url("/login"), QStringLiteral("logged in"));
        addSite(server.url("/whoami"), QStringLiteral("whoami"));
        schedule(QStringLiteral("someKey"), 40);
        const auto cookieOfLast = [this] {
            const auto log = server.log();
            for (auto it = log.rbegin(); it != log.rend(); ++it)
                if (it->path == "/whoami")
                    return it->cookie;
            return std::string();
        };
        QVERIFY(cookieOfLast().find("who=alice") != std::string::npos); // shared so far

        action("actSiteOptions")->trigger();
        QDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = window->findChild<QDialog*>(QStringLiteral("siteOptionsDialog"))));
        QVERIFY(dialog->windowTitle().endsWith(QStringLiteral("whoami")));
        auto* own = dialog->findChild<QCheckBox*>(QStringLiteral("chkOwnLogin"));
        QCOMPARE(own->text(), QStringLiteral("使用单独的登录"));
        QCOMPARE(own->accessibleName(), own->text());
        QVERIFY(!own->isChecked());
        own->setChecked(true);
        const int requests = server.hits("/whoami");
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();

        QTRY_VERIFY_WITH_TIMEOUT(server.hits("/whoami") > requests, kLoad);
        QCOMPARE(window->siteCount(), 2);
        QCOMPARE(window->currentSite(), window->siteAt(1));
        QVERIFY(!window->currentSite()->login().isEmpty());
        QCOMPARE(cookieOfLast(), std::string());
        QCOMPARE(control<QLineEdit>("edtBtnName")->text(), QStringLiteral("someKey"));
        QCOMPARE(control<QSpinBox>("divSecond")->value(), 40);
        QTRY_VERIFY_WITH_TIMEOUT(window->currentSite()->automatic(), kLoad);
        QVERIFY(control<QCheckBox>("chkStart")->isChecked());
    }

    // At the limit the menu entry is off and says why.
    void atMostTwentySites()
    {
        for (int i = 1; i < 20; ++i)
            action("actAddSite")->trigger();
        QCOMPARE(window->siteCount(), 20);
        QVERIFY(!action("actAddSite")->isEnabled());
        QVERIFY(action("actAddSite")->toolTip().contains(QStringLiteral("20")));
        QTest::keyClick(window.get(), Qt::Key_T, Qt::ControlModifier);
        QCOMPARE(window->siteCount(), 20);
        action("actCloseSite")->trigger();
        QVERIFY(action("actAddSite")->isEnabled());
    }
};

DRAVIK_GUI_TEST_MAIN(tst_Sites)
#include "tst_Sites.moc"
