// The sites' passwords in a real keyring: GNOME Keyring's Secret Service on a private session bus
// (tests/support/with_keyring.sh), through QtKeychain as the program uses it. A child process of
// this test meets no keyring at all and must keep nothing anywhere else.
#include "desktop/Secrets.h"
#include "tests/support/ScratchHome.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <csignal>
#include <memory>

using namespace std::chrono_literals;
using desktop::Secrets;

namespace {
/// Set in the child that runs without a keyring; it holds the password the child tries to keep.
constexpr char kChildPassword[] = "DRAVIK_SECRETS_CHILD_PASSWORD";
/// The test keyring's own password, as with_keyring.sh made it.
const QByteArray kKeyringPassword = "testpassword";
// The Secret Service's well-known bus name; callKeyring and keyringPid both reach the keyring
// daemon through it.
const QString kSecrets = QStringLiteral("org.freedesktop.secrets");
// Object path of the login collection, the one these tests lock, unlock and read Locked from.
const QString kLogin = QStringLiteral("/org/freedesktop/secrets/collection/login");
// Milliseconds that bound both answered()'s wait and each blocking D-Bus call, far above the 500
// ms and 200 ms limits some tests give Secrets, so a Secrets time-out shows up well before the
// wait ends.
constexpr int kWait = 15000;

// Set in main before the tests run; aPasswordReadsBackAsItWasStored searches this tree for the
// password after storing it.
QString g_scratchHome;

// A fresh random id for each site, so entries left in the login keyring by other rows or runs
// never collide; WithoutBraces gives the bare form.
QString newSiteId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }
// Expected reasons come from Secrets itself, so the tests match whatever wording it uses rather
// than a copy of it.
QString reason(Secrets::Problem problem) { return Secrets::reasonText(problem); }

/// What one call answered, and how many times.
struct Answer {
    // Counts callback runs: tests check it is still 0 before the event loop turns and is exactly 1
    // after late keyring replies.
    int calls = 0;
    // For read, whether a password came; for probe, whether a keyring is available; for store and
    // remove, success.
    bool ok = false;
    // Filled only by read(); stays nullopt for the other calls.
    std::optional<QString> password;
    QString reason;
};
using AnswerPtr = std::shared_ptr<Answer>;

// The callback holds its own shared_ptr copy, so the Answer stays valid whenever Secrets calls
// back, even after the test has stopped waiting.
AnswerPtr store(Secrets& secrets, const QString& siteId, const QString& password)
{
    auto answer = std::make_shared<Answer>();
    secrets.store(siteId, password, [answer](bool ok, const QString& reason) {
        ++answer->calls;
        answer->ok = ok;
        answer->reason = reason;
    });
    return answer;
}
AnswerPtr read(Secrets& secrets, const QString& siteId)
{
    auto answer = std::make_shared<Answer>();
    // ok mirrors whether a password came back, so not-found, locked and timed-out reads all give
    // false and only reason tells them apart.
    secrets.read(siteId, [answer](std::optional<QString> password, const QString& reason) {
        ++answer->calls;
        answer->ok = password.has_value();
        answer->password = std::move(password);
        answer->reason = reason;
    });
    return answer;
}
AnswerPtr remove(Secrets& secrets, const QString& siteId)
{
    auto answer = std::make_shared<Answer>();
    secrets.remove(siteId, [answer](bool ok, const QString& reason) {
        ++answer->calls;
        answer->ok = ok;
        answer->reason = reason;
    });
    return answer;
}
AnswerPtr probe(Secrets& secrets)
{
    auto answer = std::make_shared<Answer>();
    secrets.probe([answer](bool available, const QString& reason) {
        ++answer->calls;
        answer->ok = available;
        answer->reason = reason;
    });
    return answer;
}
[[nodiscard]] bool answered(const AnswerPtr& answer)
{
    // Spins the event loop until the first callback or kWait ms; a second callback is caught only
    // by later checks on calls.
    return QTest::qWaitFor([&] { return answer->calls > 0; }, kWait);
}

