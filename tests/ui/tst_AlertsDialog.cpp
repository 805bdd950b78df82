// The "通知到手机" dialog: the test message's answer in words with the answer as it came in a
// tooltip (never the address), a caption and an access key for every field and button, and a
// size that shows all its text on a small screen, also at 150 %.
#include "tests/support/TestServer.h"
#include "ui/AlertsDialog.h"
#include "ui/ChannelDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTcpServer>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

using desktop::Alerts;

namespace {
// "网址(&U)" -> "网址"
QString caption(QString text)
{
    return text.remove(QRegularExpression(QStringLiteral("\\(&.\\)$"))).remove(QLatin1Char('&'));
}

QChar accessKey(const QString& text)
{
    const qsizetype at = text.indexOf(QLatin1Char('&'));
    return at >= 0 && at + 1 < text.size() ? text.at(at + 1).toUpper() : QChar();
}
}

class tst_AlertsDialog : public QObject {
    Q_OBJECT
    testing::TestServer server;

    static Alerts::Settings at(const QUrl& address)
    {
        desktop::Channel channel = desktop::Channel::to(desktop::Channel::Kind::WeCom, address);
        channel.id = QStringLiteral("1");
        return { { channel }, std::nullopt, QUrl(), 5 };
    }

    /// The list of channels (-1), or a new channel of a kind.
    std::unique_ptr<QDialog> dialogOf(int kind)
    {
        if (kind < 0)
            return std::make_unique<ui::AlertsDialog>(at(server.url("/taken")));
        desktop::Channel channel;
        channel.kind = desktop::Channel::Kind(kind);
        return std::make_unique<ui::ChannelDialog>(channel);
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

    // The kind switched after a key was typed: a key of one service is not taken for another
    // service's key (it would be sent to that service), neither shown in its field nor kept.
    void aKeyTypedForOneKindIsNotAnothersKey_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        using Kind = desktop::Channel::Kind;
        QTest::newRow("Server酱 → PushPlus") << int(Kind::ServerChan) << int(Kind::PushPlus);
        QTest::newRow("Telegram → Bark") << int(Kind::Telegram) << int(Kind::Bark);
    }
    void aKeyTypedForOneKindIsNotAnothersKey()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        const QString key = QStringLiteral("123456789:AAtypedForTheFirstKind");
        desktop::Channel channel;
        channel.kind = desktop::Channel::Kind(from);
        ui::ChannelDialog dialog(channel);
        dialog.show();
        auto* typed = dialog.findChild<QLineEdit*>(QStringLiteral("channel_key"));
        QVERIFY(typed);
        typed->setFocus();
        QTest::keyClicks(typed, key);
        auto* kind = dialog.findChild<QComboBox*>(QStringLiteral("channelKind"));
        kind->setCurrentIndex(kind->findData(to));
        auto* shown = dialog.findChild<QLineEdit*>(QStringLiteral("channel_key"));
        QVERIFY(shown);
        QVERIFY2(shown->text().isEmpty(), "the key typed for the other kind is in the field");
        shown->setText(QStringLiteral("ownKeyOfTheSecondKind"));
        const std::optional<desktop::Channel> kept = dialog.channel();
        QVERIFY(kept);
        QVERIFY(!kept->fields.values().contains(key));
    }

    // A channel whose secrets the keyring has not given yet (locked or slow at the start),
    // switched to another kind with nothing typed: it must not go on waiting for the keyring's
    // secrets, which are the first kind's (a Telegram bot's token would go to Server酱 as its
    // SendKey once the keyring gives it, in this run or at the next start).
    void aChannelWaitingForTheKeyringSwitchedToAnotherKind_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        using Kind = desktop::Channel::Kind;
        QTest::newRow("Telegram → Server酱") << int(Kind::Telegram) << int(Kind::ServerChan);
        QTest::newRow("Bark → PushPlus") << int(Kind::Bark) << int(Kind::PushPlus);
        QTest::newRow("钉钉 → JSON") << int(Kind::DingTalk) << int(Kind::Json);
    }
    void aChannelWaitingForTheKeyringSwitchedToAnotherKind()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        desktop::Channel channel;
        channel.id = QStringLiteral("1");
        channel.kind = desktop::Channel::Kind(from);
        channel.fields.insert(QStringLiteral("chat"), QStringLiteral("4242"));
        channel.secretsAway = true;
        ui::ChannelDialog dialog(channel);
        dialog.show();
        auto* kind = dialog.findChild<QComboBox*>(QStringLiteral("channelKind"));
        kind->setCurrentIndex(kind->findData(to));
        const std::optional<desktop::Channel> kept = dialog.channel();
        QVERIFY2(!kept || !kept->secretsAway,
            "the channel of another kind still waits for the first kind's secrets");
    }

    // A channel removed and a new one added: the new one is not given the removed one's id. The
    // id is what a message still being tried for the removed channel is sent to, and what the
    // keyring keeps its secrets under; a new channel with that id would take the removed
    // channel's message (and its picture) to another service or chat.
    void aNewChannelDoesNotTakeARemovedOnesId()
    {
        Alerts::Settings settings = at(server.url("/taken"));
        desktop::Channel second;
        second.id = QStringLiteral("2");
        second.kind = desktop::Channel::Kind::Bark;
        second.fields.insert(QStringLiteral("key"), QStringLiteral("barkKeyOfTheRemovedOne"));
        settings.channels.push_back(second);
        ui::AlertsDialog dialog(settings);
        dialog.show();
        auto* list = dialog.findChild<QListWidget*>();
        list->setCurrentRow(1);
        dialog.findChild<QPushButton*>(QStringLiteral("btnChannelRemove"))->click();
        // The new channel's own dialog, filled in and accepted once it shows.
        QTimer::singleShot(0, &dialog, [] {
            auto* added = qobject_cast<ui::ChannelDialog*>(QApplication::activeModalWidget());
            QVERIFY(added);
            added->findChild<QLineEdit*>(QStringLiteral("channel_key"))
                ->setText(QStringLiteral("SCTnewKey123"));
            added->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        dialog.findChild<QPushButton*>(QStringLiteral("btnChannelAdd"))->click();
        const std::optional<Alerts::Settings> kept = dialog.settings();
        QVERIFY(kept);
        QCOMPARE(int(kept->channels.size()), 2);
        QVERIFY2(kept->channels.back().id != QStringLiteral("2"),
            "the new channel has the removed channel's id");
    }

    // Every field and button, of the list and of each kind's channel: its caption as its
    // accessible name, and an access key of its own in its label (the field's buddy label, or the
    // button's own text).
    void everyFieldHasItsCaptionAndAKey_data()
    {
        QTest::addColumn<int>("kind"); // -1: the list of channels
        QTest::newRow("通知到手机") << -1;
        for (int i = 0; i < desktop::Channel::kKinds; ++i)
            QTest::newRow(qPrintable(desktop::Channel::kindName(desktop::Channel::Kind(i)))) << i;
    }
    void everyFieldHasItsCaptionAndAKey()
    {
        QFETCH(int, kind);
        const std::unique_ptr<QDialog> dialog = dialogOf(kind);
        dialog->show();
        QList<QWidget*> fields;
        for (QWidget* field : dialog->findChildren<QWidget*>())
            if (field->isVisible()
                && (qobject_cast<QAbstractButton*>(field) || qobject_cast<QLineEdit*>(field)
                    || qobject_cast<QComboBox*>(field) || qobject_cast<QAbstractSpinBox*>(field)
                    || qobject_cast<QListWidget*>(field))
                && !qobject_cast<QAbstractSpinBox*>(field->parentWidget())
                && !qobject_cast<QComboBox*>(field->parentWidget()))
                fields << field;
        QVERIFY(fields.size() >= 4);
        QSet<QChar> keys;
        for (QWidget* field : fields) {
            QString label;
            if (auto* button = qobject_cast<QAbstractButton*>(field)) {
                label = button->text();
            } else {
                for (QLabel* l : dialog->findChildren<QLabel*>())
                    if (l->buddy() == field)
                        label = l->text();
            }
            const QString what = field->objectName() + QLatin1Char(' ') + label;
            QVERIFY2(!accessKey(label).isNull(), qPrintable(what));
            QVERIFY2(!keys.contains(accessKey(label)), qPrintable(what));
            keys << accessKey(label);
            QVERIFY2(!field->accessibleName().isEmpty(), qPrintable(what));
            QCOMPARE(field->accessibleName(), caption(label));
        }
    }

    // Opened, it shows all its text: every label and button at least as large as it asks, inside
    // the dialog, and the dialog inside a 1366×768 screen (in device pixels, so also at 150 %).
    void itOpensShowingAllItsText_data() { everyFieldHasItsCaptionAndAKey_data(); }
    void itOpensShowingAllItsText()
    {
        QFETCH(int, kind);
        const std::unique_ptr<QDialog> shownDialog = dialogOf(kind);
        QDialog& dialog = *shownDialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QSize device = dialog.frameGeometry().size() * dialog.devicePixelRatio();
        QVERIFY2(device.width() <= 1366 && device.height() <= 768 - 40,
            qPrintable(QStringLiteral("%1×%2").arg(device.width()).arg(device.height())));
        const QRect inside = dialog.rect();
        QList<QWidget*> shown;
        for (QLabel* label : dialog.findChildren<QLabel*>())
            if (label->isVisible() && !label->text().isEmpty())
                shown << label;
        for (QAbstractButton* button : dialog.findChildren<QAbstractButton*>())
            if (button->isVisible())
                shown << button;
        QVERIFY(shown.size() >= 4);
        for (QWidget* widget : shown) {
            const QRect at(widget->mapTo(&dialog, QPoint(0, 0)), widget->size());
            const QString what = widget->objectName() + QLatin1Char(' ')
                + widget->property("text").toString()
                + QStringLiteral(" at %1,%2 %3×%4")
                      .arg(at.x())
                      .arg(at.y())
                      .arg(at.width())
                      .arg(at.height());
            QVERIFY2(inside.contains(at), qPrintable(what));
            const QSize wanted = widget->minimumSizeHint();
            QVERIFY2(at.width() >= wanted.width(), qPrintable(what));
            const int height = widget->hasHeightForWidth() ? widget->heightForWidth(at.width())
                                                           : wanted.height();
            QVERIFY2(at.height() >= height, qPrintable(what));
        }
    }
};

QTEST_MAIN(tst_AlertsDialog)
#include "tst_AlertsDialog.moc"
