// The program as real processes sharing one home folder: a second start hands over to the first,
// and SIGTERM or SIGHUP ends it the normal way, so that what the browser kept is written.
#include "desktop/Autostart.h"
#include "desktop/HistoryQueries.h"
#include "desktop/HistoryStore.h"
#include "desktop/SingleInstance.h"
#include "site/KeptSites.h"
#include "tests/support/TestServer.h"

#include "refresh/History.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTcpServer>

#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {
constexpr int kStart = 30000;

// A kept file of one site.
site::KeptSites::State oneSite(
    const QString& address, const QString& key, int seconds, bool automatic)
{
    site::SiteSettings site;
    site.address = address;
    site.key = key;
    site.seconds = seconds;
    site.automatic = automatic;
    return { { site }, 0 };
}

// A file system of 1 MiB mounted on `folder` and filled to the last byte, unmounted when done.
// Mounting needs root (CI runs as root); elsewhere `problem` says why there is none.
struct FullDisk {
    explicit FullDisk(const QString& folder)
        : path(QFile::encodeName(folder))
    {
        if (::mount("tmpfs", path.constData(), "tmpfs", 0, "size=1m,mode=0700") != 0) {
            problem = QStringLiteral("cannot mount a small file system: %1")
                          .arg(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        mounted = true;
        QFile fill(folder + QStringLiteral("/fill"));
        if (!fill.open(QIODevice::WriteOnly))
            return;
        const QByteArray block(4096, '\0');
        while (fill.write(block) == block.size() && fill.flush()) { }
    }
    ~FullDisk()
    {
        if (mounted)
            ::umount2(path.constData(), MNT_DETACH);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    QByteArray path;
    bool mounted = false;
    QString problem;
};

// A process of the user "nobody" that holds `name` in the abstract socket namespace and never
// answers; ended when done. Needs root, to become that user.
struct Stranger {
    explicit Stranger(const QByteArray& name)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path + 1, name.constData(), std::size_t(name.size()));
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::setgid(65534) != 0 || ::setuid(65534) != 0
                || ::bind(fd, reinterpret_cast<sockaddr*>(&address),
                       socklen_t(offsetof(sockaddr_un, sun_path) + 1 + std::size_t(name.size())))
                    != 0
                || ::listen(fd, 8) != 0)
                ::_exit(1);
            [[maybe_unused]] const ssize_t told = ::write(ready[1], "x", 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        holding = pid > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~Stranger()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    Stranger(const Stranger&) = delete;
    Stranger& operator=(const Stranger&) = delete;

    pid_t pid = -1;
    bool holding = false;
};

// A page whose button "Update2" posts to `<path>-click`.
std::string buttonPage(const std::string& name)
{
    return "<!DOCTYPE html><title>" + name + "</title><button id=\"Update2\" onclick=\"fetch('/"
        + name + "-click', {method: 'POST'})\">x</button>";
}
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
        process->setProcessChannelMode(QProcess::SeparateChannels);
        process->start(QStringLiteral(PROGRAM_HELPER), {});
        return process;
    }

