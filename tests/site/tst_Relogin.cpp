// Logging in again by itself, on a site with real logins and the desktop's real keyring (run
// through with_keyring.sh): taught once in the site's options, it types the name and password
// into the login form as a person would (a form of a script's own takes only that), goes back to
// the site's page and refreshes once, recorded as "重新登录"; the password is in no file and no
// output. A site that asks for a check code, or refuses the password, waits for the person after
// one attempt; the person logs in in the tab and the site carries on. Nothing is typed where the
// login page leads to another site, where the form is in a frame, or at an address that would
// send the password in clear.
#include "app/Program.h"
#include "browser/WebBrowser.h"
#include "browser/WebPage.h"
#include "site/KeepAlive.h"
#include "site/Relogin.h"
#include "site/SiteSession.h"
#include "site/Sites.h"
#include "tests/support/LoginSite.h"
#include "tests/support/TestMain.h"
#include "ui/fmMain.h"

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDirIterator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>

using Variant = testing::LoginSite::Variant;
Q_DECLARE_METATYPE(Variant)

namespace {
constexpr int kLoad = 20000;
const QString kUser = QStringLiteral("zhang.wei");
// Spaces, quotes and a character beyond ASCII: typed as a person would type them.
const QString kPassword = QStringLiteral("p@ss \"w0rd\" 简历");

QStringList said; // everything the program logged meanwhile
QtMessageHandler earlier = nullptr;
void keep(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    said << message;
    earlier(type, context, message);
}
}

class tst_Relogin : public QObject {
    Q_OBJECT

    std::unique_ptr<testing::LoginSite> site;
    std::unique_ptr<TfrmZWebBrowse> window;

    site::SiteSession* session() const { return window->currentSite(); }

