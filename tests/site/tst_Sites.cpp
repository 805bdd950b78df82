// Several sites in one window: each refreshes on its own schedule, shown or not; the tabs and the
// controls show one at a time without touching any schedule; closing a site ends its clicks; a
// stuck or crashed site holds up no other; a site with a login of its own has its own cookies.
#include "app/Program.h"
#include "browser/WebBrowser.h"
#include "browser/WebPage.h"
#include "site/KeptSites.h"
#include "site/SiteSession.h"
#include "site/Sites.h"
#include "site/Timer.h"
#include "tests/support/TestMain.h"
#include "tests/support/TestServer.h"
#include "ui/fmMain.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTabBar>
#include <QTableWidget>
#include <QTime>
#include <QWebEnginePage>
#include <algorithm>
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
        server.page("/c", buttonPage("site c", "Update2", "/c-clicked"));
        server.page("/c-clicked", "ok");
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
        window = app::makeWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        tabs = control<QTabBar>("siteTabs");
    }
    void cleanup()
    {
        window.reset();
        // Nothing kept passes on to the next test.
        QFile::remove(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
            + QStringLiteral("/dravik-resume-refresher/resume.conf"));
    }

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
        QCOMPARE(window->currentSite(), window->sites()->at(0));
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
        QCOMPARE(window->sites()->count(), 2);
        // The other one, not refreshing, goes without a question, and the bar with it.
        QTest::keyClick(window.get(), Qt::Key_PageDown, Qt::ControlModifier);
        QTest::keyClick(window.get(), Qt::Key_W, Qt::ControlModifier);
        QCOMPARE(window->sites()->count(), 1);
        QVERIFY(!tabs->isVisible());
        QCOMPARE(window->currentSite(), window->sites()->at(0));
        QCOMPARE(control<QSpinBox>("divSecond")->value(), 30);
        QVERIFY(!action("actCloseSite")->isEnabled());
        QTest::keyClick(window.get(), Qt::Key_W, Qt::ControlModifier);
        QCOMPARE(window->sites()->count(), 1);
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
        QCOMPARE(window->sites()->count(), 1);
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
        QCOMPARE(own->text(), QStringLiteral("使用单独的登录(&L)"));
        QCOMPARE(own->accessibleName(), QStringLiteral("使用单独的登录"));
        QVERIFY(!own->isChecked());
        own->setChecked(true);
        const int requests = server.hits("/whoami");
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();

        QTRY_VERIFY_WITH_TIMEOUT(server.hits("/whoami") > requests, kLoad);
        QCOMPARE(window->sites()->count(), 2);
        QCOMPARE(window->currentSite(), window->sites()->at(1));
        QVERIFY(!window->currentSite()->login().isEmpty());
        QCOMPARE(cookieOfLast(), std::string());
        QCOMPARE(control<QLineEdit>("edtBtnName")->text(), QStringLiteral("someKey"));
        QCOMPARE(control<QSpinBox>("divSecond")->value(), 40);
        QTRY_VERIFY_WITH_TIMEOUT(window->currentSite()->automatic(), kLoad);
        QVERIFY(control<QCheckBox>("chkStart")->isChecked());
    }

    // The options dialog's login change keeps the site: its record, its mark, its report and
    // its place; turned off again, the second account's cookies go with the login.
    void aNewLoginKeepsTheSiteAndLeavesNothingBehind()
    {
        load(server.url("/a"), QStringLiteral("site a"));
        site::SiteSession* b = addSite(server.url("/b"), QStringLiteral("site b"));
        control<QLineEdit>("edtBtnName")->setText(QStringLiteral("refreshB"));
        for (int i = 1; i <= 2; ++i) {
            control<QPushButton>("btnFresh")->click();
            QTRY_COMPARE_WITH_TIMEOUT(int(b->history().size()), i, kLoad);
        }
        const QString report = window->statusPanelText(1);
        const QDir logins(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
            + QStringLiteral("/logins"));
        const auto folders
            = [&] { return logins.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(); };
        const auto before = folders(); // earlier tests' sites with their own login
        for (bool on : { true, false }) {
            action("actSiteOptions")->trigger();
            QDialog* dialog = nullptr;
            QTRY_VERIFY(
                (dialog = window->findChild<QDialog*>(QStringLiteral("siteOptionsDialog"))));
            dialog->findChild<QCheckBox*>(QStringLiteral("chkOwnLogin"))->setChecked(on);
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            QTRY_COMPARE_WITH_TIMEOUT(b->page()->title(), QStringLiteral("site b"), kLoad);
            QCOMPARE(window->currentSite(), b);
            QCOMPARE(window->sites()->at(1), b);
            QCOMPARE(b->login().isEmpty(), !on);
            QCOMPARE(int(b->history().size()), 2);
            QCOMPARE(window->statusPanelText(1), report);
            QVERIFY(!tabs->tabIcon(1).isNull());
            if (on) {
                QCOMPARE(folders(), before + 1);
                QVERIFY(logins.exists(b->login()));
            }
            QTRY_VERIFY(!window->findChild<QDialog*>(QStringLiteral("siteOptionsDialog")));
        }
        control<QPushButton>("btnFresh")->click(); // the new page is clicked
        QTRY_COMPARE_WITH_TIMEOUT(int(b->history().size()), 3, kLoad);
        QVERIFY(b->history().at(0).success);
        // The login no site uses goes at the next start (while the program runs, a download of
        // it may still be under way).
        window.reset();
        window = app::makeWindow();
        QCOMPARE(folders(), before);
    }

    // A refresh under way when the login changes ends first and is recorded; an answer of the
    // page that goes is not taken for the new page's.
    void aLoginChangeWaitsForTheRefreshUnderWay()
    {
        server.page("/slow-click", buttonPage("slow click", "Update2", "/a-clicked"));
        load(server.url("/slow-click"), QStringLiteral("slow click"));
        site::SiteSession* site = window->currentSite();
        // The page takes its time to answer the click.
        site->page()->runJavaScript(QStringLiteral(
            "document.getElementById('Update2').addEventListener('click', function () {"
            " var end = Date.now() + 1500; while (Date.now() < end) {} })"));
        auto* key = control<QLineEdit>("edtBtnName");
        key->setFocus();
        QTest::keyClick(key, Qt::Key_Return); // shows the element: an answer on its way
        control<QPushButton>("btnFresh")->click();
        QVERIFY(site->refreshPending());
        action("actSiteOptions")->trigger();
        QDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = window->findChild<QDialog*>(QStringLiteral("siteOptionsDialog"))));
        dialog->findChild<QCheckBox*>(QStringLiteral("chkOwnLogin"))->setChecked(true);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!site->login().isEmpty(), kLoad);
        QCOMPARE(int(site->history().size()), 1);
        QVERIFY(site->history().at(0).success);
        QVERIFY(window->statusPanelText(1).startsWith(QStringLiteral("简历刷新成功")));
        QTRY_COMPARE_WITH_TIMEOUT(site->page()->title(), QStringLiteral("slow click"), kLoad);
        QVERIFY2(key->toolTip().isEmpty(), qPrintable(key->toolTip()));
    }

    // A login named in the kept file stays at start, also when its site cannot be used now.
    void aKeptLoginStaysWithItsSiteLeftOut()
    {
        window.reset();
        const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QVERIFY(QDir().mkpath(data + QStringLiteral("/logins/keepme1")));
        QVERIFY(QDir().mkpath(data + QStringLiteral("/logins/gone1")));
        const QString conf = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
            + QStringLiteral("/dravik-resume-refresher/resume.conf");
        QDir().mkpath(QFileInfo(conf).absolutePath());
        QFile file(conf);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[General]\nversion=\"2\"\ncurrent=\"0\"\n\n[sites]\n"
                   "1\\address=\"http://127.0.0.1:9/\"\n1\\key=\"Update2\"\n"
                   "1\\seconds=\"60\"\n1\\automatic=\"false\"\n"
                   "2\\address=\"x\"\n2\\seconds=\"soon\"\n2\\login=\"keepme1\"\nsize=\"2\"\n");
        file.close();
        window = app::makeWindow();
        QCOMPARE(window->sites()->count(), 1);
        QVERIFY(QFileInfo::exists(data + QStringLiteral("/logins/keepme1")));
        QVERIFY(!QFileInfo::exists(data + QStringLiteral("/logins/gone1")));
        window.reset();
        QDir(data + QStringLiteral("/logins/keepme1")).removeRecursively();
    }

    // What the kept file says right after a site is closed or gets its own login, when a kill
    // or a power cut would keep it: the sites as they are now, never a list on its way there.
    void keptRightAfterClosingOrANewLogin()
    {
        action("actResume")->setChecked(true);
        load(server.url("/a"), QStringLiteral("site a"));
        addSite(server.url("/b"), QStringLiteral("site b"));
        const QString conf = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
            + QStringLiteral("/dravik-resume-refresher/resume.conf");
        const auto kept = [&] {
            QStringList sites;
            if (const auto state = site::KeptSites(conf).load())
                for (const auto& site : state->sites)
                    sites << QUrl(site.address).path() + (site.login.isEmpty() ? "" : "+login");
            return sites;
        };
        // Quiet for long enough that a write still waiting is done, and the next change is
        // written at once.
        QTest::qWait(2200);
        QCOMPARE(kept(), (QStringList { "/a", "/b" }));
        action("actCloseSite")->trigger(); // the shown one, with no schedule: no question
        QCOMPARE(window->sites()->count(), 1);
        QCOMPARE(kept(), QStringList { "/a" });

        addSite(server.url("/b"), QStringLiteral("site b"));
        QTest::qWait(2200);
        action("actSiteOptions")->trigger();
        QDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = window->findChild<QDialog*>(QStringLiteral("siteOptionsDialog"))));
        dialog->findChild<QCheckBox*>(QStringLiteral("chkOwnLogin"))->setChecked(true);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(kept(), (QStringList { "/a", "/b+login" }));
        action("actResume")->setChecked(false);
    }

    // The history window's choice of one site stays on that site while others close or move.
    void historyChoiceStaysWithItsSite()
    {
        for (const char* path : { "/a", "/b", "/c" }) {
            const QString title = QStringLiteral("site ") + QLatin1Char(path[1]);
            if (path[1] == 'a')
                load(server.url(path), title);
            else
                addSite(server.url(path), title);
            control<QLineEdit>("edtBtnName")->setText(QStringLiteral("none"));
            control<QPushButton>("btnFresh")->click();
            QTRY_COMPARE_WITH_TIMEOUT(int(window->currentSite()->history().size()), 1, kLoad);
        }
        window->showHistory();
        auto* choice = window->findChild<QComboBox*>(QStringLiteral("historySite"));
        auto* table = window->findChild<QTableWidget*>(QStringLiteral("historyTable"));
        const auto sitesShown = [&] {
            QStringList names;
            for (int row = 0; row < table->rowCount(); ++row)
                names << table->item(row, 5)->text();
            names.removeDuplicates();
            return names;
        };
        QCOMPARE(sitesShown().size(), 3); // all, newest first
        choice->setCurrentIndex(2);
        emit choice->activated(2);
        QCOMPARE(sitesShown(), QStringList { "site b" });
        tabs->moveTab(1, 2); // b to the end
        tabs->setCurrentIndex(0);
        action("actCloseSite")->trigger(); // a goes
        QCOMPARE(choice->currentText(), QStringLiteral("site b"));
        QCOMPARE(sitesShown(), QStringList { "site b" });
    }

    // An answer for one site never lands on another: the element check's tooltip, and the seconds
    // field shows what the site has, also after an emptied field loses the focus.
    void theControlsTellOnlyOfTheSiteShown()
    {
        load(server.url("/a"), QStringLiteral("site a"));
        addSite(server.url("/b"), QStringLiteral("site b"));
        tabs->setCurrentIndex(0);
        auto* key = control<QLineEdit>("edtBtnName");
        key->setText(QStringLiteral("noSuchButton"));
        key->setFocus();
        QTest::keyClick(key, Qt::Key_Return);
        tabs->setCurrentIndex(1); // before the page answers
        QTest::qWait(1000);
        QCOMPARE(key->text(), QStringLiteral("Update2"));
        QVERIFY2(key->toolTip().isEmpty(), qPrintable(key->toolTip()));

        auto* seconds = control<QSpinBox>("divSecond");
        window->activateWindow();
        seconds->setFocus();
        seconds->selectAll();
        QTest::keyClick(seconds, Qt::Key_Delete);
        key->setFocus();
        QTRY_VERIFY(!seconds->hasFocus());
        QCOMPARE(window->currentSite()->seconds(), 0);
        QCOMPARE(seconds->value(), 0);
    }

    // The "定时" rules in the site's options: with a spread of 50 % around 2 s, the clicks come
    // between 1 and 3 s apart, and not all alike.
    void aSpreadPeriodVaries()
    {
        load(server.url("/a"), QStringLiteral("site a"));
        site::SiteSession* a = window->currentSite();
        action("actSiteOptions")->trigger();
        QDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = window->findChild<QDialog*>(QStringLiteral("siteOptionsDialog"))));
        dialog->findChild<QSpinBox*>(QStringLiteral("spinSpread"))->setValue(50);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(a->rules().spreadPercent, 50);
        const std::size_t before = server.arrivals("/a-clicked").size();
        schedule(QStringLiteral("Update2"), 2);
        QTRY_VERIFY_WITH_TIMEOUT(server.arrivals("/a-clicked").size() >= before + 21, 80000);
        const auto arrivals = server.arrivals("/a-clicked");
        std::vector<qint64> gaps;
        for (std::size_t i = before + 1; i < before + 21; ++i)
            gaps.push_back(
                std::chrono::duration_cast<std::chrono::milliseconds>(arrivals[i] - arrivals[i - 1])
                    .count());
        const auto [low, high] = std::minmax_element(gaps.begin(), gaps.end());
        QVERIFY2(*low >= 900 && *high <= 3200,
            qPrintable(QStringLiteral("%1 to %2 ms").arg(*low).arg(*high)));
        QVERIFY2(
            *high - *low > 200, qPrintable(QStringLiteral("%1 to %2 ms").arg(*low).arg(*high)));
        QVERIFY(a->history().at(0).automatic);
    }

    // Outside the hours set, the schedule clicks nothing, and says when it will.
    void outsideItsHoursNoClick()
    {
        load(server.url("/a"), QStringLiteral("site a"));
        site::SiteSession* a = window->currentSite();
        refresh::ScheduleRules rules;
        rules.limitHours = true;
        const QTime in2h = QTime::currentTime().addSecs(2 * 3600);
        rules.fromMinute = in2h.hour() * 60 + in2h.minute();
        rules.toMinute = (rules.fromMinute + 60) % (24 * 60);
        a->setRules(rules);
        const int before = server.hits("/a-clicked");
        schedule(QStringLiteral("Update2"), 1);
        QTest::qWait(3000);
        QCOMPARE(server.hits("/a-clicked"), before);
        QVERIFY2(a->nextRefreshText().contains(in2h.toString(QStringLiteral("HH:mm"))),
            qPrintable(a->nextRefreshText()));
        // Without rules, today's schedule at once again.
        a->setRules({});
        QTRY_VERIFY_WITH_TIMEOUT(server.hits("/a-clicked") > before, 5000);
    }

    // Rules that cannot be used keep the dialog open and say why; nothing is applied until they
    // can, and then they are kept with the site.
    void badRulesKeepTheDialogOpen()
    {
        action("actResume")->setChecked(true);
        site::SiteSession* a = window->currentSite();
        action("actSiteOptions")->trigger();
        QDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = window->findChild<QDialog*>(QStringLiteral("siteOptionsDialog"))));
        auto* times = dialog->findChild<QLineEdit*>(QStringLiteral("edtTimes"));
        auto* problem = dialog->findChild<QLabel*>(QStringLiteral("scheduleProblem"));
        auto* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        QCOMPARE(times->accessibleName(), QStringLiteral("每天定时刷新"));
        times->setText(QStringLiteral("08:30 25:00"));
        dialog->findChild<QSpinBox*>(QStringLiteral("spinCap"))->setValue(3);
        ok->click();
        QVERIFY(dialog->isVisible());
        QVERIFY2(problem->isVisible() && problem->text().contains(QStringLiteral("25:00")),
            qPrintable(problem->text()));
        QCOMPARE(a->rules(), refresh::ScheduleRules {});
        times->setText(QStringLiteral("12:00，08:30"));
        ok->click();
        QTRY_VERIFY(!window->findChild<QDialog*>(QStringLiteral("siteOptionsDialog")));
        QCOMPARE(a->rules().dailyTimes, (std::vector<int> { 8 * 60 + 30, 12 * 60 }));
        QCOMPARE(a->rules().maxPerDay, 3);
        const QString conf = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
            + QStringLiteral("/dravik-resume-refresher/resume.conf");
        QTRY_VERIFY_WITH_TIMEOUT(site::KeptSites(conf).load()->sites[0].rules == a->rules(), 3000);
        action("actResume")->setChecked(false);
    }

    // At the limit the menu entry is off and says why.
    void atMostTwentySites()
    {
        for (int i = 1; i < 20; ++i)
            action("actAddSite")->trigger();
        QCOMPARE(window->sites()->count(), 20);
        QVERIFY(!action("actAddSite")->isEnabled());
        QVERIFY(action("actAddSite")->toolTip().contains(QStringLiteral("20")));
        QTest::keyClick(window.get(), Qt::Key_T, Qt::ControlModifier);
        QCOMPARE(window->sites()->count(), 20);
        action("actCloseSite")->trigger();
        QVERIFY(action("actAddSite")->isEnabled());
    }
};

DRAVIK_GUI_TEST_MAIN(tst_Sites)
#include "tst_Sites.moc"