/// The files under `dir` (hidden ones too) whose bytes hold `text` in UTF-8.
QStringList filesHolding(const QString& dir, const QString& text)
{
    // Matches the UTF-8 bytes only, so the text stored in any other encoding would not be found.
    const QByteArray needle = text.toUtf8();
    QStringList found;
    // Hidden and System let dot-files and special entries through; Subdirectories walks the whole
    // tree.
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        // A file that cannot be opened is skipped and not reported.
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle))
            found << file.fileName();
    }
    return found;
}

/// A secret as the Secret Service carries it over D-Bus: (oayays).
struct SecretValue {
    // The session path OpenSession returned; with the plain algorithm parameters stay empty and
    // value carries the secret's bytes unchanged.
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};
// Field order and the structure markers must match (oayays) exactly, or the marshalled secret has
// the wrong signature.
QDBusArgument& operator<<(QDBusArgument& arg, const SecretValue& s)
{
    arg.beginStructure();
    arg << s.session << s.parameters << s.value << s.contentType;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, SecretValue& s)
{
    arg.beginStructure();
    arg >> s.session >> s.parameters >> s.value >> s.contentType;
    arg.endStructure();
    return arg;
}

// Blocks for at most kWait ms; a failure comes back as an error reply, which every caller detects
// by checking the reply's type.
QDBusMessage callKeyring(const QString& path, const QString& interface, const QString& method,
    const QVariantList& arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kSecrets, path, interface, method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, kWait);
}

/// The keyring daemon's process, to stop and continue it.
qint64 keyringPid()
{
    // Asks the bus daemon which process owns the name; on error the reply's value is 0, which the
    // tests reject with pid > 0.
    return QDBusConnection::sessionBus().interface()->servicePid(kSecrets).value();
}

bool loginLocked()
{
    // Properties.Get wraps the value in a variant, so the reply's first argument is unwrapped
    // twice before toBool.
    const QDBusMessage reply = callKeyring(kLogin,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
        { QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked") });
    // An error reply counts as not locked, so lockLogin must see true here before it reports
    // success.
    return reply.type() == QDBusMessage::ReplyMessage
        && reply.arguments().value(0).value<QDBusVariant>().variant().toBool();
}

/// Locks the login keyring, as the desktop does after a while or on the person's word.
bool lockLogin()
{
    // Lock takes a list of object paths; success needs both a normal reply and Locked reading back
    // true.
    const QDBusMessage reply = callKeyring(QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"),
        { QVariant::fromValue(QList<QDBusObjectPath> { QDBusObjectPath(kLogin) }) });
    return reply.type() == QDBusMessage::ReplyMessage && loginLocked();
}

/// Unlocks it again with its password, with no prompt: GNOME Keyring's own interface for that.
bool unlockLogin()
{
    // Opens a plain session with an empty input variant; its second reply argument is the session
    // path the secret must name.
    const QDBusMessage session = callKeyring(QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("OpenSession"),
        { QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString())) });
    if (session.type() != QDBusMessage::ReplyMessage)
        return false;
    // Plain sessions need no parameters, so only the session path, the keyring's password and a
    // content type are filled.
    const SecretValue secret { session.arguments().value(1).value<QDBusObjectPath>(), {},
        kKeyringPassword, QStringLiteral("text/plain") };
    const QDBusMessage reply = callKeyring(QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
        QStringLiteral("UnlockWithMasterPassword"),
        { QVariant::fromValue(QDBusObjectPath(kLogin)), QVariant::fromValue(secret) });
    // As with locking, success is confirmed by reading Locked back rather than taken from the
    // reply alone.
    return reply.type() == QDBusMessage::ReplyMessage && !loginLocked();
}
}

// Lets QVariant::fromValue wrap a SecretValue; qDBusRegisterMetaType in initTestCase then lets
// QtDBus marshal it.
Q_DECLARE_METATYPE(SecretValue)

class tst_Secrets : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void aPasswordReadsBackAsItWasStored_data();
    void aPasswordReadsBackAsItWasStored();
    void aRemovedPasswordIsNotThere();
    void eachSiteHasItsOwnPassword();
    void theKeyringIsFound();
    void aLockedKeyringIsSaidAndKeepsItsPasswords();
    void aCallNamingNoSiteFailsWithoutAskingTheKeyring();
    void aKeyringThatDoesNotAnswerFailsInTime();
    void noAnswerComesAfterTheSecretsAreGone_data();
    void noAnswerComesAfterTheSecretsAreGone();
    void withoutAKeyringNothingIsKept_data();
    void withoutAKeyringNothingIsKept();
};