    void load(const QUrl& url)
    {
        QSignalSpy loaded(session()->page(), &QWebEnginePage::loadFinished);
        window->WebBrowser1->Navigate(url.toString());
        QVERIFY(loaded.wait(kLoad));
    }
    bool shows(const QString& title) const { return session()->page()->title() == title; }
    // The person types into the field `selector` finds, in the site's tab.
    void typeInto(const QString& selector, const QString& text)
    {
        QVariant focused;
        session()->page()->runJavaScript(
            QStringLiteral("(function(){var e=document.querySelector('%1');e.focus();"
                           "return document.activeElement===e;})()")
                .arg(selector),
            [&](const QVariant& v) { focused = v; });
        QTRY_VERIFY_WITH_TIMEOUT(focused.isValid(), kLoad);
        QVERIFY(focused.toBool());
        // Keys for ASCII; a key with its text for the rest, as a keyboard of another
        // language gives it.
        QWidget* view = window->WebBrowser1->focusProxy();
        for (const QChar c : text) {
            if (c.unicode() < 0x80) {
                QTest::keyClicks(view, QString(c));
            } else {
                QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
                QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
                QCoreApplication::sendEvent(view, &press);
                QCoreApplication::sendEvent(view, &release);
            }
        }
        // In the field before anything else is pressed.
        const auto holds = [&] {
            QVariant value;
            session()->page()->runJavaScript(
                QStringLiteral("document.querySelector('%1').value").arg(selector),
                [&](const QVariant& v) { value = v; });
            for (int i = 0; i < 100 && !value.isValid(); ++i)
                QTest::qWait(20);
            return value.toString() == text;
        };
        QTRY_VERIFY_WITH_TIMEOUT(holds(), kLoad);
    }
    void personLogsIn()
    {
        load(site->url("/login?next=/resume"));
        typeInto(QStringLiteral("input[name=username]"), kUser);
        typeInto(QStringLiteral("input[type=password]"), kPassword);
        QTest::keyClick(window->WebBrowser1->focusProxy(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(shows(QStringLiteral("我的简历")), kLoad);
    }
    std::pair<bool, refresh::Notice> refreshOnce()
    {
        QSignalSpy finished(session(), &site::SiteSession::refreshFinished);
        window->findChild<QPushButton*>(QStringLiteral("btnFresh"))->click();
        if (!finished.wait(40000))
            qFatal("the refresh did not end");
        return { finished.at(0).at(1).toBool(), finished.at(0).at(2).value<refresh::Notice>() };
    }
    // Opens the site's options and fills in its login, as a person does, and presses OK.
    QDialog* fillIn(const QString& address, const QString& user, const QString& password)
    {
        window->findChild<QAction*>(QStringLiteral("actSiteOptions"))->trigger();
        QDialog* dialog = nullptr;
        const auto opened = [&] {
            dialog = window->findChild<QDialog*>(QStringLiteral("siteOptionsDialog"));
            return dialog
                && dialog->findChild<QCheckBox*>(QStringLiteral("chkRelogin"))->isEnabled();
        };
        for (int i = 0; i < 200 && !opened(); ++i)
            QTest::qWait(50);
        if (!dialog)
            qFatal("no options dialog");
        dialog->findChild<QCheckBox*>(QStringLiteral("chkRelogin"))->setChecked(true);
        dialog->findChild<QLineEdit*>(QStringLiteral("edtLoginAddress"))->setText(address);
        dialog->findChild<QLineEdit*>(QStringLiteral("edtLoginUser"))->setText(user);
        dialog->findChild<QLineEdit*>(QStringLiteral("edtLoginPassword"))->setText(password);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        return dialog;
    }
    // Teaches the site its login; the dialog closes once the keyring has the password.
    void teach(const QUrl& address)
    {
        fillIn(address.toString(), kUser, kPassword);
        QTRY_VERIFY_WITH_TIMEOUT(
            !window->findChild<QDialog*>(QStringLiteral("siteOptionsDialog")), kLoad);
        QVERIFY(session()->settings().relogin);
    }
    // The site ends every session; the site's page, opened again, shows its login form.
    void loggedOutByTheSite()
    {
        // Long after the person's own typing in the page.
        session()->keepAlive()->setQuiet(std::chrono::milliseconds(1));
        site->endAllSessions();
        load(site->url("/resume"));
        QVERIFY(shows(QStringLiteral("登录")));
    }
    // Every file of the program's own folders that holds the password.
    QStringList filesWithThePassword() const
    {
        QStringList found;
        for (const char* where :
            { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME" }) {
            QDirIterator it(qEnvironmentVariable(where), QDir::Files | QDir::Hidden,
                QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile file(it.next());
                if (file.open(QIODevice::ReadOnly) && (file.readAll().contains(kPassword.toUtf8())))
                    found << file.fileName();
            }
        }
        return found;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("DRAVIK_TEST_KEYRING"),
            "run through tests/support/with_keyring.sh");
        earlier = qInstallMessageHandler(keep);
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
        site.reset();
    }

    // Logged out by the site, the next refresh logs in by itself, goes back to the site's page
    // and clicks once; what the person sees in the history is one failure and one "重新登录".
    void theNextRefreshLogsInAgain_data()
    {
        QTest::addColumn<Variant>("variant");
        QTest::newRow("a plain form") << Variant::Plain;
        QTest::newRow("a form of a script's own") << Variant::ControlledForm;
    }
    void theNextRefreshLogsInAgain()
    {
        QFETCH(Variant, variant);
        site = std::make_unique<testing::LoginSite>(
            kUser.toStdString(), kPassword.toStdString(), variant);
        personLogsIn();
        QCOMPARE(refreshOnce().first, true);
        teach(site->url("/login?next=/resume"));
        loggedOutByTheSite();
        const int tried = site->loginsTried();
        const int refreshes = site->refreshes();
        QSignalSpy finished(session(), &site::SiteSession::refreshFinished);
        QSignalSpy waiting(session(), &site::SiteSession::waitingChanged);
        const auto [success, notice] = refreshOnce();
        QVERIFY(!success);
        QCOMPARE(notice, refresh::Notice::None);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 60000);
        QVERIFY(finished.at(1).at(1).toBool());
        QCOMPARE(finished.at(1).at(2).value<refresh::Notice>(), refresh::Notice::None);
        QCOMPARE(session()->history().at(0).reason, refresh::RunReason::Relogin);
        QCOMPARE(QString::fromStdU16String(std::u16string(refresh::startText(
                     session()->history().at(0).automatic, session()->history().at(0).reason))),
            QStringLiteral("重新登录"));
        QCOMPARE(site->loginsTried(), tried + 1);
        QCOMPARE(QString::fromStdString(site->lastPassword()), kPassword);
        if (variant == Variant::ControlledForm)
            QVERIFY(site->lastTyped());
        QCOMPARE(site->refreshes(), refreshes + 1);
        QVERIFY(shows(QStringLiteral("我的简历")));
        QCOMPARE(waiting.count(), 0);

        QVERIFY2(filesWithThePassword().isEmpty(), qPrintable(filesWithThePassword().join(", ")));
        for (const QString& line : said)
            QVERIFY2(!line.contains(kPassword), qPrintable(line));
    }

    // A check meant for a human, or a password the site refuses: one attempt, then the site
    // waits for the person, with the reason; the refreshes meanwhile try nothing more. The
    // person logs in in the tab, and the site carries on by itself.
    void aSiteThatWantsAPersonWaitsForOne_data()
    {
        QTest::addColumn<Variant>("variant");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a check code")
            << Variant::CheckCode << QStringLiteral("需要你来登录：验证码");
        QTest::newRow("a wrong password")
            << Variant::AlwaysWrong << QStringLiteral("自动登录没有成功：网站没有接受用户名或密码");
    }
    void aSiteThatWantsAPersonWaitsForOne()
    {
        QFETCH(Variant, variant);
        QFETCH(QString, reason);
        site = std::make_unique<testing::LoginSite>(kUser.toStdString(), kPassword.toStdString());
        personLogsIn();
        QCOMPARE(refreshOnce().first, true);
        teach(site->url("/login?next=/resume"));
        site->setVariant(variant);
        loggedOutByTheSite();
        QSignalSpy waiting(session(), &site::SiteSession::waitingChanged);
        const int tried = site->loginsTried();
        QCOMPARE(refreshOnce().first, false);
        QTRY_COMPARE_WITH_TIMEOUT(waiting.count(), 1, 60000);
        QCOMPARE(session()->waitingReason(), reason);
        QCOMPARE(site->loginsTried(), tried + 1);
        // The refreshes meanwhile try no more.
        load(site->url("/resume"));
        QCOMPARE(refreshOnce().first, false);
        QTest::qWait(3000);
        QCOMPARE(site->loginsTried(), tried + 1);
        QCOMPARE(waiting.count(), 1);

        // The person's turn.
        site->setVariant(Variant::Plain);
        personLogsIn();
        QTRY_COMPARE_WITH_TIMEOUT(waiting.count(), 2, kLoad);
        QVERIFY(!session()->waitingForLogin());
    }

    // Nothing typed where it is not safe: the login page sends the browser on to another site,
    // the form is in a frame of another site, the address would send the password in clear.
    void nothingIsTypedWhereItIsNotSafe_data()
    {
        QTest::addColumn<QString>("taught"); // the login address, on the site's server
        QTest::addColumn<QString>("why");
        QTest::newRow("redirected to another site")
            << QStringLiteral("/elsewhere") << QStringLiteral("登录网页转到了另一个网站");
        QTest::newRow("the form in a frame of another site")
            << QStringLiteral("/framed") << QStringLiteral("登录网页上没有找到登录表单");
    }
    void nothingIsTypedWhereItIsNotSafe()
    {
        QFETCH(QString, taught);
        QFETCH(QString, why);
        site = std::make_unique<testing::LoginSite>(kUser.toStdString(), kPassword.toStdString());
        // "localhost" is another site than 127.0.0.1 to the browser, and the same server here.
        const std::string other
            = site->url("/login?next=/resume")
                  .toString()
                  .replace(QStringLiteral("127.0.0.1"), QStringLiteral("localhost"))
                  .toStdString();
        site->server().http().Get("/elsewhere",
            [other](const httplib::Request&, httplib::Response& res) { res.set_redirect(other); });
        site->server().page("/framed",
            "<!DOCTYPE html><meta charset=utf-8><title>登录</title><iframe src=\"" + other
                + "\" width=600 height=400></iframe>");
        personLogsIn();
        QCOMPARE(refreshOnce().first, true);
        teach(site->url(taught.toStdString()));
        loggedOutByTheSite();
        QSignalSpy waiting(session(), &site::SiteSession::waitingChanged);
        const int tried = site->loginsTried();
        QCOMPARE(refreshOnce().first, false);
        QTRY_COMPARE_WITH_TIMEOUT(waiting.count(), 1, 60000);
        QVERIFY2(session()->waitingReason().contains(why), qPrintable(session()->waitingReason()));
        QTest::qWait(1000);
        QCOMPARE(site->loginsTried(), tried);
    }

    // Where a password may be typed at all, by its address alone.
    void onlyHttpsOrThisComputer_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("safe");
        QTest::newRow("https") << "https://www.example.com/login" << true;
        QTest::newRow("http to this computer") << "http://127.0.0.1:8080/login" << true;
        QTest::newRow("http to localhost") << "http://localhost/login" << true;
        QTest::newRow("http elsewhere") << "http://www.example.com/login" << false;
        QTest::newRow("http to a computer nearby") << "http://192.168.1.2/login" << false;
        QTest::newRow("ftp") << "ftp://www.example.com/" << false;
        QTest::newRow("a script") << "javascript:alert(1)" << false;
        QTest::newRow("a file") << "file:///etc/passwd" << false;
        QTest::newRow("no address") << "" << false;
    }
    void onlyHttpsOrThisComputer()
    {
        QFETCH(QString, address);
        QFETCH(bool, safe);
        QCOMPARE(site::Relogin::problemOf(QUrl(address)).isEmpty(), safe);
    }

