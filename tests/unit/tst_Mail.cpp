// E-mail through libcurl against a real relay on this computer (tests/support/smtp_relay.py, on
// aiosmtpd): with STARTTLS, with SSL/TLS from the first byte and in plain text, each delivered
// message read back by Python's own e-mail parser; the ways a sending fails, each told in words;
// an object destroyed in the middle of a sending; the settings that are refused before anything
// is sent. The certificates are made for each run by the openssl command: a CA of the test's own
// and a certificate for localhost and 127.0.0.1 signed by it. The password is looked for in every
// answer and every delivered file, and must be in none.
#include "desktop/Mail.h"
#include "tests/support/SmtpRelay.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using desktop::Mail;

// Drives desktop::Mail end to end against a local SMTP relay process, and also calls its static
// helpers directly. initTestCase generates the certificates once into a temporary directory that
// lives as long as the test object. Each Relay points the relay at those files, and each Mail
// trusts the test's CA only when a test sets it. Every sending goes through startSending, whose
// callback counts calls into a shared Outcome, and the tests wait on that count with QTRY macros
// so the event loop runs while Mail works. Mail::Security is registered as a metatype so it can be
// a QTest data column read with QFETCH.
Q_DECLARE_METATYPE(Mail::Security)

namespace {
const QString kUser = QStringLiteral("robot@localhost");
// The non-ASCII characters make the password travel as multi-byte UTF-8; mentionsAPassword looks
// for it both as text and as Base64 of those bytes.
const QString kPassword = QStringLiteral("Pw-秘密-7g2Q");
const QString kWrongPassword = QStringLiteral("Wrong-错误-5kZ");
// The subject is long and non-ASCII, so it cannot go into a header as it stands; delivered()
// checks that it comes back whole and that no raw line exceeds 78 characters.
const QString kSubject
    = QStringLiteral("简历刷新：“前程无忧”连续三次刷新失败，请检查登录状态是否还在，"
                     "以及网站的更新按钮是否还在原来的位置 🙂");
// The text holds a line with a lone dot and one that starts with a dot. In SMTP a lone dot ends
// the message data, so these lines arrive intact only if the sender escapes them, and delivered()
// compares the text exactly.
const QString kText = QStringLiteral("网站：前程无忧\n时间：2024-05-06 07:08:09\n"
                                     "原因：没有找到更新按钮\n.\n这一行以点开头也要原样送到");
// Upper bound in milliseconds for each QTRY wait on a real sending; the macros return as soon as
// their condition holds, so it costs time only when something hangs.
constexpr int kWait = 20000;

/// A PNG's signature and enough bytes of every value to catch a byte lost or changed.
QByteArray picture(const QByteArray& signature)
{
    QByteArray bytes = signature;
    // i * 7 % 256 reaches every byte value because 7 and 256 share no factor; for example i = 37
    // gives 259 % 256 = 3. Over 5000 rounds each value appears many times, including 0, CR and LF,
    // which a text conversion would alter.
    for (int i = 0; i < 5000; ++i)
        bytes += char(i * 7 % 256);
    return bytes;
}

// Runs a program to completion in the given directory. Returns false on a 30-second timeout, an
// abnormal exit or a non-zero exit code, after printing the program's standard error.
bool run(const QString& program, const QStringList& arguments, const QString& directory)
{
    QProcess process;
    process.setWorkingDirectory(directory);
    process.start(program, arguments);
    // waitForFinished is checked first, because after a timeout the exit status and code mean
    // nothing yet; the still-running process is then ended when QProcess is destroyed at return.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        qWarning(
            "%s failed: %s", qUtf8Printable(program), process.readAllStandardError().constData());
        return false;
    }
    return true;
}

/// The relay, for one test row: stopped when it goes out of scope.
class Relay {
public:
    // Options is aggregate-initialized positionally elsewhere as { mode, login, refuse }, so the
    // field order matters to its callers. The defaults are STARTTLS, a required login and no
    // refused recipients.
    struct Options {
        QString mode = QStringLiteral("starttls");
        bool login = true;
        QStringList refuse;
    };