void tst_Secrets::initTestCase()
{
    // Must come before unlockLogin below, which sends a SecretValue.
    qDBusRegisterMetaType<SecretValue>();
    // Never the person's own keyring.
    if (!qEnvironmentVariableIsSet("DRAVIK_TEST_KEYRING"))
        QFAIL("needs the test keyring: run it as tests/support/with_keyring.sh tst_Secrets");
    // Starting unlocked and proving lock and unlock both work here matters: later tests lock the
    // keyring and count on unlocking it again.
    QVERIFY(!loginLocked());
    QVERIFY(lockLogin());
    QVERIFY(unlockLogin());
}

void tst_Secrets::aPasswordReadsBackAsItWasStored_data()
{
    QTest::addColumn<QString>("password");
    QTest::newRow("letters and digits") << QStringLiteral("Abc123xyz");
    QTest::newRow("Chinese") << QStringLiteral("我的密码是登录用的");
    QTest::newRow("spaces inside and around") << QStringLiteral("  two words  ");
    QTest::newRow("quotes and backslashes") << QStringLiteral(R"(it's "quoted" \n \\ ')");
    // Grows until its UTF-8 form reaches 1024 bytes; each pass appends Chinese text, quotes and
    // the string's current length, so no stretch of it repeats exactly.
    QString kib;
    while (kib.toUtf8().size() < 1024)
        kib += QStringLiteral("密码 pass\"'%1 ").arg(kib.size());
    QTest::newRow("1 KiB of mixed text") << kib;
}

void tst_Secrets::aPasswordReadsBackAsItWasStored()
{
    QFETCH(QString, password);
    // Each row gets its own Secrets and its own site id.
    Secrets secrets;
    const QString site = newSiteId();
    // What the keyring held before is replaced, not kept beside.
    AnswerPtr earlier = store(secrets, site, QStringLiteral("an earlier password"));
    QVERIFY(answered(earlier));
    QVERIFY2(earlier->ok, qPrintable(earlier->reason));

    AnswerPtr stored = store(secrets, site, password);
    QVERIFY(answered(stored));
    QVERIFY2(stored->ok, qPrintable(stored->reason));
    // On success the reason is empty, not merely ignored.
    QCOMPARE(stored->reason, QString());

    AnswerPtr back = read(secrets, site);
    QVERIFY(answered(back));
    QCOMPARE(back->password, std::optional<QString>(password));
    QCOMPARE(back->reason, QString());
    // Checked after the read so a stray second callback for the store has had time to arrive.
    QCOMPARE(stored->calls, 1);
    QCOMPARE(back->calls, 1);
    // The keyring holds it, and nothing of the program's own.
    QCOMPARE(filesHolding(g_scratchHome, password), QStringList());
}

void tst_Secrets::aRemovedPasswordIsNotThere()
{
    Secrets secrets;
    const QString site = newSiteId();
    AnswerPtr stored = store(secrets, site, QStringLiteral("soon gone"));
    QVERIFY(answered(stored));
    QVERIFY(stored->ok);

    AnswerPtr removed = remove(secrets, site);
    QVERIFY(answered(removed));
    QVERIFY2(removed->ok, qPrintable(removed->reason));
    AnswerPtr back = read(secrets, site);
    QVERIFY(answered(back));
    // A removed site reads as nullopt with the NotFound reason, not as a generic failure.
    QCOMPARE(back->password, std::nullopt);
    QCOMPARE(back->reason, reason(Secrets::Problem::NotFound));

    // Removing what is not there is no failure: the site is without a password either way.
    AnswerPtr again = remove(secrets, site);
    QVERIFY(answered(again));
    QVERIFY2(again->ok, qPrintable(again->reason));
}

