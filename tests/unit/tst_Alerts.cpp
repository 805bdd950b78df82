// Messages to a group chat's robot or any JSON service, against a loopback server: the bodies
// each service documents, a try again after a server error, a site's messages in the order of
// what happened, robots that answer slowly, never or without end, the test message's answer in
// words, addresses that are refused, and the address never printed.

#include "desktop/Alerts.h"
#include "tests/support/TestServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <atomic>

using desktop::Alerts;
using Kind = desktop::Channel::Kind;

// Lets Kind be stored in the QVariant cells of the data tables, so that `QTest::addColumn<Kind>`
// and `QFETCH(Kind, …)` compile.
Q_DECLARE_METATYPE(Kind)

namespace {
/// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
qint64 statusKiB(const QByteArray& field)
{
    // Reads the whole file and takes the first token after "field:". For example, the line
    // "VmRSS:\t 12345 kB" trims to "12345 kB", and its first space-separated token gives 12345. It
    // returns -1 where the file cannot be opened (no /proc) or the field is absent.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

/// Sets a flag when it goes, so that the handlers of a server that hang stop before the server
/// is stopped (it waits for them), also when a test fails half way.
struct Release {
    // A reference to a flag the test owns. The flag is declared before the server, so it outlives
    // both the server and this object.
    std::atomic<bool>& flag;
    // Declared after the server in each test, so this destructor runs first. The handlers then see
    // the flag, leave their loops, and the server's own destructor is not left waiting on them.
    ~Release() { flag = true; }
};

/// Waits a fifth of a second, or less once `stopping`; false once stopping.
bool pause(const std::atomic<bool>& stopping, int ms = 200)
{
    // Sleeps in 10 ms steps, so a stop is noticed within about 10 ms. The default of 200 ms is at
    // most 20 steps. The false result lets chunk providers and handler loops end.
    for (int waited = 0; waited < ms && !stopping; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !stopping;
}

// A body that is not a JSON object gives an empty object, whose `value(...).toString()` is an
// empty string.
QJsonObject json(const std::string& body)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
}
}

// One loopback server is shared by every test function. Its handlers are registered once in
// initTestCase and read the fields below from server threads.
class tst_Alerts : public QObject {
    Q_OBJECT
    testing::TestServer server;
    // Guards both `bodies` and `answer`. The /hook handler holds it while it records a body and
    // copies the answer.
    std::mutex mutex;
    std::vector<std::string> bodies;
    // The number of coming /hook requests to answer with 500. These requests are not recorded, so
    // `bodies` holds only requests that got through. Tests that set it put it back to 0, because a
    // leftover count would fail later tests on the shared server.
    std::atomic<int> failFirst { 0 };
    // Tests that change it set it back to this value afterwards.
    std::string answer = "{\"errcode\":0}"; // what the robot says with its 200

    // Returns a copy, so that callers can iterate without holding the lock while server threads
    // keep appending.
    std::vector<std::string> received()
    {
        std::lock_guard lock(mutex);
        return bodies;
    }

private slots:
    void initTestCase()
    {
        // Failing tries return before the lock and are never recorded. A refusal configured
        // through `answer` still records the body, because the refusal is only in the reply.
        server.http().Post("/hook", [this](const httplib::Request& req, httplib::Response& res) {
            if (failFirst > 0) {
                --failFirst;
                res.status = 500;
                return;
            }
            std::lock_guard lock(mutex);
            bodies.push_back(req.body);
            res.set_content(answer, "application/json");
        });
        // Always answers 500 with an HTML body. The test-message table uses it to check that the
        // raw answer carries that body after the status.
        server.http().Post("/broken", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content("<html><body>Internal Server Error</body></html>", "text/html");
        });
        // A robot that says back what it was sent to: the address, key and all.
        server.http().Post(
            R"(/echo(/.*)?)", [this](const httplib::Request& req, httplib::Response& res) {
                // `req.target` holds the path and the query, so the echoed errmsg repeats the full
                // address with its key or token.
                const std::string url = "http://" + server.hostPort().toStdString() + req.target;
                // `req.path` excludes the query. The key-in-query row therefore gets 200, and the
                // token-in-path row gets 404, both with the same echoing body.
                res.status = req.path == "/echo" ? 200 : 404;
                res.set_content(QJsonDocument(QJsonObject { { "errcode", 40001 },
                                                  { "errmsg",
                                                      QString::fromStdString("invalid key: "
                                                          + req.target + " (" + url + ")") } })
                                    .toJson(QJsonDocument::Compact)
                                    .toStdString(),
                    "application/json");
            });
        // A relay on this computer that sends the message on elsewhere.
        server.http().Post("/away", [](const httplib::Request&, httplib::Response& res) {
            // A 307 keeps the POST. The Location points at plain http on another host, and the
            // test expects an undelivered signal rather than a follow.
            res.status = 307;
            res.set_header("Location", "http://192.0.2.1/hook");
        });
    }
    // Runs before each test function and each data row, so every count of `received()` starts at
    // zero.
    void init()
    {
        std::lock_guard lock(mutex);
        bodies.clear();
    }