    // The program path is the SMTP_RELAY build macro, handed with the arguments built below to
    // testing::SmtpRelay.
    Relay(const QString& certificates, const Options& options)
        : m_relay(QStringLiteral(SMTP_RELAY), arguments(certificates, options))
    {
    }

    // Callers check port() > 0 as their sign that the relay came up before they use it.
    int port() const { return m_relay.port(); }
    /// The messages kept so far, each its record with the raw bytes under "raw".
    QList<QJsonObject> delivered() const { return m_relay.delivered(); }

private:
    // Certificate and key are passed in every mode, also plain, so one argument list serves all
    // modes. Credentials are added only when login is on, and one --refuse pair per address. For {
    // "plain", false, {} } the list is just --mode plain plus the two file options.
    static QStringList arguments(const QString& certificates, const Options& options)
    {
        QStringList arguments { QStringLiteral("--mode"), options.mode, QStringLiteral("--cert"),
            certificates + QStringLiteral("/server.pem"), QStringLiteral("--key"),
            certificates + QStringLiteral("/server.key") };
        if (options.login)
            arguments << QStringLiteral("--user") << kUser << QStringLiteral("--password")
                      << kPassword;
        for (const QString& address : options.refuse)
            arguments << QStringLiteral("--refuse") << address;
        return arguments;
    }

    testing::SmtpRelay m_relay;
};

/// What came back from one send(): how often `done` was called, and with what.
struct Outcome {
    // The tests require exactly 1, so a done called twice for one sending fails them as surely as
    // one never called.
    int calls = 0;
    Mail::Answer answer;
};

// The callback captures the shared_ptr by value, so the test can still read the Outcome whatever
// happens to the callback inside Mail, also after destroyedWhileSending deletes the Mail. Each
// call bumps calls and keeps only the latest answer.
std::shared_ptr<Outcome> startSending(
    Mail& mail, const Mail::Server& server, const Mail::Letter& letter)
{
    auto outcome = std::make_shared<Outcome>();
    mail.send(server, letter, [outcome](const Mail::Answer& answer) {
        ++outcome->calls;
        outcome->answer = answer;
    });
    return outcome;
}

// Defaults shared by the live tests: the loopback address, the test user with the correct
// password, and one local recipient. from keeps its default, so the tests ask Mail::senderOf for
// the expected sender instead of writing it out.
Mail::Server serverAt(int port, Mail::Security security)
{
    Mail::Server server;
    server.host = QStringLiteral("127.0.0.1");
    server.port = port;
    server.security = security;
    server.user = kUser;
    server.password = kPassword;
    server.to = QStringList { QStringLiteral("me@localhost") };
    return server;
}

/// A port where nothing listens (for a moment at least).
int closedPort()
{
    // Listening on port 0 picks a free ephemeral port. The server is destroyed on return, which
    // frees the port, so another process could take it before the test connects. If listen fails,
    // serverPort() returns 0.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

/// Neither the password nor the wrong one tried may show anywhere.
bool mentionsAPassword(const QString& text)
{
    // SMTP login exchanges carry credentials in Base64, so besides the text itself the Base64 of
    // each password's UTF-8 bytes is searched for.
    return text.contains(kPassword) || text.contains(kWrongPassword)
        || text.contains(QString::fromLatin1(kPassword.toUtf8().toBase64()))
        || text.contains(QString::fromLatin1(kWrongPassword.toUtf8().toBase64()));
}
}