void tst_Secrets::eachSiteHasItsOwnPassword()
{
    Secrets secrets;
    const QString first = newSiteId();
    const QString second = newSiteId();
    AnswerPtr a = store(secrets, first, QStringLiteral("first's"));
    AnswerPtr b = store(secrets, second, QStringLiteral("second's"));
    // Both stores are in flight before either is waited on, so answers for two sites must not be
    // crossed.
    QVERIFY(answered(a) && answered(b));
    QVERIFY(a->ok && b->ok);

    AnswerPtr readA = read(secrets, first);
    AnswerPtr readB = read(secrets, second);
    QVERIFY(answered(readA) && answered(readB));
    QCOMPARE(readA->password, std::optional<QString>(QStringLiteral("first's")));
    QCOMPARE(readB->password, std::optional<QString>(QStringLiteral("second's")));

    AnswerPtr removed = remove(secrets, first);
    QVERIFY(answered(removed));
    QVERIFY(removed->ok);
    readA = read(secrets, first);
    readB = read(secrets, second);
    QVERIFY(answered(readA) && answered(readB));
    // Removing the first site leaves the second one's password in place.
    QCOMPARE(readA->password, std::nullopt);
    QCOMPARE(readB->password, std::optional<QString>(QStringLiteral("second's")));
}

void tst_Secrets::theKeyringIsFound()
{
    Secrets secrets;
    AnswerPtr found = probe(secrets);
    QVERIFY(answered(found));
    QVERIFY2(found->ok, qPrintable(found->reason));
    QCOMPARE(found->reason, QString());
}

void tst_Secrets::aLockedKeyringIsSaidAndKeepsItsPasswords()
{
    Secrets secrets;
    const QString site = newSiteId();
    AnswerPtr stored = store(secrets, site, QStringLiteral("kept while locked"));
    QVERIFY(answered(stored));
    QVERIFY(stored->ok);

    QVERIFY(lockLogin());
    // Unlocks even if a check below returns early, so later tests never meet a locked keyring;
    // dismissed at the end so that unlock's result is checked.
    auto unlock = qScopeGuard([] { unlockLogin(); });
    // No one is there to type the keyring's password (no display): the unlocking fails at once.
    AnswerPtr locked = read(secrets, site);
    QVERIFY(answered(locked));
    QCOMPARE(locked->password, std::nullopt);
    QCOMPARE(locked->reason, reason(Secrets::Problem::Locked));
    // A new site, so the failure cannot come from an existing entry.
    AnswerPtr notStored = store(secrets, newSiteId(), QStringLiteral("nowhere to go"));
    QVERIFY(answered(notStored));
    QVERIFY(!notStored->ok);
    QCOMPARE(notStored->reason, reason(Secrets::Problem::Locked));
    AnswerPtr notRemoved = remove(secrets, site);
    QVERIFY(answered(notRemoved));
    QVERIFY(!notRemoved->ok);
    QCOMPARE(notRemoved->reason, reason(Secrets::Problem::Locked));
    // A locked keyring is still a keyring.
    AnswerPtr found = probe(secrets);
    QVERIFY(answered(found));
    QVERIFY(found->ok);

    unlock.dismiss();
    QVERIFY(unlockLogin());
    AnswerPtr back = read(secrets, site);
    QVERIFY(answered(back));
    QCOMPARE(back->password, std::optional<QString>(QStringLiteral("kept while locked")));
}

void tst_Secrets::aCallNamingNoSiteFailsWithoutAskingTheKeyring()
{
    Secrets secrets;
    // All four calls are made while the list is built, before any waiting; the empty password on a
    // valid site gives EmptyPassword.
    const QList<std::pair<AnswerPtr, Secrets::Problem>> calls {
        { store(secrets, QString(), QStringLiteral("whose?")), Secrets::Problem::NoSiteId },
        { store(secrets, newSiteId(), QString()), Secrets::Problem::EmptyPassword },
        { read(secrets, QString()), Secrets::Problem::NoSiteId },
        { remove(secrets, QString()), Secrets::Problem::NoSiteId },
    };
    // Answered from the event loop, never inside the call.
    for (const auto& [answer, problem] : calls)
        QCOMPARE(answer->calls, 0);
    // Each is then answered from the event loop with its own problem and ok false.
    for (const auto& [answer, problem] : calls) {
        QVERIFY(answered(answer));
        QVERIFY(!answer->ok);
        QCOMPARE(answer->reason, reason(problem));
    }
}