    // The `path` column reads "kindField=value object.field". For example, "msg_type=text
    // content.text" means body["msg_type"] must be "text" and the text sits at
    // body["content"]["text"]. The Json row is not parsed this way: it is checked field by field.
    void eachServiceGetsItsBody_data()
    {
        QTest::addColumn<Kind>("format");
        QTest::addColumn<QString>("path"); // where the text is in the body
        QTest::newRow("企业微信") << Kind::WeCom << "msgtype=text text.content";
        QTest::newRow("钉钉") << Kind::DingTalk << "msgtype=text text.content";
        QTest::newRow("飞书") << Kind::Feishu << "msg_type=text content.text";
        QTest::newRow("JSON") << Kind::Json << "site reason";
    }
    void eachServiceGetsItsBody()
    {
        QFETCH(Kind, format);
        QFETCH(QString, path);
        Alerts alerts;
        // The settings hold the channels, an optional daily summary time, a heartbeat address, and
        // a number that the heartbeat test sets to 5. Here there is only one channel, and nothing
        // else is on.
        alerts.setSettings(
            { { desktop::Channel::to(format, server.url("/hook")) }, std::nullopt, QUrl(), 0 });
        // The fields, in order: site, outcome, reason, time and address. The Json branch below
        // checks each one under that name.
        alerts.send({ QStringLiteral("www.example.com"), QStringLiteral("刷新失败"),
            QStringLiteral("需要重新登录"), QStringLiteral("2026-12-13 08:30:00"),
            QStringLiteral("https://www.example.com/resume") });
        // QTRY_COMPARE spins the event loop, for up to five seconds by default, because send
        // returns before the request is made.
        QTRY_COMPARE(int(received().size()), 1);
        const QJsonObject body
            = QJsonDocument::fromJson(QByteArray::fromStdString(received().front())).object();
        const QStringList parts = path.split(QLatin1Char(' '));
        if (format == Kind::Json) {
            QCOMPARE(
                body.value(QStringLiteral("site")).toString(), QStringLiteral("www.example.com"));
            QCOMPARE(body.value(QStringLiteral("outcome")).toString(), QStringLiteral("刷新失败"));
            QCOMPARE(
                body.value(QStringLiteral("reason")).toString(), QStringLiteral("需要重新登录"));
            QCOMPARE(body.value(QStringLiteral("time")).toString(),
                QStringLiteral("2026-12-13 08:30:00"));
            QCOMPARE(body.value(QStringLiteral("address")).toString(),
                QStringLiteral("https://www.example.com/resume"));
            return;
        }
        // The text before the "=": "msgtype=text" gives "msgtype", and "msg_type=text" gives
        // "msg_type".
        const QString kind = parts[0].section(QLatin1Char('='), 0, 0);
        QCOMPARE(body.value(kind).toString(), QStringLiteral("text"));
        // "text.content" splits into the object "text" and the field "content". The text must name
        // both the site and the reason.
        const QString text = body.value(parts[1].section(QLatin1Char('.'), 0, 0))
                                 .toObject()
                                 .value(parts[1].section(QLatin1Char('.'), 1))
                                 .toString();
        QVERIFY2(text.contains(QStringLiteral("www.example.com"))
                && text.contains(QStringLiteral("需要重新登录")),
            qPrintable(text));
    }

    // A server error is tried again; one that never gets through is said, without the address.
    void triesAgainThenSaysSo()
    {
        Alerts alerts;
        // Three pauses allow up to four tries in all: the first try and one after each pause.
        alerts.setRetryPauses({ 50, 100, 200 });
        alerts.setSettings(
            { { desktop::Channel::to(Kind::Json, server.url("/hook")) }, std::nullopt, QUrl(), 0 });
        // The first try gets 500, and the retry after 50 ms goes through, so exactly one body is
        // recorded.
        failFirst = 1;
        alerts.send(
            { QStringLiteral("a"), QStringLiteral("刷新失败"), {}, QStringLiteral("t"), {} });
        QTRY_COMPARE(int(received().size()), 1);
        // Made after the first message got through, so the spy sees only the second.
        QSignalSpy undelivered(&alerts, &Alerts::undelivered);
        // More than the four tries: all of them fail, and 6 failures are left over until the reset
        // below.
        failFirst = 10;
        alerts.send(
            { QStringLiteral("b"), QStringLiteral("刷新失败"), {}, QStringLiteral("t"), {} });
        QVERIFY(undelivered.wait(5000));
        // Still 1, because the failed tries of "b" were never recorded.
        QCOMPARE(int(received().size()), 1);
        // The first argument of `undelivered` is the text shown to the user. It must not contain
        // the host and port.
        QVERIFY(!undelivered.at(0).at(0).toString().contains(server.hostPort()));
        failFirst = 0;
    }