// QTest runs each private slot; a slot named x_data supplies the rows for slot x, which reads them
// with QFETCH. m_certificates keeps the generated CA and server files for the whole run and
// removes them when the object is destroyed.
class tst_Mail : public QObject {
    Q_OBJECT
    QTemporaryDir m_certificates;

private slots:
    // Builds the trust chain in three openssl steps: a self-signed CA, then a key and a request
    // for localhost, then that request signed by the CA with the extensions file. Keys are P-256
    // EC, written unencrypted (-nodes) so the relay can load them without a passphrase, and both
    // certificates are valid for two days. Any failed step aborts the whole test case.
    void initTestCase()
    {
        QVERIFY(m_certificates.isValid());
        const QString openssl = QStringLiteral("openssl");
        const QString dir = m_certificates.path();
        const QStringList ec { QStringLiteral("-newkey"), QStringLiteral("ec"),
            QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
            QStringLiteral("-nodes") };
        QVERIFY(run(openssl,
            QStringList { QStringLiteral("req"), QStringLiteral("-x509") } + ec
                + QStringList { QStringLiteral("-keyout"), QStringLiteral("ca.key"),
                    QStringLiteral("-out"), QStringLiteral("ca.pem"), QStringLiteral("-days"),
                    QStringLiteral("2"), QStringLiteral("-subj"),
                    QStringLiteral("/CN=Mail test CA"), QStringLiteral("-addext"),
                    QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                    QStringLiteral("keyUsage=critical,keyCertSign") },
            dir));
        QVERIFY(run(openssl,
            QStringList { QStringLiteral("req") } + ec
                + QStringList { QStringLiteral("-keyout"), QStringLiteral("server.key"),
                    QStringLiteral("-out"), QStringLiteral("server.csr"), QStringLiteral("-subj"),
                    QStringLiteral("/CN=localhost") },
            dir));
        QFile extensions(dir + QStringLiteral("/server.ext"));
        QVERIFY(extensions.open(QIODevice::WriteOnly));
        extensions.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                         "extendedKeyUsage=serverAuth\n");
        extensions.close();
        // -CAcreateserial writes a serial-number file next to ca.pem, since none exists before the
        // first signing.
        QVERIFY(run(openssl,
            { QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
                QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
                QStringLiteral("server.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                QStringLiteral("-extfile"), QStringLiteral("server.ext") },
            dir));
    }

    // One row per security mode. The plain row also drops the login and the attachment, using an
    // empty picture, name and type.
    void delivered_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<Mail::Security>("security");
        QTest::addColumn<bool>("login");
        QTest::addColumn<QStringList>("to");
        QTest::addColumn<QByteArray>("picture");
        QTest::addColumn<QString>("pictureName");
        QTest::addColumn<QString>("pictureType");

        const QStringList me { QStringLiteral("me@localhost") };
        // The leading bytes are the PNG and JPEG file signatures, giving the attachment a
        // realistic start.
        QTest::newRow("STARTTLS with login and a picture")
            << "starttls" << Mail::Security::StartTls << true << me << picture("\x89PNG\r\n\x1a\n")
            << "failure.png"
            << "image/png";
        QTest::newRow("SSL/TLS with login, two recipients, a picture with a Chinese name")
            << "tls" << Mail::Security::Tls << true
            << QStringList { QStringLiteral("me@localhost"), QStringLiteral("phone@localhost") }
            << picture("\xff\xd8\xff\xe0") << QStringLiteral("失败 截图.jpg") << "image/jpeg";
        QTest::newRow("plain to this computer, no login")
            << "plain" << Mail::Security::None << false << me << QByteArray() << QString()
            << QString();
    }
    void delivered()
    {
        QFETCH(QString, mode);
        QFETCH(Mail::Security, security);
        QFETCH(bool, login);
        QFETCH(QStringList, to);
        QFETCH(QByteArray, picture);
        QFETCH(QString, pictureName);
        QFETCH(QString, pictureType);

        // Options built positionally: mode, login, no refused recipients.
        Relay relay(m_certificates.path(), { mode, login, {} });
        QVERIFY(relay.port() > 0);
        Mail mail;
        mail.setCertificateAuthority(m_certificates.filePath(QStringLiteral("ca.pem")));
        Mail::Server server = serverAt(relay.port(), security);
        // Without a login there is no user to take the sender from, so an explicit from is set.
        if (!login) {
            server.user.clear();
            server.password.clear();
            server.from = QStringLiteral("alerts@localhost");
        }
        server.to = to;
        const auto outcome = startSending(mail, server, { kSubject, kText, picture, pictureName });
        // Checked before any event runs: done must be called later from the event loop, never from
        // within send() itself.
        QCOMPARE(outcome->calls, 0); // never inside send()
        QTRY_COMPARE_WITH_TIMEOUT(outcome->calls, 1, kWait);
        // raw is printed on failure to show what the server replied.
        QVERIFY2(outcome->answer.ok, qPrintable(outcome->answer.raw));
        QCOMPARE(outcome->answer.words, QStringLiteral("发送成功"));
        QVERIFY(!mentionsAPassword(outcome->answer.words + outcome->answer.raw));

        const QList<QJsonObject> delivered = relay.delivered();
        QCOMPARE(delivered.size(), 1);
        const QJsonObject record = delivered.first();
        QCOMPARE(record[QStringLiteral("mail_from")].toString(), Mail::senderOf(server));
        QCOMPARE(record[QStringLiteral("rcpt_tos")].toVariant().toStringList(), to);
        // The relay reports whether the session was encrypted; only the None row may arrive in
        // plain text.
        QCOMPARE(record[QStringLiteral("encrypted")].toBool(), security != Mail::Security::None);
        QCOMPARE(record[QStringLiteral("authenticated_as")].toString(), login ? kUser : QString());

        // The raw bytes must not carry the password and must keep each line within 78 characters,
        // the line length RFC 5322 recommends. That forces the long subject to be folded or
        // encoded.
        const QString raw = record[QStringLiteral("raw")].toString();
        QVERIFY(!mentionsAPassword(raw));
        for (const QString& line : raw.split(QStringLiteral("\r\n")))
            QVERIFY2(line.size() <= 78, qPrintable(line));

        // The relay parsed the message with Python's e-mail parser, and any defect it noted fails
        // the row. The text is compared after CRLF is turned back into LF, since lines travel with
        // CRLF.
        const QJsonObject message = record[QStringLiteral("message")].toObject();
        QCOMPARE(message[QStringLiteral("defects")].toArray(), QJsonArray());
        QCOMPARE(message[QStringLiteral("subject")].toString(), kSubject);
        QCOMPARE(message[QStringLiteral("text")].toString().replace(
                     QStringLiteral("\r\n"), QStringLiteral("\n")),
            kText);
        QCOMPARE(message[QStringLiteral("text_charset")].toString(), QStringLiteral("utf-8"));
        QCOMPARE(message[QStringLiteral("from")].toString(), Mail::senderOf(server));
        QCOMPARE(message[QStringLiteral("to")].toVariant().toStringList(), to);
        QVERIFY(!message[QStringLiteral("date")].toString().isEmpty());
        // A Message-ID is enclosed in angle brackets, so a leading '<' shows that one was written.
        QVERIFY(message[QStringLiteral("message_id")].toString().startsWith(QLatin1Char('<')));

        const QJsonArray attachments = message[QStringLiteral("attachments")].toArray();
        QCOMPARE(attachments.size(), picture.isEmpty() ? 0 : 1);
        if (!picture.isEmpty()) {
            const QJsonObject attachment = attachments.first().toObject();
            QCOMPARE(attachment[QStringLiteral("filename")].toString(), pictureName);
            QCOMPARE(attachment[QStringLiteral("content_type")].toString(), pictureType);
            // The attachment data comes back as Base64 in the JSON and is decoded before a
            // byte-for-byte comparison with the source.
            QCOMPARE(
                QByteArray::fromBase64(attachment[QStringLiteral("data")].toString().toLatin1()),
                picture);
        }
    }