void tst_Secrets::aKeyringThatDoesNotAnswerFailsInTime()
{
    Secrets secrets;
    // Every call below must end within this limit while the daemon is frozen.
    secrets.setTimeLimit(500ms);
    const QString site = newSiteId();
    AnswerPtr stored = store(secrets, site, QStringLiteral("there all along"));
    QVERIFY(answered(stored));
    QVERIFY(stored->ok);

    const qint64 pid = keyringPid();
    QVERIFY(pid > 0);
    // SIGSTOP freezes the daemon, so requests sit unanswered without the bus reporting an error;
    // the guard below resumes it on any early return.
    QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
    auto resume = qScopeGuard([pid] { ::kill(pid_t(pid), SIGCONT); });
    QElapsedTimer clock;
    clock.start();
    AnswerPtr unanswered = read(secrets, site);
    // Sent while the read is still pending, so each call's limit has to run on its own, not after
    // the one ahead of it.
    AnswerPtr behindIt = store(secrets, newSiteId(), QStringLiteral("waits its turn"));
    AnswerPtr noProbe = probe(secrets);
    for (const AnswerPtr& answer : { unanswered, behindIt, noProbe }) {
        QVERIFY(answered(answer));
        QVERIFY(!answer->ok);
        QCOMPARE(answer->reason, reason(Secrets::Problem::TimedOut));
    }
    QCOMPARE(unanswered->password, std::nullopt);
    // The 5000 ms ceiling shows the three calls were ended by the 500 ms limit and not by some
    // longer timeout.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));

    // The keyring wakes up and answers what was asked of it; those late answers change nothing.
    resume.dismiss();
    QCOMPARE(::kill(pid_t(pid), SIGCONT), 0);
    // The daemon answers requests in order, so once this read is answered the replies to the three
    // timed-out calls have arrived as well.
    AnswerPtr later = read(secrets, site);
    QVERIFY(answered(later));
    QCOMPARE(later->password, std::optional<QString>(QStringLiteral("there all along")));
    // Still exactly one callback each: the late replies ran no callback a second time.
    for (const AnswerPtr& answer : { unanswered, behindIt, noProbe }) {
        QCOMPARE(answer->calls, 1);
        QCOMPARE(answer->reason, reason(Secrets::Problem::TimedOut));
    }
}

void tst_Secrets::noAnswerComesAfterTheSecretsAreGone_data()
{
    // In the false row the keyring may answer during the wait below; in the true row it can answer
    // only after SIGCONT.
    QTest::addColumn<bool>("keyringStopped");
    QTest::newRow("the keyring answers at once") << false;
    QTest::newRow("the keyring answers only after the time limit") << true;
}

void tst_Secrets::noAnswerComesAfterTheSecretsAreGone()
{
    QFETCH(bool, keyringStopped);
    const qint64 pid = keyringPid();
    QVERIFY(pid > 0);
    if (keyringStopped)
        QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
    // Installed in both rows; a SIGCONT to a running process does no harm.
    auto resume = qScopeGuard([pid] { ::kill(pid_t(pid), SIGCONT); });

    // On the heap so it can be destroyed while its four calls are still pending.
    auto secrets = std::make_unique<Secrets>();
    secrets->setTimeLimit(200ms);
    const QString site = newSiteId();
    // Lives on the stack and is captured by reference, so any callback that fired after the reset
    // would still show up in the last check.
    int calls = 0;
    secrets->store(
        site, QStringLiteral("asked of one gone"), [&calls](bool, const QString&) { ++calls; });
    secrets->read(site, [&calls](std::optional<QString>, const QString&) { ++calls; });
    secrets->remove(site, [&calls](bool, const QString&) { ++calls; });
    secrets->probe([&calls](bool, const QString&) { ++calls; });
    secrets.reset();
    // Twice the 200 ms limit, so any time-out timer Secrets had set would have fired by now.
    QTest::qWait(400); // past the time limit

    resume.dismiss();
    QCOMPARE(::kill(pid_t(pid), SIGCONT), 0);
    // The keyring runs one request after the other: once this one is answered, so are those.
    Secrets other;
    AnswerPtr after = probe(other);
    QVERIFY(answered(after));
    QVERIFY(after->ok);
    QCOMPARE(calls, 0);
}

