// Messages to a group chat's robot or any JSON service, against a loopback server: the bodies
// each service documents, a try again after a server error, addresses that are refused, and the
// address never printed.
#include "desktop/Alerts.h"
#include "tests/support/TestServer.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <atomic>

using desktop::Alerts;

Q_DECLARE_METATYPE(Alerts::Format)

class tst_Alerts : public QObject {
    Q_OBJECT
    testing::TestServer server;
    std::mutex mutex;
    std::vector<std::string> bodies;
    std::atomic<int> failFirst { 0 };
    std::string answer = "{\"errcode\":0}"; // what the robot says with its 200

    std::vector<std::string> received()
    {
        std::lock_guard lock(mutex);
        return bodies;
    }

private slots:
    void initTestCase()
    {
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
        // A relay on this computer that sends the message on elsewhere.
        server.http().Post("/away", [](const httplib::Request&, httplib::Response& res) {
            res.status = 307;
            res.set_header("Location", "http://192.0.2.1/hook");
        });
    }
    void init()
    {
        std::lock_guard lock(mutex);
        bodies.clear();
    }

    void eachServiceGetsItsBody_data()
    {
        QTest::addColumn<Alerts::Format>("format");
        QTest::addColumn<QString>("path"); // where the text is in the body
        QTest::newRow("企业微信") << Alerts::Format::WeCom << "msgtype=text text.content";
        QTest::newRow("钉钉") << Alerts::Format::DingTalk << "msgtype=text text.content";
        QTest::newRow("飞书") << Alerts::Format::Feishu << "msg_type=text content.text";
        QTest::newRow("JSON") << Alerts::Format::Json << "site reason";
    }
    void eachServiceGetsItsBody()
    {
        QFETCH(Alerts::Format, format);
        QFETCH(QString, path);
        Alerts alerts;
        alerts.setSettings({ server.url("/hook"), format, std::nullopt, QUrl(), 0 });
        alerts.send({ QStringLiteral("www.example.com"), QStringLiteral("刷新失败"),
            QStringLiteral("需要重新登录"), QStringLiteral("2026-12-13 08:30:00"),
            QStringLiteral("https://www.example.com/resume") });
        QTRY_COMPARE(int(received().size()), 1);
        const QJsonObject body
            = QJsonDocument::fromJson(QByteArray::fromStdString(received().front())).object();
        const QStringList parts = path.split(QLatin1Char(' '));
        if (format == Alerts::Format::Json) {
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
        const QString kind = parts[0].section(QLatin1Char('='), 0, 0);
        QCOMPARE(body.value(kind).toString(), QStringLiteral("text"));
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
        alerts.setRetryPauses({ 50, 100, 200 });
        alerts.setSettings({ server.url("/hook"), Alerts::Format::Json, std::nullopt, QUrl(), 0 });
        failFirst = 1;
        alerts.send(
            { QStringLiteral("a"), QStringLiteral("刷新失败"), {}, QStringLiteral("t"), {} });
        QTRY_COMPARE(int(received().size()), 1);
        QSignalSpy undelivered(&alerts, &Alerts::undelivered);
        failFirst = 10;
        alerts.send(
            { QStringLiteral("b"), QStringLiteral("刷新失败"), {}, QStringLiteral("t"), {} });
        QVERIFY(undelivered.wait(5000));
        QCOMPARE(int(received().size()), 1);
        QVERIFY(!undelivered.at(0).at(0).toString().contains(server.hostPort()));
        failFirst = 0;
    }

    // The robots answer 200 with an error code of their own: that message did not get through.
    void aRobotsRefusalIsNoDelivery_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("delivered");
        QTest::newRow("WeCom, taken") << QByteArray("{\"errcode\":0,\"errmsg\":\"ok\"}") << true;
        QTest::newRow("WeCom, refused")
            << QByteArray("{\"errcode\":93000,\"errmsg\":\"x\"}") << false;
        QTest::newRow("DingTalk, keyword missing")
            << QByteArray("{\"errcode\":310000,\"errmsg\":\"keywords not in content\"}") << false;
        QTest::newRow("Feishu, refused") << QByteArray("{\"code\":19024,\"msg\":\"x\"}") << false;
        QTest::newRow("Feishu, taken") << QByteArray("{\"code\":0,\"msg\":\"success\"}") << true;
        QTest::newRow("not JSON") << QByteArray("ok") << true;
    }
    void aRobotsRefusalIsNoDelivery()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, delivered);
        {
            std::lock_guard lock(mutex);
            this->answer = answer.toStdString();
        }
        Alerts alerts;
        alerts.setRetryPauses({ 10, 10, 10 });
        alerts.setSettings({ server.url("/hook"), Alerts::Format::WeCom, std::nullopt, QUrl(), 0 });
        QSignalSpy undelivered(&alerts, &Alerts::undelivered);
        alerts.send(
            { QStringLiteral("a"), QStringLiteral("刷新失败"), {}, QStringLiteral("t"), {} });
        QTRY_VERIFY(!received().empty());
        QTest::qWait(300);
        QCOMPARE(undelivered.isEmpty(), delivered);
        QCOMPARE(int(received().size()), delivered ? 1 : 4); // and tried again
        std::lock_guard lock(mutex);
        this->answer = "{\"errcode\":0}";
    }

    // A relay on this computer does not pass the message on to another in plain http.
    void aRedirectAwayIsNotFollowed()
    {
        Alerts alerts;
        alerts.setRetryPauses({});
        alerts.setSettings({ server.url("/away"), Alerts::Format::Json, std::nullopt, QUrl(), 0 });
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
        alerts.setSummary([&] {
            ++asked;
            return QStringLiteral("今天：成功 1 次，失败 0 次");
        });
        const QTime at = QTime::currentTime().addSecs(2);
        alerts.setSettings({ server.url("/hook"), Alerts::Format::WeCom, at, QUrl(), 0 });
        QTRY_COMPARE_WITH_TIMEOUT(int(received().size()), 1, 10000);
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

    void addressesThatAreRefused_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https") << "https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=x" << true;
        QTest::newRow("http to this computer") << "http://127.0.0.1:8080/hook" << true;
        QTest::newRow("http to localhost") << "http://localhost/hook" << true;
        QTest::newRow("http to a public host") << "http://example.com/hook" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("not an address") << "企业微信" << false;
        QTest::newRow("empty") << "" << false;
    }
    void addressesThatAreRefused()
    {
        QFETCH(QString, address);
        QFETCH(bool, allowed);
        QCOMPARE(Alerts::problemOf(QUrl(address)).isEmpty(), allowed);
    }
};

QTEST_GUILESS_MAIN(tst_Alerts)
#include "tst_Alerts.moc"