    // Each row picks the relay's mode and whether it wants a login, how Mail is configured, and
    // the exact words the Answer must carry.
    void refused_data()
    {
        QTest::addColumn<QString>("relayMode"); // "" when no relay runs
        QTest::addColumn<bool>("relayLogin");
        QTest::addColumn<Mail::Security>("security");
        QTest::addColumn<QString>("password"); // "-": no login at all
        QTest::addColumn<bool>("trustTheCa");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("words");

        const QString me = QStringLiteral("me@localhost");
        QTest::newRow("wrong password")
            << "starttls" << true << Mail::Security::StartTls << kWrongPassword << true << me
            << "邮件服务器拒绝了登录（用户名或密码不对）";
        QTest::newRow("wrong password over SSL/TLS")
            << "tls" << true << Mail::Security::Tls << kWrongPassword << true << me
            << "邮件服务器拒绝了登录（用户名或密码不对）";
        // A plain relay that still wants a login, so the only thing missing is STARTTLS in its
        // offer.
        QTest::newRow("STARTTLS asked, the server has none")
            << "plain" << true << Mail::Security::StartTls << kPassword << true << me
            << "服务器不支持 STARTTLS";
        QTest::newRow("STARTTLS, certificate not trusted")
            << "starttls" << true << Mail::Security::StartTls << kPassword << false << me
            << "安全连接失败（服务器的证书不被信任）";
        QTest::newRow("SSL/TLS, certificate not trusted")
            << "tls" << true << Mail::Security::Tls << kPassword << false << me
            << "安全连接失败（服务器的证书不被信任）";
        // The relay runs in plain mode, so Mail's TLS handshake meets a clear-text SMTP greeting.
        QTest::newRow("SSL/TLS asked, the server speaks plain text")
            << "plain" << false << Mail::Security::Tls << kPassword << true << me
            << "安全连接失败（加密握手没有成功；加密方式选对了吗？）";
        QTest::newRow("the server wants a login, none given")
            << "starttls" << true << Mail::Security::StartTls << "-" << true << me
            << "邮件服务器要求先登录（填写用户名和密码）";
        // Every relay in refused() is told to refuse nobody@localhost; only this row sends to it.
        QTest::newRow("recipient refused") << "starttls" << true << Mail::Security::StartTls
                                           << kPassword << true << "nobody@localhost"
                                           << "收件人被拒绝（服务器应答 550）";
        // An empty mode starts no relay, and the port comes from closedPort().
        QTest::newRow("nobody listening") << "" << false << Mail::Security::Tls << kPassword << true
                                          << me << "连接不上邮件服务器";
    }
    void refused()
    {
        QFETCH(QString, relayMode);
        QFETCH(bool, relayLogin);
        QFETCH(Mail::Security, security);
        QFETCH(QString, password);
        QFETCH(bool, trustTheCa);
        QFETCH(QString, to);
        QFETCH(QString, words);

        // relay stays null for the row with no relay; holding it in a unique_ptr lets one code
        // path cover both cases.
        std::unique_ptr<Relay> relay;
        if (!relayMode.isEmpty()) {
            relay = std::make_unique<Relay>(m_certificates.path(),
                Relay::Options { relayMode, relayLogin, { QStringLiteral("nobody@localhost") } });
            QVERIFY(relay->port() > 0);
        }
        Mail mail;
        // Without this, the server's certificate is signed by a CA that Mail has not been given,
        // which the "not trusted" rows rely on.
        if (trustTheCa)
            mail.setCertificateAuthority(m_certificates.filePath(QStringLiteral("ca.pem")));
        Mail::Server server = serverAt(relay ? relay->port() : closedPort(), security);
        server.to = QStringList { to };
        // "-" means no login: user and password are cleared and a sender is given, matching the
        // unauthenticated row of delivered().
        if (password == QLatin1String("-")) {
            server.user.clear();
            server.password.clear();
            server.from = QStringLiteral("alerts@localhost");
        } else {
            server.password = password;
        }
        const auto outcome = startSending(mail, server, { kSubject, kText, {}, {} });
        QTRY_COMPARE_WITH_TIMEOUT(outcome->calls, 1, kWait);
        QVERIFY(!outcome->answer.ok);
        QCOMPARE(outcome->answer.words, words);
        // Every failure carries some raw detail next to the words, and neither may contain either
        // password, also when the wrong one was sent.
        QVERIFY(!outcome->answer.raw.isEmpty());
        QVERIFY2(!mentionsAPassword(outcome->answer.words + outcome->answer.raw),
            qPrintable(outcome->answer.raw));
        // A refused sending must leave nothing delivered.
        if (relay)
            QCOMPARE(relay->delivered().size(), 0);
    }