    // The robots answer 200 with an error code of their own: that message did not get through.
    void aRobotsRefusalIsNoDelivery_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("delivered");
        QTest::newRow("WeCom, taken")
            << Kind::WeCom << QByteArray("{\"errcode\":0,\"errmsg\":\"ok\"}") << true;
        QTest::newRow("WeCom, refused")
            << Kind::WeCom << QByteArray("{\"errcode\":93000,\"errmsg\":\"x\"}") << false;
        QTest::newRow("DingTalk, keyword missing")
            << Kind::DingTalk
            << QByteArray("{\"errcode\":310000,\"errmsg\":\"keywords not in content\"}") << false;
        QTest::newRow("Feishu, refused")
            << Kind::Feishu << QByteArray("{\"code\":19024,\"msg\":\"x\"}") << false;
        QTest::newRow("Feishu, taken")
            << Kind::Feishu << QByteArray("{\"code\":0,\"msg\":\"success\"}") << true;
        QTest::newRow("not JSON") << Kind::WeCom << QByteArray("ok") << true;
    }
    void aRobotsRefusalIsNoDelivery()
    {
        QFETCH(Kind, kind);
        QFETCH(QByteArray, answer);
        QFETCH(bool, delivered);
        {
            std::lock_guard lock(mutex);
            // Written under the lock because the /hook handler reads it on a server thread.
            this->answer = answer.toStdString();
        }
        Alerts alerts;
        // Three 10 ms pauses let all four tries of a refused message land well inside the 300 ms
        // wait that follows.
        alerts.setRetryPauses({ 10, 10, 10 });
        alerts.setSettings(
            { { desktop::Channel::to(kind, server.url("/hook")) }, std::nullopt, QUrl(), 0 });
        QSignalSpy undelivered(&alerts, &Alerts::undelivered);
        alerts.send(
            { QStringLiteral("a"), QStringLiteral("刷新失败"), {}, QStringLiteral("t"), {} });
        QTRY_VERIFY(!received().empty());
        QTest::qWait(300);
        // Rows that are taken expect no signal. Refused rows expect one.
        QCOMPARE(undelivered.isEmpty(), delivered);
        // A refusal is recorded on every try, so a refused message shows 4 bodies: one try plus
        // three retries. The "not JSON" row counts a 200 whose body cannot be read as taken.
        QCOMPARE(int(received().size()), delivered ? 1 : 4); // and tried again
        std::lock_guard lock(mutex);
        this->answer = "{\"errcode\":0}";
    }

    // A relay on this computer does not pass the message on to another in plain http.
    void aRedirectAwayIsNotFollowed()
    {
        Alerts alerts;
        // No pauses means a single try with no retries.
        alerts.setRetryPauses({});
        alerts.setSettings(
            { { desktop::Channel::to(Kind::Json, server.url("/away")) }, std::nullopt, QUrl(), 0 });
        QSignalSpy undelivered(&alerts, &Alerts::undelivered);
        alerts.send(
            { QStringLiteral("a"), QStringLiteral("刷新失败"), {}, QStringLiteral("t"), {} });
        QVERIFY(undelivered.wait(10000));
    }

    // The summary goes out once a day, also when its timer comes a little early.
    void theSummaryGoesOutOnce()
    {
        Alerts alerts;
        int asked = 0;
        // Counts calls of the summary text, to show that the text was built only once.
        alerts.setSummary([&] {
            ++asked;
            return QStringLiteral("今天：成功 1 次，失败 0 次");
        });
        // Two seconds from now, as a time of day.
        const QTime at = QTime::currentTime().addSecs(2);
        alerts.setSettings(
            { { desktop::Channel::to(Kind::WeCom, server.url("/hook")) }, at, QUrl(), 0 });
        QTRY_COMPARE_WITH_TIMEOUT(int(received().size()), 1, 10000);
        // Waits three more seconds, long enough to catch a second send if the timer came early and
        // was set again for the same day.
        QTest::qWait(3000);
        QCOMPARE(asked, 1);
        QCOMPARE(int(received().size()), 1);
        const QJsonObject body
            = QJsonDocument::fromJson(QByteArray::fromStdString(received().front())).object();
        QVERIFY(body.value(QStringLiteral("text"))
                    .toObject()
                    .value(QStringLiteral("content"))
                    .toString()
                    .contains(QStringLiteral("今天")));
    }

    // A failure that had to be tried again arrives before the recovery that came meanwhile;
    // another site's message does not wait for them.
    void aSitesMessagesArriveInOrder()
    {
        Alerts alerts;
        // A one-second pause keeps the failed "a" waiting while the other two messages are sent.
        alerts.setRetryPauses({ 1000, 1000, 1000 });
        alerts.setSettings(
            { { desktop::Channel::to(Kind::Json, server.url("/hook")) }, std::nullopt, QUrl(), 0 });
        failFirst = 1;
        alerts.send({ QStringLiteral("a"), QStringLiteral("刷新失败"),
            QStringLiteral("需要重新登录"), QStringLiteral("08:00"), {} });
        // Once the handler has used up the failure, the first try of "a" has finished and failed.
        // Only then are the next messages queued.
        QTRY_COMPARE(failFirst.load(), 0); // its first try did not get through
        // The recovery of "a" waits behind the failure of "a" that is still being retried. The
        // message of "b" goes at once, so "b" is expected first.
        alerts.send(
            { QStringLiteral("a"), QStringLiteral("刷新已恢复"), {}, QStringLiteral("08:01"), {} });
        alerts.send(
            { QStringLiteral("b"), QStringLiteral("刷新失败"), {}, QStringLiteral("08:02"), {} });
        QTRY_COMPARE_WITH_TIMEOUT(int(received().size()), 3, 10000);
        QStringList order;
        // Each body reduces to "site outcome time", to compare with the expected order.
        for (const std::string& body : received())
            order << json(body).value(QStringLiteral("site")).toString() + QLatin1Char(' ')
                    + json(body).value(QStringLiteral("outcome")).toString() + QLatin1Char(' ')
                    + json(body).value(QStringLiteral("time")).toString();
        QCOMPARE(order,
            QStringList({ QStringLiteral("b 刷新失败 08:02"), QStringLiteral("a 刷新失败 08:00"),
                QStringLiteral("a 刷新已恢复 08:01") }));
    }

    // A message given up lets the next of its site go, after it is said.
    void theNextGoesWhenOneIsGivenUp()
    {
        Alerts alerts;
        alerts.setRetryPauses({ 50, 50, 50 });
        alerts.setSettings(
            { { desktop::Channel::to(Kind::Json, server.url("/hook")) }, std::nullopt, QUrl(), 0 });
        std::vector<int> receivedWhenSaid;
        // Records how many bodies had arrived when the give-up was reported.
        connect(&alerts, &Alerts::undelivered, this,
            [&] { receivedWhenSaid.push_back(int(received().size())); });
        // Three pauses mean four tries, and all four get 500, so the first message is given up.
        failFirst = 4; // every try of the first
        alerts.send(
            { QStringLiteral("a"), QStringLiteral("刷新失败"), {}, QStringLiteral("1"), {} });
        alerts.send(
            { QStringLiteral("a"), QStringLiteral("刷新已恢复"), {}, QStringLiteral("2"), {} });
        QTRY_VERIFY(!received().empty());
        QTest::qWait(200);
        QCOMPARE(int(received().size()), 1);
        // 0 means the give-up was reported before the recovery reached the server.
        QCOMPARE(receivedWhenSaid, std::vector<int> { 0 });
        // The only body recorded is the recovery, so it was sent after the failure was given up.
        QCOMPARE(json(received()[0]).value(QStringLiteral("outcome")).toString(),
            QStringLiteral("刷新已恢复"));
        failFirst = 0;
    }

    // Robots that answer byte by byte, or not at all, hold up no other message: not another
    // site's, nor the test message, nor the heartbeat, though they hang on as many connections as
    // a network manager opens to one host.
    void aHangingRobotHoldsUpNothingElse()
    {
        std::atomic<bool> stopping { false };
        testing::TestServer robot;
        // Declared after `robot`, so on any exit the flag is set before the server's destructor
        // waits for the hanging handlers.
        Release release { stopping };
        std::mutex taken;
        std::vector<std::string> sites;
        std::atomic<int> asked { 0 };
        // Runs on the server's worker threads. `asked` counts entries before any answer, and
        // `sites` records only the messages that were answered.
        robot.http().Post("/hook", [&](const httplib::Request& req, httplib::Response& res) {
            ++asked;
            const std::string site
                = json(req.body).value(QStringLiteral("site")).toString().toStdString();
            // `rfind(prefix, 0) == 0` tests for a prefix. Each call pauses 200 ms and then writes
            // one space, up to offset 300: 300 × 0.2 s is about a minute unless `stopping` cuts it
            // short.
            if (site.rfind("slow", 0) == 0) { // a byte a fifth of a second
                res.set_chunked_content_provider(
                    "application/json", [&](size_t offset, httplib::DataSink& sink) {
                        return pause(stopping) && offset < 300 && sink.write(" ", 1);
                    });
                return;
            }
            if (site.rfind("silent", 0) == 0) { // nothing at all
                // 150 pauses of 200 ms hold the thread for up to 30 s, and then send no content at
                // all.
                for (int i = 0; i < 150 && pause(stopping); ++i) { }
                return;
            }
            std::lock_guard lock(taken);
            sites.push_back(site);
            res.set_content("{\"errcode\":0}", "application/json");
        });
        std::atomic<int> beats { 0 };
        // Counts heartbeat requests, so the test can see that the heartbeat got through beside the
        // hanging posts.
        robot.http().Get("/beat", [&](const httplib::Request&, httplib::Response& res) {
            ++beats;
            res.set_content("ok", "text/plain");
        });
        // Copies the sites under the lock, because handlers may still append.
        const auto got = [&] {
            std::lock_guard lock(taken);
            return sites;
        };

        Alerts alerts;
        alerts.setSettings(
            { { desktop::Channel::to(Kind::Json, robot.url("/hook")) }, std::nullopt, QUrl(), 0 });
        // Six: as many as the connections Qt opens to one host (the server has 8 threads).
        for (int i = 0; i < 3; ++i) {
            alerts.send(
                { QStringLiteral("slow%1").arg(i), QStringLiteral("刷新失败"), {}, {}, {} });
            alerts.send(
                { QStringLiteral("silent%1").arg(i), QStringLiteral("刷新失败"), {}, {}, {} });
        }
        // Six entries show that every hanging request reached a handler and holds a connection and
        // a server thread.
        QTRY_COMPARE(asked.load(), 6); // all under way, none answered
        // A different site, so it queues behind no other site's message. It is answered at once by
        // one of the two free threads.
        alerts.send({ QStringLiteral("quick"), QStringLiteral("刷新失败"), {}, {}, {} });
        std::optional<Alerts::Answer> test;
        // The callback receives an Answer with `ok`, `words` and `raw`.
        alerts.sendTest(alerts.settings().channels.front(),
            [&](const Alerts::Answer& answer) { test = answer; });
        // The heartbeat is switched on only now, while the six connections are held, so its GET
        // has to get through beside them.
        alerts.setSettings({ { desktop::Channel::to(Kind::Json, robot.url("/hook")) }, std::nullopt,
            robot.url("/beat"), 5 });
        QTRY_VERIFY_WITH_TIMEOUT(test.has_value(), 5000);
        QVERIFY2(test->ok, qPrintable(test->words));
        QTRY_VERIFY_WITH_TIMEOUT(beats > 0, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(
            std::find(got().begin(), got().end(), "quick") != got().end(), 5000);
    }

    // A try has one deadline for its whole answer: one that trickles in is judged on what came
    // by then (the robot took the message: it answered 200), one that never comes is no answer.
    void aTryHasOneDeadline()
    {
        std::atomic<bool> stopping { false };
        testing::TestServer robot;
        Release release { stopping };
        // The first byte is "{" and then a space every 200 ms. With a 1.5 s deadline, about 1500 /
        // 200 ≈ 7 bytes arrive: never a complete JSON body, but the status 200 is already in.
        robot.http().Post("/trickle", [&](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "application/json", [&](size_t offset, httplib::DataSink& sink) {
                    return pause(stopping) && offset < 300 && sink.write(offset ? " " : "{", 1);
                });
        });
        // Sends nothing for up to 30 s, and only then a valid reply, long after the deadline.
        robot.http().Post("/silent", [&](const httplib::Request&, httplib::Response& res) {
            for (int i = 0; i < 150 && pause(stopping); ++i) { }
            res.set_content("{\"errcode\":0}", "application/json");
        });

        Alerts alerts;
        // A deadline of 1500 ms. The expected words below state it as 1.5 seconds.
        alerts.setDeadline(1500);
        alerts.setRetryPauses({});
        QElapsedTimer clock;
        std::optional<Alerts::Answer> answer;
        alerts.setSettings({ { desktop::Channel::to(Kind::WeCom, robot.url("/trickle")) },
            std::nullopt, QUrl(), 0 });
        clock.start();
        alerts.sendTest(
            alerts.settings().channels.front(), [&](const Alerts::Answer& a) { answer = a; });
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 10000);
        // At least 1400 ms shows the answer waited for the deadline rather than stopping at the
        // first bytes. Under 5000 shows it did not wait for the trickle to end.
        QVERIFY2(clock.elapsed() >= 1400 && clock.elapsed() < 5000,
            qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(answer->ok, qPrintable(answer->words));
        // `raw` is the status line, then what arrived by the deadline.
        QVERIFY2(answer->raw.startsWith(QStringLiteral("HTTP 200\n{")), qPrintable(answer->raw));

        answer.reset();
        alerts.setSettings({ { desktop::Channel::to(Kind::WeCom, robot.url("/silent")) },
            std::nullopt, QUrl(), 0 });
        clock.start();
        alerts.sendTest(
            alerts.settings().channels.front(), [&](const Alerts::Answer& a) { answer = a; });
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 10000);
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!answer->ok);
        QCOMPARE(answer->words, QStringLiteral("1.5 秒内没有回应"));

        // A real message to the silent robot, with no retries, must also end in an undelivered
        // signal within the deadline and well inside 5 s.
        QSignalSpy undelivered(&alerts, &Alerts::undelivered);
        alerts.send(
            { QStringLiteral("a"), QStringLiteral("刷新失败"), {}, QStringLiteral("t"), {} });
        QVERIFY(undelivered.wait(5000));
    }

    // An answer without end is read up to 64 KiB and the rest left unread: the memory stays
    // small, and the answer is judged on its first bytes.
    void anEndlessAnswerIsCut_data()
    {
        // `start` is the first chunk of the reply. The rest is padding of "x".
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<QByteArray>("type"); // the test server packs JSON when it may
        QTest::addColumn<bool>("delivered");
        QTest::newRow("taken, then padding")
            << QByteArray("{\"errcode\":0,\"errmsg\":\"ok\",\"pad\":\"")
            << QByteArray("application/json") << true;
        QTest::newRow("refused, then padding")
            << QByteArray("{\"errcode\":93000,\"errmsg\":\"invalid webhook url\",\"pad\":\"")
            << QByteArray("application/octet-stream") << false;
        // The refusal at the top level follows a nested object holding another "code" and a "}"
        // inside a string. Reading the prefix must get past both.
        QTest::newRow("refused in a nested object")
            << QByteArray("{\"data\":{\"code\":7,\"list\":[1,{\"a\":\"}\"}]},\"code\":19024,"
                          "\"msg\":\"x\",\"pad\":\"")
            << QByteArray("application/json") << false;
        // With no start, the reply is padding alone, which counts as taken.
        QTest::newRow("not JSON") << QByteArray() << QByteArray("application/octet-stream") << true;
    }
    void anEndlessAnswerIsCut()
    {
        QFETCH(QByteArray, start);
        QFETCH(QByteArray, type);
        QFETCH(bool, delivered);
        // 256 << 20 = 268,435,456 bytes. At 64 KiB per call, that is at most 4096 calls.
        constexpr size_t kSent = 256 << 20; // what the robot would send: 256 MiB
        std::atomic<bool> stopping { false };
        testing::TestServer robot;
        Release release { stopping };
        std::atomic<size_t> sent { 0 };
        robot.http().Post("/hook", [&](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                type.toStdString(), [&, start](size_t offset, httplib::DataSink& sink) {
                    // Built once and shared by every call: 65,536 bytes of "x".
                    static const std::string padding(64 * 1024, 'x');
                    if (stopping || offset >= kSent)
                        return false;
                    // The first call writes the JSON start, if there is one. Every other call
                    // writes a block of padding, and the write's result stops the stream once the
                    // client is gone.
                    const bool wrote = offset == 0 && !start.isEmpty()
                        ? sink.write(start.constData(), size_t(start.size()))
                        : sink.write(padding.data(), padding.size());
                    // The offset before this write. It shows how far the client pulled the reply.
                    sent = offset;
                    return wrote;
                });
        });

        Alerts alerts;
        alerts.setRetryPauses({});
        alerts.setSettings(
            { { desktop::Channel::to(Kind::Json, robot.url("/hook")) }, std::nullopt, QUrl(), 0 });
        QSignalSpy undelivered(&alerts, &Alerts::undelivered);
        // The peak from here on (Linux: "5" resets VmHWM), and samples for where it cannot.
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        // Where /proc is missing, `peakReset` stays false and only the 5 ms samples count.
        const bool peakReset = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
        clear.close();
        // Without /proc this is -1, and so is every sample, so the difference is -1 - -1 = 0.
        const qint64 before = statusKiB("VmRSS");
        qint64 most = before;
        QTimer sampler;
        connect(
            &sampler, &QTimer::timeout, this, [&] { most = std::max(most, statusKiB("VmRSS")); });
        sampler.start(5);
        std::optional<Alerts::Answer> answer;
        alerts.sendTest(
            alerts.settings().channels.front(), [&](const Alerts::Answer& a) { answer = a; });
        // The test message first, then a real message against the same endless robot.
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 10000);
        alerts.send(
            { QStringLiteral("a"), QStringLiteral("刷新失败"), {}, QStringLiteral("t"), {} });
        // A taken message emits no signal, so a fixed wait gives it time to finish.
        if (delivered)
            QTest::qWait(500);
        else
            QVERIFY(undelivered.wait(10000));
        sampler.stop();
        if (peakReset)
            most = std::max(most, statusKiB("VmHWM"));
        // 48 × 1024 KiB is 48 MiB of growth allowed, well under the 256 MiB on offer.
        QVERIFY2(most - before < 48 * 1024,
            qPrintable(QStringLiteral("%1 KiB more at the most").arg(most - before)));
        // kSent / 4 is 64 MiB. The robot must not have been read anywhere near that far.
        QVERIFY2(sent < kSent / 4, qPrintable(QString::number(sent))); // not read to the end
        QCOMPARE(answer->ok, delivered);
        QCOMPARE(undelivered.isEmpty(), delivered);
        // The raw answer stays short and notes that it was cut at 64 KiB.
        QVERIFY2(answer->raw.size() < 600, qPrintable(answer->raw));
        QVERIFY2(answer->raw.contains(QStringLiteral("64 KiB")), qPrintable(answer->raw));
        if (!delivered)
            QVERIFY2(answer->words.startsWith(QStringLiteral("机器人拒绝了消息")),
                qPrintable(answer->words));
    }

    // The test message's answer in words, and the answer as it came beside it.
    void theTestSaysWhatCameOfIt_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("words");
        QTest::addColumn<QString>("raw");
        QTest::newRow("taken") << "/hook" << QByteArray("{\"errcode\":0,\"errmsg\":\"ok\"}") << true
                               << "发送成功"
                               << "HTTP 200\n{\"errcode\":0,\"errmsg\":\"ok\"}";
        QTest::newRow("refused")
            << "/hook" << QByteArray("{\"errcode\":93000,\"errmsg\":\"invalid webhook url\"}")
            << false << "机器人拒绝了消息：invalid webhook url（errcode 93000）"
            << "HTTP 200\n{\"errcode\":93000,\"errmsg\":\"invalid webhook url\"}";
        QTest::newRow("refused, Feishu") << "/hook"
                                         << QByteArray("{\"code\":19001,\"msg\":\"param invalid: "
                                                       "incoming webhook access token invalid\"}")
                                         << false
                                         << "机器人拒绝了消息：param invalid: incoming webhook "
                                            "access token invalid（code 19001）"
                                         << "HTTP 200\n{\"code\":19001,\"msg\":\"param invalid: "
                                            "incoming webhook access token invalid\"}";
        QTest::newRow("not found")
            << "/nowhere" << QByteArray() << false << "服务器回应 HTTP 404（找不到这个地址）"
            << "HTTP 404";
        QTest::newRow("server error")
            << "/broken" << QByteArray() << false << "服务器回应 HTTP 500（服务器内部出错）"
            << "HTTP 500\n<html><body>Internal Server Error</body></html>";
        // "closed" is replaced below by the port of a listener that has been shut. The raw answer
        // is empty because no status ever came.
        QTest::newRow("nobody listens") << "closed" << QByteArray() << false << "连接不上服务器"
                                        << "";
    }
    void theTestSaysWhatCameOfIt()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, answer);
        QFETCH(bool, ok);
        QFETCH(QString, words);
        QFETCH(QString, raw);
        // Rows with no answer of their own keep the default reply.
        if (!answer.isEmpty()) {
            std::lock_guard lock(mutex);
            this->answer = answer.toStdString();
        }
        QUrl address = server.url(path.toStdString());
        if (path == QLatin1String("closed")) {
            // The listener goes out of scope at the end of this block and closes, so the Alerts
            // object later finds the port refusing connections.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            address = QUrl(QStringLiteral("http://127.0.0.1:%1/hook").arg(closed.serverPort()));
        }
        Alerts alerts;
        alerts.setSettings(
            { { desktop::Channel::to(Kind::Json, address) }, std::nullopt, QUrl(), 0 });
        std::optional<Alerts::Answer> said;
        alerts.sendTest(
            alerts.settings().channels.front(), [&](const Alerts::Answer& a) { said = a; });
        QTRY_VERIFY_WITH_TIMEOUT(said.has_value(), 10000);
        // The answer is put back before the comparisons, because a failing QCOMPARE returns at
        // once and would leave it changed for later rows.
        std::lock_guard lock(mutex);
        this->answer = "{\"errcode\":0}";
        QCOMPARE(said->ok, ok);
        QCOMPARE(said->words, words);
        QCOMPARE(said->raw, raw);
    }

    // A test message with no usable address says why, at once.
    void aTestWithoutAnAddress()
    {
        Alerts alerts;
        // Plain http to a public host is refused, so sendTest calls back before it returns and no
        // wait is needed.
        alerts.setSettings({ { desktop::Channel::to(
                                 Kind::WeCom, QUrl(QStringLiteral("http://example.com/hook"))) },
            std::nullopt, QUrl(), 0 });
        std::optional<Alerts::Answer> said;
        alerts.sendTest(
            alerts.settings().channels.front(), [&](const Alerts::Answer& a) { said = a; });
        QVERIFY(said.has_value());
        QVERIFY(!said->ok);
        // The words are the channel's own problem text, which includes the text of
        // `addressProblem` for that address.
        QCOMPARE(said->words, alerts.settings().channels.front().problem());
        QVERIFY2(said->words.contains(
                     desktop::addressProblem(QUrl(QStringLiteral("http://example.com/hook")))),
            qPrintable(said->words));
    }

    // The address is a secret also when the robot says it back: not in the words, nor in the
    // answer shown, nor in what is said of an undelivered message, nor in any log line.
    void theAddressIsNeverSaid_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("secret");
        QTest::newRow("key in the query") << "/echo?key=693a91f6-7xxx-4bc4-97a0-0ec2sifa5aaa"
                                          << "693a91f6-7xxx-4bc4-97a0-0ec2sifa5aaa";
        QTest::newRow("token in the path")
            << "/echo/open-apis/bot/v2/hook/2f0f-b5d4-4dd9-a1b2-7e6f5a4b3c2d"
            << "2f0f-b5d4-4dd9-a1b2-7e6f5a4b3c2d";
    }
    void theAddressIsNeverSaid()
    {
        QFETCH(QString, path);
        QFETCH(QString, secret);
        // Static because the handler lambda captures nothing: it has to convert to the
        // `QtMessageHandler` function pointer, so it can reach only statics.
        static QStringList logged;
        logged.clear();
        // Every message is collected, passed on to the handler installed before, and that handler
        // is restored once the answers are in.
        static QtMessageHandler previous = nullptr;
        previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext& context, const QString& text) {
                logged << text;
                previous(type, context, text);
            });
        const QUrl address = server.url(path.toStdString());
        Alerts alerts;
        alerts.setRetryPauses({});
        alerts.setSettings(
            { { desktop::Channel::to(Kind::WeCom, address) }, std::nullopt, QUrl(), 0 });
        std::optional<Alerts::Answer> said;
        alerts.sendTest(
            alerts.settings().channels.front(), [&](const Alerts::Answer& a) { said = a; });
        // Made after sendTest, so it counts only the undelivered signal of the real message.
        QSignalSpy undelivered(&alerts, &Alerts::undelivered);
        alerts.send(
            { QStringLiteral("a"), QStringLiteral("刷新失败"), {}, QStringLiteral("t"), {} });
        QTRY_VERIFY_WITH_TIMEOUT(said.has_value(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(int(undelivered.count()), 1, 10000);
        qInstallMessageHandler(previous);
        QVERIFY(!said->ok);
        // The robot's own error text is kept in the raw answer, with the address taken out.
        QVERIFY2(said->raw.contains(QStringLiteral("invalid key")), qPrintable(said->raw));
        const QStringList told
            = QStringList { said->words, said->raw, undelivered.at(0).at(0).toString() } + logged;
        for (const QString& text : told) {
            // In any letter case, because an encoded or re-cased key would still give it away.
            QVERIFY2(!text.contains(secret, Qt::CaseInsensitive), qPrintable(text));
            QVERIFY2(!text.contains(address.toString()), qPrintable(text));
        }
    }

    void addressesThatAreRefused_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("allowed");
        // `addressProblem` returns an empty text when an address is allowed. https to any host is
        // allowed, and plain http only to this computer.
        QTest::newRow("https") << "https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=x" << true;
        QTest::newRow("http to this computer") << "http://127.0.0.1:8080/hook" << true;
        QTest::newRow("http to localhost") << "http://localhost/hook" << true;
        QTest::newRow("http to a public host") << "http://example.com/hook" << false;
        // Other schemes, text that is no address, and an empty address are all refused.
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("not an address") << "企业微信" << false;
        QTest::newRow("empty") << "" << false;
    }
    void addressesThatAreRefused()
    {
        QFETCH(QString, address);
        QFETCH(bool, allowed);
        QCOMPARE(desktop::addressProblem(QUrl(address)).isEmpty(), allowed);
    }
};

// `QTEST_GUILESS_MAIN` runs the tests under a QCoreApplication. The moc output is included here
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(tst_Alerts)
#include "tst_Alerts.moc"
