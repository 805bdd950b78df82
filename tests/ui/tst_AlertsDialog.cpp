// The "通知到手机" dialog: the test message's answer in words with the answer as it came in a
// tooltip (never the address).
#include "tests/support/TestServer.h"
#include "ui/AlertsDialog.h"

#include <QLabel>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>

using desktop::Alerts;

class tst_AlertsDialog : public QObject {
    Q_OBJECT
    testing::TestServer server;

    static Alerts::Settings at(const QUrl& address)
    {
        return { address, Alerts::Format::WeCom, std::nullopt, QUrl(), 5 };
    }

private slots:
    void initTestCase()
    {
        const auto answer = [](const std::string& body, const char* type = "application/json") {
            return [body, type](const httplib::Request&, httplib::Response& res) {
                res.set_content(body, type);
            };
        };
        server.http().Post("/taken", answer("{\"errcode\":0,\"errmsg\":\"ok\"}"));
        server.http().Post(
            "/refused", answer("{\"errcode\":93000,\"errmsg\":\"invalid webhook url\"}"));
        server.http().Post("/markup", answer("<b>粗体</b><img src=x>", "text/html"));
        server.http().Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
            res.status = 400;
            res.set_content(
                "bad key in http://" + server.hostPort().toStdString() + req.target, "text/plain");
        });
    }

    void theTestsAnswerInWords_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("tip"); // a part of the tooltip
        QTest::newRow("taken")
            << "/taken"
            << "发送成功"
            << "HTTP 200\n{&quot;errcode&quot;:0,&quot;errmsg&quot;:&quot;ok&quot;}";
        QTest::newRow("not found") << "/nowhere"
                                   << "发送失败：服务器回应 HTTP 404（找不到这个地址）"
                                   << "HTTP 404";
        QTest::newRow("refused")
            << "/refused"
            << "发送失败：机器人拒绝了消息：invalid webhook url（errcode 93000）"
            << "invalid webhook url";
        QTest::newRow("markup, as text") << "/markup"
                                         << "发送成功"
                                         << "&lt;b&gt;粗体&lt;/b&gt;&lt;img src=x&gt;";
        QTest::newRow("nobody listens") << "closed"
                                        << "发送失败：连接不上服务器"
                                        << "";
    }
    void theTestsAnswerInWords()
    {
        QFETCH(QString, path);
        QFETCH(QString, shown);
        QFETCH(QString, tip);
        QUrl address = server.url(path.toStdString());
        if (path == QLatin1String("closed")) { // a port that was free a moment ago
            QTcpServer gone;
            QVERIFY(gone.listen(QHostAddress::LocalHost));
            address = QUrl(QStringLiteral("http://127.0.0.1:%1/hook").arg(gone.serverPort()));
        }
        ui::AlertsDialog dialog(at(address));
        dialog.show();
        auto* answer = dialog.findChild<QLabel*>(QStringLiteral("alertAnswer"));
        QTest::mouseClick(
            dialog.findChild<QPushButton*>(QStringLiteral("btnAlertTest")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(answer->text(), shown, 20000);
        QVERIFY2(answer->toolTip().contains(tip), qPrintable(answer->toolTip()));
        QCOMPARE(answer->toolTip().isEmpty(), tip.isEmpty());
        QVERIFY(!answer->toolTip().contains(address.toString()));
    }

    // The robot says the address back: neither the line nor its tooltip shows it.
    void theAddressStaysSecret()
    {
        const QString key = QStringLiteral("693a91f6-7xxx-4bc4-97a0-0ec2sifa5aaa");
        const QUrl address = server.url("/echo?key=" + key.toStdString());
        ui::AlertsDialog dialog(at(address));
        dialog.show();
        auto* answer = dialog.findChild<QLabel*>(QStringLiteral("alertAnswer"));
        QTest::mouseClick(
            dialog.findChild<QPushButton*>(QStringLiteral("btnAlertTest")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(answer->text().startsWith(QStringLiteral("发送失败")), 20000);
        QCOMPARE(answer->text(), QStringLiteral("发送失败：服务器回应 HTTP 400（请求的格式不对）"));
        QVERIFY2(
            answer->toolTip().contains(QStringLiteral("bad key")), qPrintable(answer->toolTip()));
        for (const QString& said :
            { answer->text(), answer->toolTip(), answer->accessibleDescription() })
            QVERIFY2(!said.contains(key), qPrintable(said));
    }
};

QTEST_MAIN(tst_AlertsDialog)
#include "tst_AlertsDialog.moc"