    /// A server that takes the connection and then says nothing: the deadline ends it.
    void aSilentServerMeetsTheDeadline()
    {
        // The kernel still completes the TCP handshake into the listen backlog, so Mail connects
        // and then waits for a greeting that never comes.
        QTcpServer silent; // listens, and never reads or answers
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        Mail mail;
        // In milliseconds.
        mail.setDeadline(1500);
        mail.setCertificateAuthority(m_certificates.filePath(QStringLiteral("ca.pem")));
        QElapsedTimer clock;
        clock.start();
        const auto outcome = startSending(mail,
            serverAt(silent.serverPort(), Mail::Security::StartTls), { kSubject, kText, {}, {} });
        QTRY_COMPARE_WITH_TIMEOUT(outcome->calls, 1, kWait);
        QVERIFY(!outcome->answer.ok);
        QCOMPARE(outcome->answer.words, QStringLiteral("2 秒内没有发完"));
        // The lower bound of 1400 rather than 1500 leaves room for coarse timers. The upper bound
        // of 5000 shows that the deadline ended the sending, not kWait or some longer timeout.
        QVERIFY2(clock.elapsed() >= 1400 && clock.elapsed() < 5000,
            qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!mentionsAPassword(outcome->answer.words + outcome->answer.raw));
    }

