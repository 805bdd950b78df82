// The program as real processes sharing one home folder: a second start hands over to the first,
// and SIGTERM or SIGHUP ends it the normal way, so that what the browser kept is written.
#include "tests/support/TestServer.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

namespace {
constexpr int kStart = 30000;
}

class tst_Program : public QObject {
    Q_OBJECT

    testing::TestServer server;

    /// A program process whose data, cache and state folders are under `home`.
    std::unique_ptr<QProcess> start(const QTemporaryDir& home, const QStringList& env = {})
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* dir : { "DATA", "CACHE", "STATE", "CONFIG" })
            environment.insert(QStringLiteral("XDG_%1_HOME").arg(QLatin1String(dir)),
                home.filePath(QString::fromLatin1(dir).toLower()));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        for (const QString& pair : env)
            environment.insert(
                pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QStringLiteral(PROGRAM_HELPER), {});
        return process;
    }

    /// Waits until the process has printed `line`.
    static bool said(QProcess& process, const QByteArray& line, int timeout = kStart)
    {
        QByteArray out;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeout) {
            out += process.readAllStandardOutput();
            if (out.split('\n').contains(line))
                return true;
            if (process.state() == QProcess::NotRunning)
                return false;
            process.waitForReadyRead(200);
        }
        return false;
    }

private slots:
    void secondStartBringsTheFirstToTheFront()
    {
        QTemporaryDir home;
        auto first = start(home, { QStringLiteral("HELPER_MINIMIZE=1") });
        QVERIFY(said(*first, "shown"));

        auto second = start(home);
        QVERIFY(second->waitForFinished(kStart));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QVERIFY(said(*first, "restored", 10000));
        QCOMPARE(first->state(), QProcess::Running);

        // A first program killed outright leaves its lock behind; it does not block the next.
        ::kill(pid_t(first->processId()), SIGKILL);
        QVERIFY(first->waitForFinished(10000));
        auto third = start(home);
        QVERIFY(said(*third, "shown"));
        QCOMPARE(third->state(), QProcess::Running);
        third->terminate();
        QVERIFY(third->waitForFinished(kStart));
    }

    // A session login set two seconds before the signal is there at the next start.
    void terminationSignalKeepsTheLogin_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void terminationSignalKeepsTheLogin()
    {
        QFETCH(int, signal);
        const std::string name = "login" + std::to_string(signal);
        server.http().Get("/" + name, [name](const httplib::Request&, httplib::Response& res) {
            res.set_header("Set-Cookie", name + "=yes; Path=/");
            res.set_content("<title>in</title>", "text/html");
        });
        server.page("/account", "<title>account</title>");

        QTemporaryDir home;
        auto first
            = start(home, { QStringLiteral("HELPER_URL=") + server.url("/" + name).toString() });
        QVERIFY(said(*first, "loaded in"));
        QTest::qWait(2000);
        ::kill(pid_t(first->processId()), signal);
        QVERIFY(first->waitForFinished(kStart));
        QCOMPARE(first->exitStatus(), QProcess::NormalExit);
        QCOMPARE(first->exitCode(), 0);

        auto second
            = start(home, { QStringLiteral("HELPER_URL=") + server.url("/account").toString() });
        QVERIFY(said(*second, "loaded account"));
        second->terminate();
        QVERIFY(second->waitForFinished(kStart));
        std::string cookie;
        for (const auto& request : server.log())
            if (request.path == "/account")
                cookie = request.cookie;
        QVERIFY2(cookie.find(name + "=yes") != std::string::npos, cookie.c_str());
    }
};

QTEST_GUILESS_MAIN(tst_Program)
#include "tst_Program.moc"
