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
            res.set_content("{\"errcode\":0}", "application/json");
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