    /// Destroyed while its sending waits on a silent server: the destructor does not wait, the
    /// answer never comes, and the worker lets go of the connection at once, not at the deadline.
    void destroyedWhileSending()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        auto* mail = new Mail;
        // The deadline is 30 s, far beyond the 3 s allowed below for the connection to close, so
        // only the deletion can explain a close in time.
        mail->setDeadline(30000);
        const auto outcome = startSending(*mail,
            serverAt(silent.serverPort(), Mail::Security::StartTls), { kSubject, kText, {}, {} });
        // The test waits until the connection reaches the server, so the sending is under way when
        // the Mail is deleted.
        QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections(), kWait);
        // Taking the connection gives a socket whose state shows when the other side lets go.
        QTcpSocket* connection = silent.nextPendingConnection();
        QVERIFY(connection);

        QElapsedTimer clock;
        clock.start();
        delete mail;
        // delete must return within a second rather than wait for the worker.
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        // The accepted socket learns that the peer closed only while events are processed, which
        // QTRY does between its checks.
        QTRY_COMPARE_WITH_TIMEOUT(connection->state(), QAbstractSocket::UnconnectedState, 3000);
        QTest::qWait(300); // room for an answer that should not come
        QCOMPARE(outcome->calls, 0);
    }

    /// Many sendings at once, each answered once, to the right caller, all delivered.
    void severalAtOnce()
    {
        // One SSL/TLS relay with login serves four sendings started back to back on the same Mail.
        Relay relay(m_certificates.path(), { QStringLiteral("tls"), true, {} });
        QVERIFY(relay.port() > 0);
        Mail mail;
        mail.setCertificateAuthority(m_certificates.filePath(QStringLiteral("ca.pem")));
        std::vector<std::shared_ptr<Outcome>> outcomes;
        // Subjects numbered 0 to 3 tell the delivered messages apart.
        for (int i = 0; i < 4; ++i)
            outcomes.push_back(startSending(mail, serverAt(relay.port(), Mail::Security::Tls),
                { QStringLiteral("第 %1 封").arg(i), kText, {}, {} }));
        for (const auto& outcome : outcomes) {
            QTRY_COMPARE_WITH_TIMEOUT(outcome->calls, 1, kWait);
            QVERIFY2(outcome->answer.ok, qPrintable(outcome->answer.raw));
        }
        QStringList subjects;
        // Concurrent sendings arrive in no fixed order, so the subjects are sorted before
        // comparing with the expected four.
        for (const QJsonObject& record : relay.delivered())
            subjects << record[QStringLiteral("message")][QStringLiteral("subject")].toString();
        subjects.sort();
        QCOMPARE(subjects,
            QStringList({ QStringLiteral("第 0 封"), QStringLiteral("第 1 封"),
                QStringLiteral("第 2 封"), QStringLiteral("第 3 封") }));
    }

    // Rows mix settings that must pass with ones that must be refused. Ports 0, 65535 and 70000
    // pin the accepted range to 1 to 65535.
    void problemOf_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<Mail::Security>("security");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QStringList>("to");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("problem"); // a part of the words; "" for none

        const QStringList me { QStringLiteral("me@example.com") };
        const QString user = QStringLiteral("robot@example.com");
        const QString subject = QStringLiteral("刷新失败");
        const auto tls = Mail::Security::Tls;
        const auto none = Mail::Security::None;
        QTest::newRow("fine") << "smtp.example.com" << 465 << tls << user << "" << me << subject
                              << "";
        // The user "robot" is no address, so the sender must come from from; the host and the
        // sender use internationalized domain names.
        QTest::newRow("fine, STARTTLS, an IDN host and sender")
            << "邮件.例子.中国" << 587 << Mail::Security::StartTls << "robot"
            << "alerts@例子.中国" << me << subject << "";
        QTest::newRow("empty host")
            << "" << 465 << tls << user << "" << me << subject << "没有填写邮件服务器地址";
        QTest::newRow("blank host")
            << "  " << 465 << tls << user << "" << me << subject << "没有填写邮件服务器地址";
        QTest::newRow("a host that would change the address")
            << "evil.example.com/x?y" << 465 << tls << user << "" << me << subject
            << "邮件服务器地址不对";
        QTest::newRow("port 0") << "smtp.example.com" << 0 << tls << user << "" << me << subject
                                << "端口要在 1 到 65535 之间";
        QTest::newRow("port 70000") << "smtp.example.com" << 70000 << tls << user << "" << me
                                    << subject << "端口要在 1 到 65535 之间";
        QTest::newRow("port 65535")
            << "smtp.example.com" << 65535 << tls << user << "" << me << subject << "";
        // A recipient list whose one entry is a blank counts as having no recipient.
        QTest::newRow("no recipient")
            << "smtp.example.com" << 465 << tls << user << "" << QStringList { QStringLiteral(" ") }
            << subject << "没有填写收件人";
        QTest::newRow("bad recipient")
            << "smtp.example.com" << 465 << tls << user << ""
            << QStringList { QStringLiteral("me@example.com"), QStringLiteral("me at example") }
            << subject << "收件人地址不对：me at example";
        QTest::newRow("recipient with brackets")
            << "smtp.example.com" << 465 << tls << user << ""
            << QStringList { QStringLiteral("<me@example.com>") } << subject << "收件人地址不对";
        // An empty from, together with a user that is no address, leaves no sender.
        QTest::newRow("no sender: user is not an address")
            << "smtp.example.com" << 465 << tls << "robot"
            << "" << me << subject << "没有发件人地址";
        QTest::newRow("bad sender") << "smtp.example.com" << 465 << tls << user << "a@b@c" << me
                                    << subject << "发件人地址不对";
        // A line break in a recipient, the sender or the subject could start a header such as Bcc,
        // so each is refused, and a lone CR in the subject is refused too.
        QTest::newRow("CR/LF in a recipient")
            << "smtp.example.com" << 465 << tls << user << ""
            << QStringList { QStringLiteral("me@example.com\r\nBcc: all@example.com") } << subject
            << "收件人地址里不能有换行";
        QTest::newRow("LF in the sender")
            << "smtp.example.com" << 465 << tls << user << "a@example.com\nBcc: x@example.com" << me
            << subject << "不能有换行";
        QTest::newRow("CR/LF in the subject") << "smtp.example.com" << 465 << tls << user << ""
                                              << me << "刷新失败\r\nBcc: all@example.com"
                                              << "邮件标题里不能有换行";
        QTest::newRow("CR in the subject")
            << "smtp.example.com" << 465 << tls << user << "" << me << "刷新\r失败"
            << "邮件标题里不能有换行";
        QTest::newRow("no encryption to a remote host")
            << "smtp.example.com" << 25 << none << user << "" << me << subject
            << "不加密的连接只能用于本机";
        QTest::newRow("no encryption to 127.0.0.1 via a public address lookalike")
            << "127.0.0.1.example.com" << 25 << none << user << "" << me << subject
            << "不加密的连接只能用于本机";
        QTest::newRow("no encryption to localhost")
            << "localhost" << 25 << none << user << "" << me << subject << "";
        QTest::newRow("no encryption to 127.0.0.1")
            << "127.0.0.1" << 25 << none << user << "" << me << subject << "";
        QTest::newRow("no encryption to ::1")
            << "[::1]" << 25 << none << user << "" << me << subject << "";
    }
    void problemOf()
    {
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(Mail::Security, security);
        QFETCH(QString, user);
        QFETCH(QString, from);
        QFETCH(QStringList, to);
        QFETCH(QString, subject);
        QFETCH(QString, problem);

        // Positional initialization: host, port, security, user, password, from, to.
        Mail::Server server { host, port, security, user, kPassword, from, to };
        const Mail::Letter letter { subject, kText, {}, {} };
        const QString found = Mail::problemOf(server, letter);
        // The expected problem need only be part of the words, since the words may add the
        // offending value, as the "bad recipient" row shows.
        if (problem.isEmpty())
            QCOMPARE(found, QString());
        else
            QVERIFY2(found.contains(problem), qPrintable(found));
        QVERIFY(!mentionsAPassword(found));
        // A letter's own problems are not the server's.
        if (!subject.contains(QLatin1Char('\n')) && !subject.contains(QLatin1Char('\r')))
            QCOMPARE(Mail::problemOf(server), found);

        if (problem.isEmpty())
            return;
        // send() refuses it the same way, from the event loop, without connecting anywhere.
        Mail mail;
        const auto outcome = startSending(mail, server, letter);
        // send() must not answer synchronously even for settings it refuses. QTRY_COMPARE then
        // waits with its default timeout, and the answer's words must equal what problemOf found.
        QCOMPARE(outcome->calls, 0);
        QTRY_COMPARE(outcome->calls, 1);
        QVERIFY(!outcome->answer.ok);
        QCOMPARE(outcome->answer.words, found);
    }

    // Each row pins a moment with a fixed UTC offset and the exact Date header it must produce.
    // For the second row the offset is -(3 * 3600 + 1800) = -12600 seconds, written -0330 as sign,
    // hours and minutes.
    void message_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QByteArray>("date");

        QTest::newRow("China") << QDateTime(QDate(2024, 1, 2), QTime(9, 5, 7), Qt::OffsetFromUTC,
            8 * 3600) << QByteArray("Date: Tue, 02 Jan 2024 09:05:07 +0800\r\n");
        QTest::newRow("west of Greenwich, half hours") << QDateTime(QDate(2024, 11, 30),
            QTime(23, 59, 0), Qt::OffsetFromUTC,
            -(3 * 3600 + 1800)) << QByteArray("Date: Sat, 30 Nov 2024 23:59:00 -0330\r\n");
    }
    /// The headers as built, also when a line break gets past problemOf(): it must not make a
    /// header of its own.
    void message()
    {
        QFETCH(QDateTime, now);
        QFETCH(QByteArray, date);
        // serverAt leaves from at its default, and the From line expected below is kUser's
        // address.
        Mail::Server server = serverAt(465, Mail::Security::Tls);
        // The CR/LF in the recipient and the subject go straight to message(), not through
        // problemOf, so message() itself must keep a line break from starting a Bcc header.
        server.to = QStringList { QStringLiteral("me@localhost\r\nBcc: all@example.com") };
        const QByteArray message = Mail::message(
            server, { QStringLiteral("标题\r\nBcc: all@example.com"), kText, {}, {} }, now);
        // The Date header must be the very first line, built from the given now rather than the
        // clock.
        QVERIFY(message.startsWith(date));
        QVERIFY(!message.contains("\r\nBcc:"));
        QVERIFY(!message.contains(kPassword.toUtf8()));
        QVERIFY(message.contains("\r\nFrom: robot@localhost\r\n"));
        QVERIFY(message.contains("\r\nMIME-Version: 1.0\r\n"));
        QVERIFY(message.contains("\r\nContent-Type: text/plain; charset=UTF-8\r\n"));
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, which is enough for the event loop,
// sockets and processes. The .moc include is needed because the Q_OBJECT class is defined in this
// .cpp.
QTEST_GUILESS_MAIN(tst_Mail)
#include "tst_Mail.moc"
