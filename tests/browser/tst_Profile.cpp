// The login survives closing the program: cookies a site sets are kept on disk, privately.
#include "app/Program.h"
#include "browser/Profile.h"
#include "browser/WebBrowser.h"
#include "tests/support/TestMain.h"
#include "tests/support/TestServer.h"
#include "ui/fmMain.h"

#include <QFileInfo>
#include <QWebEnginePage>

class tst_Profile : public QObject {
    Q_OBJECT

    testing::TestServer server;

    void visit(TfrmZWebBrowse& window, const std::string& path, const QString& title)
    {
        window.WebBrowser1->Navigate(server.url(path).toString());
        QTRY_COMPARE_WITH_TIMEOUT(window.WebBrowser1->page()->title(), title, 20000);
    }

private slots:
    // A login kept in a cookie with an expiry, and one kept in a session cookie (the site's
    // login without "remember me"): both are there after a restart.
    void loginCookieSurvivesRestart_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("attributes");
        QTest::newRow("persistent cookie") << "dravik_session"
                                           << "; Max-Age=86400";
        QTest::newRow("session cookie") << "dravik_login"
                                        << "";
    }
    void loginCookieSurvivesRestart()
    {
        QFETCH(QString, name);
        QFETCH(QString, attributes);
        const std::string login = "/login-" + name.toStdString();
        const std::string account = "/account-" + name.toStdString();
        const std::string setCookie = (name + QStringLiteral("=logged-in") + attributes
            + QStringLiteral("; Path=/; HttpOnly"))
                                          .toStdString();
        server.http().Get(login, [setCookie](const httplib::Request&, httplib::Response& res) {
            res.set_header("Set-Cookie", setCookie);
            res.set_content("<title>in</title>", "text/html");
        });
        server.page(account, "<title>account</title>");

        {
            const auto window = app::makeWindow();
            window->show();
            visit(*window, login, QStringLiteral("in"));
        } // window, page and profile gone, as when the program exits
        // The profile's last write lands after the profile object is gone; a program started
        // afterwards finds it on disk. Here the next profile lives in the same process, so wait
        // for the write rather than race it.
        const auto cookieOnDisk = [&] {
            QFile cookies(browser::profileStoragePath() + QStringLiteral("/Cookies"));
            return cookies.open(QIODevice::ReadOnly) && cookies.readAll().contains(name.toUtf8());
        };
        QTRY_VERIFY_WITH_TIMEOUT(cookieOnDisk(), 10000);

        {
            const auto window = app::makeWindow();
            window->show();
            visit(*window, account, QStringLiteral("account"));
        }
        std::string cookie;
        for (const auto& request : server.log())
            if (request.path == account)
                cookie = request.cookie;
        QVERIFY2(QString::fromStdString(cookie).contains(name + QStringLiteral("=logged-in")),
            cookie.c_str());
    }

    void profileIsPrivateToTheUser()
    {
        const auto window = app::makeWindow();
        const QFileInfo dir(browser::profileStoragePath());
        QVERIFY(dir.isDir());
        QCOMPARE(dir.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther), 0);
        QVERIFY(dir.absoluteFilePath().startsWith(qEnvironmentVariable("XDG_DATA_HOME")));
    }
};

DRAVIK_GUI_TEST_MAIN(tst_Profile)
#include "tst_Profile.moc"