    // The dialog refuses what cannot be used, saying why, and applies nothing.
    void theDialogRefusesWhatCannotBeUsed_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("problem");
        const QString ok = QStringLiteral("https://www.example.com/login");
        QTest::newRow("not http") << "ftp://www.example.com/"
                                  << "u"
                                  << "p" << QStringLiteral("登录网址要以 https:// 开头");
        QTest::newRow("no address") << ""
                                    << "u"
                                    << "p" << QStringLiteral("请填写登录网址");
        QTest::newRow("no name") << ok << " "
                                 << "p" << QStringLiteral("请填写用户名");
        QTest::newRow("no password") << ok << "u"
                                     << "" << QStringLiteral("请填写密码");
        QTest::newRow("a password over 1 KiB")
            << ok << "u" << QString(1025, QLatin1Char('x')) << QStringLiteral("密码太长");
    }
    void theDialogRefusesWhatCannotBeUsed()
    {
        QFETCH(QString, address);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, problem);
        QDialog* dialog = fillIn(address, user, password);
        QTest::qWait(300);
        QVERIFY(dialog->isVisible());
        auto* said = dialog->findChild<QLabel*>(QStringLiteral("loginProblem"));
        QVERIFY2(said->text().contains(problem), qPrintable(said->text()));
        QVERIFY(!session()->settings().relogin);
        dialog->reject();
    }
};

DRAVIK_GUI_TEST_MAIN(tst_Relogin)
#include "tst_Relogin.moc"
