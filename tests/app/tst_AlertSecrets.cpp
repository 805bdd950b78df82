// Where the alert channels' secrets are kept: in the desktop's keyring when there is one (the
// options file keeps the channels without them, and a restart reads them back), in the options
// file (readable by the user only) when there is none, and gone from the keyring with their
// channel. Run inside a private, unlocked keyring (tests/support/with_keyring.sh).

#include "app/Outcomes.h"
#include "app/Program.h"
#include "browser/HelpScheme.h"
#include "desktop/Options.h"
#include "desktop/Secrets.h"
#include "site/Passwords.h"
#include "site/Sites.h"
#include "tests/support/PinnedClock.h"
#include "tests/support/ScratchHome.h"
#include "tests/support/TestMain.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kKey = QStringLiteral("BarkDeviceKey0123456789");
const QString kTopic = QStringLiteral("https://ntfy.example.com/my-secret-topic-42");
const QString kToken = QStringLiteral("tk_accesstoken987654321");

desktop::Alerts::Settings twoChannels()
{
    desktop::Channel bark;
    bark.id = QStringLiteral("1");
    bark.kind = desktop::Channel::Kind::Bark;
    bark.fields.insert(QStringLiteral("key"), kKey);
    desktop::Channel ntfy;
    ntfy.id = QStringLiteral("2");
    ntfy.kind = desktop::Channel::Kind::Ntfy;
    ntfy.on = false;
    ntfy.fields.insert(QStringLiteral("address"), kTopic);
    ntfy.fields.insert(QStringLiteral("token"), kToken);
    desktop::Alerts::Settings settings;
    settings.channels = { bark, ntfy };
    return settings;
}

QByteArray optionsFile()
{
    QFile file(desktop::Options::defaultPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class tst_AlertSecrets : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (!qEnvironmentVariableIsSet("DRAVIK_TEST_KEYRING"))
            QSKIP("needs a keyring: run through tests/support/with_keyring.sh");
    }
    void init() { QFile::remove(desktop::Options::defaultPath()); }

    void keptInTheKeyringAndReadBack()
    {
        {
            site::Sites sites(testing::pinnedClock());
            sites.setPasswords(app::keyring(&sites));
            app::Outcomes outcomes(&sites, sites.clock());
            outcomes.start();
            outcomes.keepAlerts(twoChannels());
            QTRY_VERIFY(optionsFile().contains("ntfy"));
            // The keyring has taken them once nothing is rewritten to the file any more.
            QTest::qWait(1500);
        }
        const QByteArray file = optionsFile();
        for (const QString& secret : { kKey, kTopic, kToken, QStringLiteral("my-secret-topic") })
            QVERIFY2(!file.contains(secret.toUtf8()), file.constData());

        site::Sites sites(testing::pinnedClock());
        sites.setPasswords(app::keyring(&sites));
        app::Outcomes outcomes(&sites, sites.clock());
        outcomes.start();
        // At once without their secrets, which the keyring then gives.
        QCOMPARE(outcomes.alerts()->settings().channels.size(), std::size_t(2));
        QTRY_COMPARE(outcomes.alerts()->settings().channels, twoChannels().channels);
    }

    void withoutAKeyringInTheFileOnly()
    {
        {
            site::Sites sites(testing::pinnedClock());
            app::Outcomes outcomes(&sites, sites.clock());
            outcomes.start();
            outcomes.keepAlerts(twoChannels());
        }
        QVERIFY(optionsFile().contains(kKey.toUtf8()));
        QCOMPARE(QFile::permissions(desktop::Options::defaultPath())
                & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
            QFile::Permissions());
        site::Sites sites(testing::pinnedClock());
        app::Outcomes outcomes(&sites, sites.clock());
        outcomes.start();
        QCOMPARE(outcomes.alerts()->settings().channels, twoChannels().channels);
    }

    // Secrets kept in the file while there was no keyring move to the keyring once there is one.
    void fromTheFileToTheKeyring()
    {
        {
            site::Sites sites(testing::pinnedClock());
            app::Outcomes outcomes(&sites, sites.clock());
            outcomes.start();
            outcomes.keepAlerts(twoChannels());
        }
        QVERIFY(optionsFile().contains(kKey.toUtf8()));
        site::Sites sites(testing::pinnedClock());
        sites.setPasswords(app::keyring(&sites));
        app::Outcomes outcomes(&sites, sites.clock());
        outcomes.start();
        QCOMPARE(outcomes.alerts()->settings().channels, twoChannels().channels);
        QTRY_VERIFY(!optionsFile().contains(kKey.toUtf8()));
        QTest::qWait(1500); // nothing written back
        for (const QString& secret : { kKey, kTopic, kToken })
            QVERIFY2(!optionsFile().contains(secret.toUtf8()), optionsFile().constData());
        site::Sites again(testing::pinnedClock());
        again.setPasswords(app::keyring(&again));
        app::Outcomes next(&again, again.clock());
        next.start();
        QTRY_COMPARE(next.alerts()->settings().channels, twoChannels().channels);
    }

    // A channel removed takes its secrets out of the keyring.
    void goneWithItsChannel()
    {
        site::Sites sites(testing::pinnedClock());
        sites.setPasswords(app::keyring(&sites));
        app::Outcomes outcomes(&sites, sites.clock());
        outcomes.start();
        outcomes.keepAlerts(twoChannels());
        desktop::Secrets secrets;
        std::optional<QString> kept;
        bool answered = false;
        const auto read = [&](const QString& id) {
            answered = false;
            kept.reset();
            secrets.read(id, [&](std::optional<QString> secret, const QString&) {
                kept = secret;
                answered = true;
            });
            QTRY_VERIFY(answered);
        };
        QTRY_VERIFY_WITH_TIMEOUT((read(QStringLiteral("alerts-1")), kept.has_value()), 10000);
        QVERIFY(kept->contains(kKey));
        desktop::Alerts::Settings fewer = twoChannels();
        fewer.channels.erase(fewer.channels.begin());
        outcomes.keepAlerts(fewer);
        QTRY_VERIFY_WITH_TIMEOUT((read(QStringLiteral("alerts-1")), !kept.has_value()), 10000);
        read(QStringLiteral("alerts-2"));
        QVERIFY(kept.has_value());
    }
};

DRAVIK_ENGINE_TEST_MAIN(tst_AlertSecrets)

#include "tst_AlertSecrets.moc"
