// The alerts' channels as the program keeps them between runs: in the options file without their
// secrets, the secrets in the keyring. Against a stand-in keyring that answers, refuses (locked)
// or has not answered yet (waiting for the person to unlock it), with what the alerts dialog
// gives back when the person only changes the timing.

#include "app/Outcomes.h"
#include "browser/HelpScheme.h"
#include "desktop/Options.h"
#include "site/Passwords.h"
#include "site/Sites.h"
#include "tests/support/PinnedClock.h"
#include "tests/support/ScratchHome.h"
#include "tests/support/TestMain.h"

#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <map>
#include <memory>

namespace {

const QString kBarkKey = QStringLiteral("barkDeviceKey4711xyz");

/// A keyring in memory. `answering` false: reads wait (a locked keyring asking the person) until
/// release(); `refusing`: reads fail as a locked keyring's do.
struct Keyring {
    std::map<QString, QString> kept;
    bool answering = true;
    bool refusing = false;
    bool storing = true; ///< false: a store is never answered (a keyring that hangs)
    std::vector<std::function<void()>> waiting;

    site::Passwords passwords()
    {
        site::Passwords p;
        p.read = [this](const QString& id, site::Passwords::Read done) {
            auto answer = [this, id, done] {
                if (refusing)
                    done(std::nullopt, QStringLiteral("钥匙串已锁定"));
                else if (kept.count(id))
                    done(kept[id], QString());
                else
                    done(std::nullopt, QStringLiteral("没有这一项"));
            };
            if (answering)
                QTimer::singleShot(0, answer);
            else
                waiting.push_back(answer);
        };
        p.store = [this](const QString& id, const QString& value, site::Passwords::Done done) {
            if (!storing)
                return;
            kept[id] = value;
            QTimer::singleShot(0, [done] { done(true, QString()); });
        };
        p.remove = [this](const QString& id, site::Passwords::Done done) {
            kept.erase(id);
            QTimer::singleShot(0, [done] { done(true, QString()); });
        };
        p.probe = [](site::Passwords::Done done) {
            QTimer::singleShot(0, [done] { done(true, QString()); });
        };
        return p;
    }
    void release()
    {
        answering = true;
        for (const auto& answer : std::exchange(waiting, {}))
            answer();
    }
};

/// The program's start: the sites, then what follows them, reading the options file.
struct Run {
    site::Sites sites { testing::pinnedClock() };
    std::unique_ptr<app::Outcomes> outcomes;
    explicit Run(Keyring& keyring)
    {
        sites.setPasswords(keyring.passwords());
        outcomes = std::make_unique<app::Outcomes>(&sites, sites.clock());
        outcomes->start();
    }
    std::vector<desktop::Channel> channels() const
    {
        return outcomes->alerts()->settings().channels;
    }
};

QString optionsText()
{
    QFile file(desktop::Options::defaultPath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

/// A Bark channel kept with its key in the keyring, as a save with a keyring leaves it.
void keepBarkChannel(Keyring& keyring)
{
    desktop::Options options;
    options.set(desktop::options::kAlertsAddress, QString());
    options.set(desktop::options::kAlertsChannels,
        QString::fromUtf8(QJsonDocument(
            QJsonArray { QJsonObject {
                { "id", "b1" },
                { "kind", "bark" },
                { "on", true },
                { "keyring", true },
            } }).toJson(QJsonDocument::Compact)));
    keyring.kept.clear();
    keyring.kept[QStringLiteral("alerts-b1")] = QString::fromUtf8(
        QJsonDocument(QJsonObject { { "key", kBarkKey } }).toJson(QJsonDocument::Compact));
}

} // namespace

class tst_AlertsKept : public QObject {
    Q_OBJECT

private slots:
    // The keyring was locked at the start, so the channel came without its key; the person then
    // changed only the quiet hours. Once the keyring is open again, the channel has its key.
    void aLockedKeyringAtTheStartLosesNoKey()
    {
        Keyring keyring;
        keepBarkChannel(keyring);
        {
            keyring.refusing = true;
            Run run(keyring);
            QTRY_COMPARE(int(run.channels().size()), 1);
            QTest::qWait(200);
            desktop::Alerts::Settings edited = run.outcomes->alerts()->settings();
            edited.timing.quiet = std::make_pair(QTime(22, 0), QTime(7, 0));
            run.outcomes->keepAlerts(edited);
            QTest::qWait(200);
        }
        keyring.refusing = false;
        Run next(keyring);
        QTRY_COMPARE(int(next.channels().size()), 1);
        QTest::qWait(200);
        QVERIFY2(next.channels().front().value(QStringLiteral("key")) == kBarkKey,
            qPrintable(QStringLiteral("the channel lost its key; the options file says:\n")
                + optionsText()));
    }

    // The keyring has not answered yet (it waits for the person to unlock it) when the person
    // opens the alerts dialog and saves a change of the timing: the channels are still there,
    // and the change stays.
    void aSaveBeforeTheKeyringAnswersLosesNoChannel()
    {
        Keyring keyring;
        keepBarkChannel(keyring);
        keyring.answering = false;
        Run run(keyring);
        QTest::qWait(200);
        // What the alerts dialog opens with and gives back.
        desktop::Alerts::Settings edited = run.outcomes->alerts()->settings();
        edited.timing.remindHours = 3;
        run.outcomes->keepAlerts(edited);
        keyring.release();
        QTest::qWait(300);
        QVERIFY2(optionsText().contains(QStringLiteral("b1")),
            qPrintable(
                QStringLiteral("the channel is gone from the options file:\n") + optionsText()));
        QCOMPARE(int(run.channels().size()), 1);
        QCOMPARE(run.outcomes->alerts()->settings().timing.remindHours, 3);
    }

    // The person opens the alerts dialog while the keyring still waits to be unlocked, unlocks
    // it (the channel gets its key), then saves a change of the timing: what the dialog gives
    // back still has the channel waiting for its key, and the key it got meanwhile stays.
    void aSaveAfterTheKeyringAnsweredKeepsTheKeyItGave()
    {
        Keyring keyring;
        keepBarkChannel(keyring);
        keyring.answering = false;
        Run run(keyring);
        QTest::qWait(200);
        // The dialog opens with what there is now.
        desktop::Alerts::Settings edited = run.outcomes->alerts()->settings();
        QVERIFY(edited.channels.front().secretsAway);
        keyring.release();
        QTRY_COMPARE(run.channels().front().value(QStringLiteral("key")), kBarkKey);
        edited.timing.remindHours = 3;
        run.outcomes->keepAlerts(edited);
        QTest::qWait(300);
        QCOMPARE(run.outcomes->alerts()->settings().timing.remindHours, 3);
        QVERIFY2(run.channels().front().value(QStringLiteral("key")) == kBarkKey,
            "the channel lost the key the keyring gave; it sends nothing until a restart");
        QVERIFY(run.channels().front().problem().isEmpty());
    }

    // A robot's address kept in the old form (one address in the options file) moves to the
    // keyring once there is one: the file no longer holds the robot's key.
    // Secrets in the file leave it only once the keyring has them: a keyring that hangs while the
    // program quits loses none.
    void aKeyringThatHangsLosesNoSecretOfTheFile()
    {
        {
            desktop::Options options;
            options.set(desktop::options::kAlertsChannels,
                QStringLiteral("[{\"id\":\"b1\",\"kind\":\"bark\",\"on\":true,\"key\":\"%1\"}]")
                    .arg(kBarkKey));
        }
        {
            Keyring hanging;
            hanging.storing = false;
            Run run(hanging);
            QTest::qWait(300);
        }
        QVERIFY2(optionsText().contains(kBarkKey), qPrintable(optionsText()));
        Keyring keyring;
        Run run(keyring);
        QCOMPARE(run.channels().front().value(QStringLiteral("key")), kBarkKey);
        QTRY_VERIFY(!optionsText().contains(kBarkKey));
    }

    void theOldFormsAddressMovesToTheKeyring()
    {
        const QString key = QStringLiteral("693a91f6-7xxx-4bc4-97a0-0ec2sifa5aaa");
        {
            desktop::Options options;
            options.set(desktop::options::kAlertsChannels, QString());
            options.set(desktop::options::kAlertsAddress,
                QStringLiteral("https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=") + key);
            options.set(desktop::options::kAlertsFormat, QStringLiteral("wecom"));
        }
        Keyring keyring;
        Run run(keyring);
        QTRY_COMPARE(int(run.channels().size()), 1);
        QCOMPARE(run.channels().front().kind, desktop::Channel::Kind::WeCom);
        QTRY_VERIFY2_WITH_TIMEOUT(!optionsText().contains(key),
            "the robot's key stays in the options file though a keyring is there", 2000);
    }
};

DRAVIK_ENGINE_TEST_MAIN(tst_AlertsKept)

#include "tst_AlertsKept.moc"