    /// Waits until the process has printed a line that starts with `line`; `got` is that line.
    static bool said(
        QProcess& process, const QByteArray& line, int timeout = kStart, QByteArray* got = nullptr)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeout) {
            while (process.canReadLine()) {
                const QByteArray next = process.readLine().trimmed();
                if (next.startsWith(line)) {
                    if (got)
                        *got = next;
                    return true;
                }
            }
            if (process.state() == QProcess::NotRunning)
                return false;
            process.waitForReadyRead(200);
        }
        return false;
    }
    static QString confPath(const QTemporaryDir& home)
    {
        return home.filePath(QStringLiteral("config/dravik-resume-refresher/resume.conf"));
    }
    static void quit(QProcess& process)
    {
        process.terminate();
        QVERIFY(process.waitForFinished(kStart));
        QCOMPARE(process.exitCode(), 0);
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

    // The window went to the tray; the tray's "退出" ends the program.
    void quittingFromTheTrayEndsTheProgram()
    {
        QTemporaryDir home;
        auto process = start(home, { QStringLiteral("HELPER_TRAY_QUIT=1") });
        QVERIFY(said(*process, "in the tray"));
        QVERIFY2(process->waitForFinished(10000), "still running after the tray's 退出");
        QCOMPARE(process->exitCode(), 0);
    }

    // On a full disk no lock file can be written; a second start still finds the first and
    // brings it to the front, instead of running beside it on the same browser profile.
    void secondStartOnAFullDiskFindsTheFirst()
    {
        QTemporaryDir home;
        const FullDisk disk(home.path());
        if (!disk.mounted)
            QSKIP(qPrintable(disk.problem));
        QCOMPARE(QStorageInfo(home.path()).bytesAvailable(), 0);

        auto first = start(home, { QStringLiteral("HELPER_MINIMIZE=1") });
        QVERIFY(said(*first, "shown"));
        QVERIFY(!QFileInfo::exists(
            home.filePath(QStringLiteral("data/dravik-resume-refresher/instance.lock"))));

        auto second = start(home);
        QVERIFY(second->waitForFinished(kStart));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        const QByteArray told = second->readAllStandardError();
        QVERIFY2(told.contains("running already"), told.constData());
        QVERIFY(said(*first, "restored", 10000));
        QCOMPARE(first->state(), QProcess::Running);
        first->terminate();
        QVERIFY(first->waitForFinished(kStart));
    }

    // The name that guards a home is the whole computer's: another user who holds it neither
    // stops the program nor is asked to bring a window to the front.
    void aStrangerHoldingTheNameDoesNotStopAStart()
    {
        if (::geteuid() != 0)
            QSKIP("needs root, to hold the name as another user");
        QTemporaryDir home;
        const Stranger stranger(
            desktop::SingleInstance(home.filePath(QStringLiteral("data/dravik-resume-refresher")))
                .guardName()
                .toUtf8());
        QVERIFY(stranger.holding);
        auto process = start(home);
        QVERIFY(said(*process, "shown"));
        QCOMPARE(process->state(), QProcess::Running);
        quit(*process);
    }

    // A lock that cannot be made, or that no living program holds, never stops a start; where
    // the data folder is unusable, the window says what becomes of the login.
    void startsWhateverTheLockSays_data()
    {
        QTest::addColumn<QByteArray>("lock"); // the lock file's content; "-": the folder is a file
        QTest::addColumn<bool>("old"); // the lock file was last written long ago
        QTest::addColumn<QByteArray>("dialog");
        QTest::newRow("data folder is a file")
            << QByteArray("-") << false << QByteArray("storageProblemDialog");
        QTest::newRow("lock of another computer")
            << QByteArray("4242\ndravik-resume-refresher\nanother-computer.example\n") << false
            << QByteArray();
        QTest::newRow("lock broken long ago") << QByteArray("\x01garbage") << true << QByteArray();
    }
    void startsWhateverTheLockSays()
    {
        QFETCH(QByteArray, lock);
        QFETCH(bool, old);
        QFETCH(QByteArray, dialog);
        QTemporaryDir home;
        const QString folder = home.filePath(QStringLiteral("data/dravik-resume-refresher"));
        QVERIFY(QDir().mkpath(lock == "-" ? QFileInfo(folder).path() : folder));
        QFile file(lock == "-" ? folder : folder + QStringLiteral("/instance.lock"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(lock);
        file.flush();
        if (old)
            QVERIFY(file.setFileTime(
                QDateTime::currentDateTime().addDays(-3), QFileDevice::FileModificationTime));
        file.close();

        auto process = start(home);
        // The dialog opens as the window shows, just before the helper says so.
        if (!dialog.isEmpty())
            QVERIFY(said(*process, "dialog " + dialog));
        QVERIFY(said(*process, "shown"));
        QCOMPARE(process->state(), QProcess::Running);
        quit(*process);
    }

    // Qt's own words in the window (the page's context menu, the engine's dialogs) are Chinese.
    void qtsOwnWordsAreChinese()
    {
        QTemporaryDir home;
        auto process = start(home);
        QByteArray actions;
        QVERIFY(said(*process, "actions", kStart, &actions));
        QCOMPARE(QString::fromUtf8(actions), QStringLiteral("actions 后退|重新加载|保存页面"));
        quit(*process);
    }

    // A session login set two seconds before the signal is there at the next start.
    void terminationSignalKeepsTheLogin_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGQUIT") << int(SIGQUIT);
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

    // Asked to resume: killed outright, started again, it is back on the page with the fields and
    // the automatic refresh, whose first click comes one full period after the page loaded.
    void resumesWhereItWasKilled()
    {
        int clicks = 0;
        std::vector<std::chrono::steady_clock::time_point> at;
        server.page("/resume",
            "<!DOCTYPE html><title>resume</title><button id=\"Update2\" "
            "onclick=\"fetch('/resume-click', {method: 'POST'})\">x</button>");
        server.page("/resume-click", "ok");
        QTemporaryDir home;
        auto first = start(home,
            { QStringLiteral("HELPER_URL=") + server.url("/resume").toString(),
                QStringLiteral("HELPER_RESUME=1"), QStringLiteral("HELPER_SECONDS=3") });
        QVERIFY(said(*first, "loaded resume"));
        // The seconds are typed once the page is there; the file follows every change.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(confPath(home)), 10000);
        const auto kept = [&] {
            QFile conf(confPath(home));
            return conf.open(QIODevice::ReadOnly) && conf.readAll().contains("automatic=\"true\"");
        };
        QTRY_VERIFY_WITH_TIMEOUT(kept(), 10000);
        QCOMPARE(
            QFileInfo(confPath(home)).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
        ::kill(pid_t(first->processId()), SIGKILL);
        QVERIFY(first->waitForFinished(10000));
        clicks = server.hits("/resume-click");

        auto second = start(home);
        QVERIFY(said(*second, "loaded resume"));
        const auto loaded = std::chrono::steady_clock::now();
        QByteArray fields;
        QVERIFY(said(*second, "fields", 5000, &fields));
        QCOMPARE(fields, QByteArray("fields Update2 3 on"));
        QTRY_VERIFY_WITH_TIMEOUT(server.hits("/resume-click") > clicks, 10000);
        at = server.arrivals("/resume-click");
        const double after
            = std::chrono::duration<double>(at[std::size_t(clicks)] - loaded).count();
        qInfo("first click %.3f s after the kept page loaded", after);
        QVERIFY2(after > 2.5 && after < 4.5, qPrintable(QString::number(after)));
        quit(*second);
    }

    // Started at login before the network is up: the site answers only later. The program keeps
    // loading it again while automatic refresh is on, and refreshes once it is there.
    void resumeRecoversWhenTheSiteComesUpLate()
    {
        quint16 port = 0;
        {
            QTcpServer probe; // a port nobody listens on, for now
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            port = probe.serverPort();
        }
        const QString address = QStringLiteral("http://127.0.0.1:%1/late").arg(port);
        QTemporaryDir home;
        QVERIFY(site::KeptSites(confPath(home))
                    .save(oneSite(address, QStringLiteral("Update2"), 2, true)));
        auto process = start(home);
        QVERIFY(said(*process, "shown"));
        QTest::qWait(8000);

        httplib::Server late;
        std::atomic<int> pages = 0, clicks = 0;
        late.Get("/late", [&](const httplib::Request&, httplib::Response& res) {
            ++pages;
            res.set_content("<!DOCTYPE html><title>late</title><button id=\"Update2\" "
                            "onclick=\"fetch('/late-click', {method: 'POST'})\">x</button>",
                "text/html");
        });
        late.Post("/late-click", [&](const httplib::Request&, httplib::Response& res) {
            ++clicks;
            res.set_content("ok", "text/plain");
        });
        QVERIFY(late.bind_to_port("127.0.0.1", port));
        std::thread serving([&] { late.listen_after_bind(); });
        QElapsedTimer clock;
        clock.start();
        QTRY_VERIFY_WITH_TIMEOUT(clicks > 0, 30000);
        qInfo("the page loaded again and was clicked %lld ms after the site came up",
            clock.elapsed());
        // Once the page is there, it is not loaded again: refreshes click it.
        const int loads = pages;
        QTRY_VERIFY_WITH_TIMEOUT(clicks >= 3, 10000);
        QCOMPARE(int(pages), loads);
        late.stop();
        serving.join();
        quit(*process);
    }

    // Every kept site comes back with its page, key, seconds and box, the kept one shown; the
    // file is read as it was written, by this version or the one that kept one site, and sites
    // that cannot be used are left out with a word on stderr. Nothing is written back until
    // something changes, but for the ids that sites kept without one get.
    void keptSitesComeBack_data()
    {
        server.page("/k0", buttonPage("k0"));
        server.page("/k1", buttonPage("k1"));
        server.page("/k2", buttonPage("k2"));
        for (const char* path : { "/k0-click", "/k1-click", "/k2-click" })
            server.page(path, "ok");
        const auto url = [this](const char* path) { return server.url(path).toString().toUtf8(); };
        const auto entry
            = [&](int n, const char* path, int seconds, bool on, QByteArray more = {}) {
                  const QByteArray i = QByteArray::number(n);
                  return i + "\\address=\"" + url(path) + "\"\n" + i + "\\key=\"Update2\"\n" + i
                      + "\\seconds=\"" + QByteArray::number(seconds) + "\"\n" + i + "\\automatic=\""
                      + (on ? "true" : "false") + "\"\n" + more;
              };
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("sites"); // what the program then says of its sites
        QTest::addColumn<QList<int>>("clicked"); // which pages get clicks
        QTest::addColumn<QByteArray>("said");
        QTest::newRow("version 1: one site")
            << "[General]\nversion=\"1\"\naddress=\"" + url("/k0")
                + "\"\nkey=\"Update2\"\nseconds=\"2\"\nautomatic=\"true\"\n"
            << QByteArray("sites Update2/2/on current 0") << QList<int> { 0 } << QByteArray();
        QTest::newRow("version 2: three sites, the middle one shown and not refreshing")
            << "[General]\nversion=\"2\"\ncurrent=\"1\"\n\n[sites]\n" + entry(1, "/k0", 2, true)
                + entry(2, "/k1", 3, false) + entry(3, "/k2", 2, true) + "size=\"3\"\n"
            << QByteArray("sites Update2/2/on Update2/3/off Update2/2/on current 1")
            << QList<int> { 0, 2 } << QByteArray();
        // The file shows its fourth site (index 3), the second of those that can be used.
        QTest::newRow("version 2: a broken site, an unknown field, a login outside its folder")
            << "[General]\nversion=\"2\"\ncurrent=\"3\"\ncolour=\"red\"\n\n[sites]\n"
                + entry(1, "/k0", 2, true) + "2\\address=\"x\"\n2\\seconds=\"soon\"\n"
                + entry(3, "/k1", 3, false, "3\\login=\"../../escape\"\n")
                + entry(4, "/k2", 2, true) + "size=\"4\"\n"
            << QByteArray("sites Update2/2/on Update2/2/on current 1") << QList<int> { 0, 2 }
            << QByteArray("2 site(s) cannot be used");
        QTest::newRow("version 2: two sites with one login, the second left out")
            << "[General]\nversion=\"2\"\ncurrent=\"0\"\n\n[sites]\n"
                + entry(1, "/k0", 2, true, "1\\login=\"same1\"\n")
                + entry(2, "/k2", 2, true, "2\\login=\"same1\"\n") + "size=\"2\"\n"
            << QByteArray("sites Update2/2/on current 0") << QList<int> { 0 }
            << QByteArray("1 site(s) cannot be used");
    }
    void keptSitesComeBack()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, sites);
        QFETCH(QList<int>, clicked);
        QFETCH(QByteArray, said);
        QTemporaryDir home;
        QDir().mkpath(QFileInfo(confPath(home)).absolutePath());
        {
            QFile conf(confPath(home));
            QVERIFY(conf.open(QIODevice::WriteOnly));
            conf.write(content);
        }
        int before[3];
        for (int i = 0; i < 3; ++i)
            before[i] = server.hits("/k" + std::to_string(i) + "-click");
        auto process = start(home);
        QByteArray line;
        // Each box is ticked once its page has loaded; the last line has them all.
        QElapsedTimer clock;
        clock.start();
        while (line != sites && clock.elapsed() < kStart)
            if (!this->said(*process, "sites", kStart - int(clock.elapsed()), &line))
                break;
        QCOMPARE(line, sites);
        QTest::qWait(4500);
        for (int i = 0; i < 3; ++i) {
            const int clicks = server.hits("/k" + std::to_string(i) + "-click") - before[i];
            QVERIFY2(clicked.contains(i) ? clicks >= 1 : clicks == 0,
                qPrintable(QStringLiteral("page %1: %2 clicks").arg(i).arg(clicks)));
        }
        quit(*process);
        const QByteArray err = process->readAllStandardError();
        QVERIFY2(err.contains(said), err.constData());
        QFile conf(confPath(home));
        QVERIFY(conf.open(QIODevice::ReadOnly));
        if (!said.isEmpty()) {
            QCOMPARE(conf.readAll(), content);
            return;
        }
        // Written back once, with the ids the sites got; all else as it was.
        QTemporaryDir original;
        const QString path = original.filePath(QStringLiteral("resume.conf"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        auto kept = site::KeptSites(path).load();
        const auto after = site::KeptSites(confPath(home)).load();
        QVERIFY(kept && after);
        QVERIFY(conf.readAll().contains("\\id="));
        QCOMPARE(kept->sites.size(), after->sites.size());
        for (std::size_t i = 0; i < kept->sites.size(); ++i)
            kept->sites[i].id = after->sites[i].id;
        QCOMPARE(*after, *kept);
    }

    // With "保存刷新记录" on, the refreshes are in the database, and still there after a restart;
    // a database that cannot be used is said once, and the refreshes go on.
    void theRecordLastsAcrossARestart_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a database") << QString();
        QTest::newRow("a corrupt file") << QStringLiteral("corrupt");
        QTest::newRow("a file made immutable") << QStringLiteral("immutable");
    }
    void theRecordLastsAcrossARestart()
    {
        QFETCH(QString, kind);
        // Said once, as for a corrupt file; the file is left as it was.
        const bool unusable = !kind.isEmpty();
        server.page("/r0", buttonPage("r0"));
        server.page("/r0-click", "ok");
        QTemporaryDir home;
        QDir().mkpath(QFileInfo(confPath(home)).absolutePath());
        {
            QFile conf(confPath(home));
            QVERIFY(conf.open(QIODevice::WriteOnly));
            conf.write("[General]\nversion=\"1\"\naddress=\""
                + server.url("/r0").toString().toUtf8()
                + "\"\nkey=\"Update2\"\nseconds=\"1\"\nautomatic=\"true\"\n");
            QFile options(
                home.filePath(QStringLiteral("config/dravik-resume-refresher/options.conf")));
            QVERIFY(options.open(QIODevice::WriteOnly));
            options.write("[General]\nrecord=true\n");
        }
        const QString database
            = home.filePath(QStringLiteral("data/dravik-resume-refresher/history.sqlite"));
        if (kind == QLatin1String("corrupt")) {
            QDir().mkpath(QFileInfo(database).absolutePath());
            QFile file(database);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(8192, 'x'));
        }
        QByteArray was;
        // chattr +i: not even root may write it. Undone at the end, or the folder stays.
        const auto immutable = [&](bool on) {
            return QProcess::execute(QStringLiteral("chattr"),
                       { on ? QStringLiteral("+i") : QStringLiteral("-i"), database })
                == 0;
        };
        const auto undo = qScopeGuard([&] {
            if (kind == QLatin1String("immutable"))
                immutable(false);
        });
        if (kind == QLatin1String("immutable")) {
            {
                desktop::HistoryStore store(database);
                QVERIFY(store.open());
                desktop::HistoryStore::Row row;
                row.utcMs = QDateTime::currentMSecsSinceEpoch();
                row.site = QStringLiteral("127.0.0.1");
                row.outcome = refresh::Outcome::Success;
                store.add(row);
                store.flush();
            }
            if (!immutable(true))
                QSKIP("chattr +i does not work on this file system");
            QFile file(database);
            QVERIFY(file.open(QIODevice::ReadOnly));
            was = file.readAll();
        } else if (kind == QLatin1String("corrupt")) {
            was = QByteArray(8192, 'x');
        }
        const auto rows = [&] {
            QList<qint64> ids;
            {
                QSqlDatabase db
                    = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
                db.setDatabaseName(database);
                if (db.open()) {
                    QSqlQuery query(db);
                    query.exec(
                        QStringLiteral("SELECT id, site, outcome FROM refreshes ORDER BY id"));
                    while (query.next())
                        if (query.value(1).toString() == QLatin1String("127.0.0.1")
                            && query.value(2).toString()
                                == desktop::historyQueries::outcomeCode(refresh::Outcome::Success))
                            ids << query.value(0).toLongLong();
                }
            }
            QSqlDatabase::removeDatabase(QStringLiteral("check"));
            return ids;
        };
        const int before = server.hits("/r0-click");
        QList<qint64> first;
        for (int run = 0; run < 2; ++run) {
            auto process = start(home);
            // The dialog may come before the window does.
            QVERIFY(said(*process, unusable && run == 0 ? "dialog recordUnusable" : "shown"));
            QTest::qWait(3500);
            quit(*process);
            if (unusable)
                continue;
            const QList<qint64> now = rows();
            QVERIFY2(now.size() >= 2, qPrintable(QString::number(now.size())));
            QVERIFY(now.mid(0, first.size()) == first); // what was there stays
            QVERIFY(now.size() > first.size());
            first = now;
        }
        QVERIFY(server.hits("/r0-click") - before >= 4); // the refreshes went on
        if (!unusable)
            QCOMPARE(QFile::permissions(database)
                    & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                QFile::Permissions());
        else {
            QFile file(database); // left as it was
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), was);
        }
    }

    // The computer sleeps over a daily time and wakes: nothing is clicked during the sleep, and
    // one refresh catches the time up after the wake. logind is played by dbusmock on a bus of
    // the test's own.
    void aDailyTimeSleptOverIsCaughtUpOnce()
    {
        QProcess bus;
        bus.start(QStringLiteral("dbus-daemon"),
            { QStringLiteral("--session"), QStringLiteral("--nofork"),
                QStringLiteral("--print-address=1") });
        QVERIFY(bus.waitForReadyRead(10000));
        const QString address = QString::fromUtf8(bus.readLine()).trimmed();
        QProcess logind;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address);
        logind.setProcessEnvironment(environment);
        logind.start(QStringLiteral("/usr/bin/python3"), // Debian's, which has dbusmock
            { QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"),
                QStringLiteral("logind") });
        QDBusConnection system = QDBusConnection::connectToBus(address, QStringLiteral("logind"));
        QTRY_VERIFY_WITH_TIMEOUT(
            system.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1")),
            10000);
        const auto prepareForSleep = [&](bool going) {
            QDBusInterface mock(QStringLiteral("org.freedesktop.login1"),
                QStringLiteral("/org/freedesktop/login1"),
                QStringLiteral("org.freedesktop.DBus.Mock"), system);
            const QDBusMessage reply = mock.call(QStringLiteral("EmitSignal"),
                QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                QStringLiteral("b"), QVariantList { going });
            QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
        };

        server.page("/sleep", buttonPage("sleep"));
        server.page("/sleep-click", "ok");
        // A time of the day at least 12 s ahead, at the start of its minute.
        const QDateTime due = [] {
            QDateTime t = QDateTime::currentDateTime().addSecs(72);
            return QDateTime(t.date(), QTime(t.time().hour(), t.time().minute()));
        }();
        QTemporaryDir home;
        QDir().mkpath(QFileInfo(confPath(home)).absolutePath());
        {
            QFile conf(confPath(home));
            QVERIFY(conf.open(QIODevice::WriteOnly));
            conf.write("[General]\nversion=\"2\"\ncurrent=\"0\"\n\n[sites]\n1\\address=\""
                + server.url("/sleep").toString().toUtf8()
                + "\"\n1\\key=\"Update2\"\n1\\seconds=\"0\"\n1\\automatic=\"true\"\n"
                  "1\\times=\""
                + due.toString(QStringLiteral("HH:mm")).toUtf8() + "\"\nsize=\"1\"\n");
        }
        auto process = start(home, { QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS=") + address });
        QByteArray line;
        QElapsedTimer clock;
        clock.start();
        while (line != "sites Update2/0/on current 0" && clock.elapsed() < kStart)
            if (!said(*process, "sites", kStart - int(clock.elapsed()), &line))
                break;
        QCOMPARE(line, QByteArray("sites Update2/0/on current 0"));

        QTest::qWait(int(QDateTime::currentDateTime().msecsTo(due)) - 4000);
        prepareForSleep(true);
        QTest::qWait(int(QDateTime::currentDateTime().msecsTo(due)) + 2000);
        const int during = server.hits("/sleep-click");
        prepareForSleep(false);
        QCOMPARE(during, 0);
        QTRY_COMPARE_WITH_TIMEOUT(server.hits("/sleep-click"), 1, 10000);
        QTest::qWait(4000);
        QCOMPARE(server.hits("/sleep-click"), 1);
        quit(*process);
        logind.kill();
        logind.waitForFinished();
        bus.kill();
        bus.waitForFinished();
    }

    // Not asked to resume: nothing is written, ever.
    void writesNothingUnlessAsked()
    {
        server.page("/plain", "<!DOCTYPE html><title>plain</title>x");
        QTemporaryDir home;
        auto process = start(home,
            { QStringLiteral("HELPER_URL=") + server.url("/plain").toString(),
                QStringLiteral("HELPER_SECONDS=5") });
        QVERIFY(said(*process, "loaded plain"));
        QTest::qWait(500);
        quit(*process);
        QVERIFY(!QFileInfo::exists(home.filePath(QStringLiteral("config"))));
    }

    // A kept file that cannot be used: the defaults, one line on stderr, and the file untouched.
    void unusableKeptFileIsLeftAlone_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("said");
        QTest::newRow("corrupt") << QByteArray("\x01\x02 garbage[[[\n=\n")
                                 << QByteArray("is not a settings file");
        QTest::newRow("newer version")
            << QByteArray("[General]\nversion=\"3\"\naddress=\"http://127.0.0.1:9/x\"\n")
            << QByteArray("newer version");
        QTest::newRow("unreadable (a folder)") << QByteArray() << QByteArray("cannot be read");
    }
    void unusableKeptFileIsLeftAlone()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, said);
        QTemporaryDir home;
        QDir().mkpath(QFileInfo(confPath(home)).absolutePath());
        if (content.isEmpty()) {
            QVERIFY(QDir().mkpath(confPath(home)));
        } else {
            QFile conf(confPath(home));
            QVERIFY(conf.open(QIODevice::WriteOnly));
            conf.write(content);
        }
        auto process = start(home);
        QByteArray fields;
        QVERIFY(this->said(*process, "fields", kStart, &fields));
        QCOMPARE(fields, QByteArray("fields Update2 60 off"));
        quit(*process);
        const QByteArray err = process->readAllStandardError();
        QVERIFY2(err.contains(said), err.constData());
        if (!content.isEmpty()) {
            QFile conf(confPath(home));
            QVERIFY(conf.open(QIODevice::ReadOnly));
            QCOMPARE(conf.readAll(), content);
        }
    }

    // What is kept comes back as it was, whatever it starts with; an address a page made huge
    // is cut to a sane length.
    void keptValuesComeBackAsTheyWere_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("address");
        QTest::newRow("plain") << "Update2"
                               << "http://example.com/";
        QTest::newRow("@ keys") << "@@x"
                                << "@Variant(x)";
        QTest::newRow("one @") << "@x"
                               << "@";
        QTest::newRow("quotes and escapes") << "a\"b\\c\nd"
                                            << "http://example.com/?q=\"1\"";
        QTest::newRow("Chinese and spaces") << " 刷新简历 "
                                            << "http://example.com/简历";
    }
    void keptValuesComeBackAsTheyWere()
    {
        QFETCH(QString, key);
        QFETCH(QString, address);
        QTemporaryDir folder;
        site::KeptSites kept(folder.filePath(QStringLiteral("resume.conf")));
        QVERIFY(kept.save(oneSite(address, key, 5, true)));
        const auto state = kept.load();
        QVERIFY(state);
        QCOMPARE(state->sites.size(), std::size_t(1));
        QCOMPARE(state->sites[0].key, key);
        QCOMPARE(state->sites[0].address, address);
        QCOMPARE(state->sites[0].seconds, 5);
        QVERIFY(state->sites[0].automatic);
    }
    void keptAddressIsCut()
    {
        QTemporaryDir folder;
        site::KeptSites kept(folder.filePath(QStringLiteral("resume.conf")));
        const QString huge = QStringLiteral("http://example.com/?") + QString(1500000, u'a');
        QVERIFY(kept.save(oneSite(huge, QStringLiteral("Update2"), 60, false)));
        QVERIFY(QFileInfo(kept.path()).size() < 20000);
        QCOMPARE(kept.load()->sites[0].address, huge.left(int(refresh::kMaxAddressLength)));
    }

    // Times written by hand as a Chinese input method types them are read, and kept again as
    // hours and minutes; a time out of range leaves its rule off.
    void handWrittenTimesAreKeptAsHoursAndMinutes_data()
    {
        QTest::addColumn<QByteArray>("hours");
        QTest::addColumn<QByteArray>("times");
        QTest::addColumn<QByteArray>("keptHours"); // empty: the rule is left off
        QTest::addColumn<QByteArray>("keptTimes");
        QTest::newRow("Chinese") << QByteArray("8点半-20点") << QByteArray("20点15分，8点、12点半")
                                 << QByteArray("08:30-20:00") << QByteArray("20:15 08:00 12:30");
        QTest::newRow("full-width")
            << QByteArray("０８：００～２０：００") << QByteArray("08：30；9:05")
            << QByteArray("08:00-20:00") << QByteArray("08:30 09:05");
        QTest::newRow("commas") << QByteArray("8:00-20:00") << QByteArray("08:30,12:00")
                                << QByteArray("08:00-20:00") << QByteArray("08:30 12:00");
        QTest::newRow("out of range")
            << QByteArray("8点-25点") << QByteArray("8:61") << QByteArray() << QByteArray();
    }
    void handWrittenTimesAreKeptAsHoursAndMinutes()
    {
        QFETCH(QByteArray, hours);
        QFETCH(QByteArray, times);
        QFETCH(QByteArray, keptHours);
        QFETCH(QByteArray, keptTimes);
        QTemporaryDir folder;
        site::KeptSites kept(folder.filePath(QStringLiteral("resume.conf")));
        {
            QFile conf(kept.path());
            QVERIFY(conf.open(QIODevice::WriteOnly));
            conf.write(
                "[General]\nversion=2\ncurrent=0\n\n[sites]\n1\\address=http://example.com/\n"
                "1\\key=Update2\n1\\seconds=60\n1\\automatic=false\n1\\hours="
                + hours + "\n1\\times=" + times + "\nsize=1\n");
        }
        const auto state = kept.load();
        QVERIFY(state);
        QVERIFY(kept.save(*state));
        QFile conf(kept.path());
        QVERIFY(conf.open(QIODevice::ReadOnly));
        const QByteArray written = conf.readAll();
        for (const auto& [name, value] :
            { std::pair { "hours", keptHours }, { "times", keptTimes } })
            if (value.isEmpty())
                QVERIFY2(!written.contains(QByteArray("1\\") + name + '='), written.constData());
            else
                QVERIFY2(written.contains(QByteArray("1\\") + name + "=\"" + value + '"'),
                    written.constData());
    }

    // A page that changes its address sixty times a second: the file follows, but only once a
    // second, and a change back to what is written already writes nothing.
    void keptStateIsWrittenOnlyWhenChangedAndNotTooOften()
    {
        QTemporaryDir folder;
        site::KeptSites kept(folder.filePath(QStringLiteral("resume.conf")));
        site::KeptStateWriter writer(kept);
        site::KeptSites::State state
            = oneSite(QStringLiteral("http://example.com/0"), QStringLiteral("Update2"), 60, true);
        writer.keep(state);
        QCOMPARE(writer.writes(), 1); // the first change is written at once
        QElapsedTimer clock;
        clock.start();
        int n = 0;
        while (clock.elapsed() < 2500) {
            state.sites[0].address = QStringLiteral("http://example.com/%1").arg(++n);
            writer.keep(state);
            QTest::qWait(16);
        }
        QVERIFY2(writer.writes() <= 4, qPrintable(QString::number(writer.writes())));
        QTest::qWait(1200);
        QCOMPARE(kept.load()->sites[0].address, state.sites[0].address); // the last is not lost
        const int writes = writer.writes();
        writer.keep(state);
        QTest::qWait(1200);
        QCOMPARE(writer.writes(), writes);
        state.sites[0].key = QStringLiteral("other");
        writer.keep(state);
        writer.flush();
        QCOMPARE(kept.load()->sites[0].key, QStringLiteral("other"));
    }

    void autostartEntryIsWrittenValidAndRemoved()
    {
        QTemporaryDir folder;
        desktop::Autostart autostart(folder.path());
        QVERIFY(!autostart.enabled());
        QVERIFY(autostart.setEnabled(true, QStringLiteral("/usr/bin/dravik-resume-refresher")));
        QVERIFY(autostart.enabled());
        QProcess validate;
        validate.start(QStringLiteral("desktop-file-validate"), { autostart.path() });
        QVERIFY(validate.waitForFinished(10000));
        QVERIFY2(validate.exitCode() == 0, validate.readAllStandardOutput().constData());
        QFile entry(autostart.path());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        QVERIFY(entry.readAll().contains("Exec=\"/usr/bin/dravik-resume-refresher\""));
        QVERIFY(autostart.setEnabled(false, {}));
        QVERIFY(!autostart.enabled());
    }
};

QTEST_GUILESS_MAIN(tst_Program)
#include "tst_Program.moc"