void tst_Secrets::withoutAKeyringNothingIsKept_data()
{
    // Each row is a list of NAME=value overrides for the child's environment.
    QTest::addColumn<QStringList>("environment");
    // The bus address names a socket path that does not exist, so the child gets no session bus.
    QTest::newRow("no session bus") << QStringList {
        QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"),
    };
    // KDE 4's wallet is where QtKeychain would fall back to a plain file, if it were let.
    QTest::newRow("KDE 4, no session bus") << QStringList {
        QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"),
        QStringLiteral("XDG_CURRENT_DESKTOP=KDE"),
        QStringLiteral("KDE_SESSION_VERSION=4"),
    };
    // The session bus stays reachable, but the desktop claims to be KDE 4.
    QTest::newRow("KDE 4, its wallet not running") << QStringList {
        QStringLiteral("XDG_CURRENT_DESKTOP=KDE"),
        QStringLiteral("KDE_SESSION_VERSION=4"),
    };
}

void tst_Secrets::withoutAKeyringNothingIsKept()
{
    QFETCH(QStringList, environment);
    // A fresh home for the child, searched for the password once it exits.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // Unique per run, so any match in the output or files comes from this child.
    const QString password = QStringLiteral("不应留下-") + newSiteId();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    // Points each XDG directory inside that home, so whatever the child writes there lands in the
    // searched tree.
    for (const char* name :
        { "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME" })
        env.insert(QString::fromLatin1(name), home.filePath(QString::fromLatin1(name)));
    for (const QString& setting : environment)
        env.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));
    // Setting this variable makes main run tst_SecretsWithoutKeyring instead of these tests.
    env.insert(QString::fromLatin1(kChildPassword), password);
    QProcess child;
    child.setProcessEnvironment(env);
    // Merged so the searched output holds whatever the child logs to stderr as well.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The same executable with no arguments, so the child runs every slot of
    // tst_SecretsWithoutKeyring.
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(60000));
    const QString output = QString::fromUtf8(child.readAll());
    QVERIFY2(
        child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));

    QVERIFY2(!output.contains(password), "the password reached the log");
    QCOMPARE(filesHolding(home.path(), password), QStringList());
}

/// The child's part: no keyring to be found, and every call says so.
class tst_SecretsWithoutKeyring : public QObject {
    Q_OBJECT

private slots:
    void everyCallSaysThereIsNoKeyring()
    {
        // Empty would mean the child started without the variable, and the search in the parent
        // would prove nothing.
        const QString password = qEnvironmentVariable(kChildPassword);
        QVERIFY(!password.isEmpty());
        const QString site = newSiteId();
        const QString unavailable = reason(Secrets::Problem::Unavailable);
        Secrets secrets;

        // Every call must report Unavailable, and read must return no password.
        AnswerPtr found = probe(secrets);
        QVERIFY(answered(found));
        QVERIFY(!found->ok);
        QCOMPARE(found->reason, unavailable);
        AnswerPtr stored = store(secrets, site, password);
        QVERIFY(answered(stored));
        QVERIFY(!stored->ok);
        QCOMPARE(stored->reason, unavailable);
        AnswerPtr back = read(secrets, site);
        QVERIFY(answered(back));
        QCOMPARE(back->password, std::nullopt);
        QCOMPARE(back->reason, unavailable);
        AnswerPtr removed = remove(secrets, site);
        QVERIFY(answered(removed));
        QVERIFY(!removed->ok);
        QCOMPARE(removed->reason, unavailable);
    }
};

int main(int argc, char** argv)
{
    // The child skips the scratch home: the parent has already pointed HOME and the XDG
    // directories at its own temporary directory.
    if (qEnvironmentVariableIsSet(kChildPassword)) {
        QCoreApplication application(argc, argv);
        tst_SecretsWithoutKeyring test;
        return QTest::qExec(&test, argc, argv);
    }
    // Set up before QCoreApplication is built, and the directory lives until main returns, after
    // every test has run.
    QTemporaryDir home;
    testing::useScratchHome(home);
    g_scratchHome = home.path();
    QCoreApplication application(argc, argv);
    tst_Secrets test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_Secrets.moc"
