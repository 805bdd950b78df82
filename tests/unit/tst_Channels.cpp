// Every kind of alert channel against one loopback stand-in that speaks each service's interface as
// the service documents it (WeCom, DingTalk and Feishu robots, signed or not, any JSON address,
// Server酱, PushPlus, Bark, ntfy, a Telegram bot) and an e-mail relay on this computer: the text
// each service shows, Chinese intact; the picture where the service takes one; each service's own
// refusal inside an answer of HTTP 200; the secrets in no answer, message or log line, also when
// the service says them back; one channel that hangs or fails holding up no other; the flood
// limit; and the settings a channel is refused for.
//
// The stand-in reads each request the way the service does and records what it would show, and
// what it finds wrong with the request: it knows the keys, tokens and signing secrets of its
// robots, and checks the signatures itself.
#include "desktop/Alerts.h"
#include "tests/support/SmtpRelay.h"
#include "tests/support/TestServer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <unistd.h>

using desktop::Alerts;
using desktop::Channel;
using Kind = Channel::Kind;

Q_DECLARE_METATYPE(Kind)

namespace {
// What the stand-in's robots and accounts are, and what the channels are given.
const QString kWeComKey = QStringLiteral("3f1c9a7e-5b2d-4c8e-9a1f-7e6d5c4b3a21");
const QString kDingToken = QStringLiteral("d1n67a1kacce55t0ken0fap1a1nr0b07");
const QString kDingSignedToken = QStringLiteral("d1n67a1kacce55t0ken0fa51gnedr0b0");
const QString kDingSecret
    = QStringLiteral("SEC5d9f0c7b1e2a4f6c8d0e1f3a5b7c9d1e3f5a7b9c1d3e5f7a9b1c3d5e7f9a1b3c");
// Feishu works the same way: the hook in the path picks the plain robot or the signed one, and
// only the signed one is checked against kFeishuSecret.
const QString kFeishuHook = QStringLiteral("0b7e3a52-9c1d-4e8f-a6b2-f3c4d5e6a7b8");
const QString kFeishuSignedHook = QStringLiteral("5e1c2d3f-4a5b-4c6d-8e7f-9a0b1c2d3e4f");
const QString kFeishuSecret = QStringLiteral("qwFsSecretForSigning9x8y7z");
const QString kJsonSecret = QStringLiteral("7c4e-private-path-91ab");
// Sits in the path right before ".send"; the Server酱 reader takes it from the first capture group
// of its pattern.
const QString kSendKey = QStringLiteral("SCT246810TxKq9Lm2Np4Rs6Tv8Wx");
const QString kPushPlusToken = QStringLiteral("be8652e98bd04139a13e1bffcd6d0f71");
const QString kBarkKey = QStringLiteral("ynJ5Ft4atkMkWeo2PAvFhF");
// Only kNtfyLockedTopic needs the bearer token; any other topic than these two is refused as
// unknown.
const QString kNtfyTopic = QStringLiteral("dravik-alerts-7f3k9q2m");
const QString kNtfyLockedTopic = QStringLiteral("dravik-locked-4h8w1x6z");
const QString kNtfyToken = QStringLiteral("tk_AgQdq7mVBoFD37zQVN29RhuMzNIz2");
// Sent in the path after "bot", as /tg/bot<token>/<method>, so every Telegram request target
// carries the token.
const QString kTelegramToken = QStringLiteral("123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw");
// Compared as text with whatever the request gives as chat_id, whether a JSON field or a multipart
// part.
const QString kChat = QStringLiteral("-1001234567890");
// The user and password reach only the "password" variant of the mail channel; the relay asks for
// no login, so the tests check only that the password is never shown.
const QString kMailUser = QStringLiteral("robot@localhost");
const QString kMailPassword = QStringLiteral("Pw-mail-7g2QzX");

// Its fields hold Chinese text, the address's path too, so each check that a field is shown also
// checks that no character was lost in encoding.
const desktop::AlertMessage kMessage { QStringLiteral("前程无忧"), QStringLiteral("刷新失败"),
    QStringLiteral("没有找到“刷新简历”按钮"), QStringLiteral("2026-03-04 05:06:07"),
    QStringLiteral("https://www.51job.com/简历?id=7") };

/// A PNG's signature and enough bytes of every value to catch a byte lost or changed.
QByteArray picture()
{
    // The eight-byte PNG signature, given with its length so the constructor takes exactly these
    // bytes.
    QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
    // Because 7 is odd, i * 7 % 256 runs through all 256 byte values in every 256 steps (i = 1
    // gives 7, i = 37 gives 259 % 256 = 3); 6000 bytes hold each value about 23 times, NUL, CR, LF
    // and bytes above 0x7F included.
    for (int i = 0; i < 6000; ++i)
        bytes += char(i * 7 % 256);
    return bytes;
}

/// What a service took from one request, read the way the service reads it.
struct Got {
    // The HTTP method as the server saw it, or "SMTP" for what the relay delivered.
    std::string method;
    // The raw target, path and query together, before decoding.
    std::string target;
    // Stays empty for services whose readers fill only the text (WeCom, DingTalk, Feishu, JSON,
    // Telegram); the tests join title and text before searching them.
    QString title;
    QString text;
    // The decoded picture bytes: from Base64 for WeCom and mail, raw from the body or multipart
    // part for ntfy and Telegram.
    QByteArray picture;
    QString pictureName;
    // Each reader overwrites this as it finds things, so only the last finding is kept; in Take
    // mode any non-empty value turns the answer into HTTP 400.
    QString complaint; ///< what the service finds wrong with the request; empty when nothing
};

// httplib's get_param_value gives an empty string for a missing parameter, so an absent query or
// form field compares as an empty QString; the bytes are read as UTF-8.
QString param(const httplib::Request& req, const char* name)
{
    return QString::fromStdString(req.get_param_value(name));
}

// A missing header likewise reads as an empty QString.
QString header(const httplib::Request& req, const char* name)
{
    return QString::fromStdString(req.get_header_value(name));
}

/// A JSON body as the services want it: an object, sent as application/json.
QJsonObject jsonBody(const httplib::Request& req, Got& got)
{
    // A prefix check, so "application/json; charset=utf-8" also passes.
    if (!header(req, "Content-Type").startsWith(QLatin1String("application/json")))
        got.complaint = QStringLiteral("Content-Type is not application/json: ")
            + header(req, "Content-Type");
    // A body that does not parse and one that parses to an array both get the same complaint;
    // document.object() then gives an empty object, so every later lookup yields empty strings
    // rather than failing.
    QJsonParseError error {};
    const QJsonDocument document
        = QJsonDocument::fromJson(QByteArray::fromStdString(req.body), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        got.complaint = QStringLiteral("the body is not a JSON object");
    return document.object();
}

// The first argument is the key and the second the message, the reverse of
// QMessageAuthenticationCode::hash's order; the Base64 text is what the readers compare with the
// decoded "sign" values.
QByteArray hmac(const QByteArray& key, const QByteArray& message)
{
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256).toBase64();
}

/// The e-mail relay on this computer, plain text and no login, for the whole run.
class Relay {
public:
    // SMTP_RELAY is a build-time string naming the relay program; it runs as long as this member
    // does, that is for the whole test object.
    Relay()
        : m_relay(QStringLiteral(SMTP_RELAY), { QStringLiteral("--mode"), QStringLiteral("plain") })
    {
    }
    // initTestCase requires a positive port before any test runs.
    int port() const { return m_relay.port(); }
    /// The messages kept so far, as a mail program shows them (Python's own parser).
    std::vector<Got> delivered() const
    {
        // Reads every record the relay kept since it started, not only this test's; received()
        // drops the ones counted in init().
        std::vector<Got> mails;
        for (const QJsonObject& record : m_relay.delivered()) {
            const QJsonObject message = record.value(QStringLiteral("message")).toObject();
            Got got;
            got.method = "SMTP";
            got.title = message.value(QStringLiteral("subject")).toString();
            // Line ends are reduced to "\n" so the text compares with the message the same way as
            // the HTTP services' texts do.
            got.text = message.value(QStringLiteral("text"))
                           .toString()
                           .replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            // Whatever the mail parser found wrong with a message becomes its complaint, so a
            // malformed mail fails the same checks as a refused request.
            const QJsonArray defects = message.value(QStringLiteral("defects")).toArray();
            if (!defects.isEmpty())
                got.complaint = QString::fromUtf8(QJsonDocument(defects).toJson());
            const QJsonArray attachments = message.value(QStringLiteral("attachments")).toArray();
            if (!attachments.isEmpty()) {
                // Only the first attachment is read; a mail with more shows just that one.
                const QJsonObject one = attachments.first().toObject();
                got.picture = QByteArray::fromBase64(
                    one.value(QStringLiteral("data")).toString().toLatin1());
                got.pictureName = one.value(QStringLiteral("filename")).toString();
            }
            mails.push_back(got);
        }
        return mails;
    }

private:
    testing::SmtpRelay m_relay;
};

/// Everything written to this process's stderr, and every Qt message, while it lives.
class Stderr {
public:
    // The file is opened first and stderr flushed, so output written before the capture still goes
    // to the real stderr; dup keeps the real descriptor for restore().
    Stderr()
    {
        m_file.open();
        std::fflush(stderr);
        m_saved = ::dup(2);
        ::dup2(m_file.handle(), 2);
        // s_logged is static and shared by every instance, so it is emptied here; two instances
        // alive at once would share it.
        s_logged.clear();
        s_previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext& context, const QString& text) {
                // The handler captures nothing because a QtMessageHandler is a plain function
                // pointer, hence the static members; each message is kept and then handed on to
                // the handler that was in place before.
                s_logged << text;
                s_previous(type, context, text);
            });
    }
    // Puts stderr back when written() was never called.
    ~Stderr() { restore(); }
    /// What was written, once it is over.
    QString written()
    {
        // Restores first, so nothing more goes to the file and the Qt handler is put back, then
        // reads the file from its start and adds the Qt messages after it.
        restore();
        m_file.seek(0);
        return QString::fromUtf8(m_file.readAll()) + s_logged.join(QLatin1Char('\n'));
    }

private:
    // m_saved below zero means already restored, so calling this from written() and again from the
    // destructor is harmless.
    void restore()
    {
        if (m_saved < 0)
            return;
        qInstallMessageHandler(s_previous);
        // Flushed before dup2, so text still buffered for stderr lands in the file and not on the
        // real stderr.
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        m_saved = -1;
    }
    QTemporaryFile m_file;
    // The saved copy of descriptor 2 while the capture is on; -1 once restored.
    int m_saved = -1;
    static inline QStringList s_logged;
    static inline QtMessageHandler s_previous = nullptr;
};

/// Whether `text` shows `secret`: whole, percent-encoded, or a piece of it long enough to tell
/// (a secret cut where the text was cut).
bool shows(const QString& text, const QString& secret)
{
    // Case-insensitive, because an answer may show a secret upper- or lower-cased; the
    // percent-encoded form covers secrets sent in a URL, where a reserved character such as ':'
    // becomes %3A.
    if (text.contains(secret, Qt::CaseInsensitive)
        || text.contains(QString::fromLatin1(QUrl::toPercentEncoding(secret)), Qt::CaseInsensitive))
        return true;
    // Any 12-character run of the secret counts as showing it: a 20-character secret gives 9
    // windows, i = 0 to 8; a secret shorter than 12 is found only whole.
    constexpr qsizetype kPiece = 12;
    for (qsizetype i = 0; i + kPiece <= secret.size(); ++i)
        if (text.contains(secret.mid(i, kPiece), Qt::CaseInsensitive))
            return true;
    return false;
}
} // namespace

/// The services, one server: each at a path of its own, as its documentation has it.
class Services {
public:
    // Chosen per service with setMode; a service with no mode set answers as Take.
    enum class Mode {
        // In Take mode a request with a complaint gets HTTP 400 with that complaint; otherwise the
        // answer from setAnswer or the service's documented success.
        Take, ///< the service's documented success, or the answer the test set
        Hang, ///< no answer until the test is over
        Fail, ///< HTTP 500
        Echo, ///< the service's own error, saying the key, token or address back
        EchoAtTheEdge, ///< the same, with the secret where an answer shown to people is cut
    };

    // Each reader only records what the service would show and what it finds wrong; serve() wraps
    // it and picks the answer from the service's mode.
    Services()
    {
        // The key must be in the query; text and image messages are the only types taken, each
        // checked against its own limits.
        serve("wecom", "Post", R"(/wecom/send)", [](const httplib::Request& req, Got& got) {
            if (param(req, "key") != kWeComKey)
                got.complaint = QStringLiteral("errcode 93000: invalid webhook url");
            const QJsonObject body = jsonBody(req, got);
            const QString type = body.value(QStringLiteral("msgtype")).toString();
            if (type == QLatin1String("text")) {
                got.text = body.value(QStringLiteral("text"))
                               .toObject()
                               .value(QStringLiteral("content"))
                               .toString();
                // Counted in UTF-8 bytes, not characters: a Chinese character takes three bytes,
                // so about 682 of them reach the limit.
                if (got.text.toUtf8().size() > 2048)
                    got.complaint = QStringLiteral("content over 2048 bytes");
            } else if (type == QLatin1String("image")) {
                const QJsonObject image = body.value(QStringLiteral("image")).toObject();
                got.picture = QByteArray::fromBase64(
                    image.value(QStringLiteral("base64")).toString().toLatin1());
                // toHex gives lowercase hex and the comparison is exact, so an uppercase MD5 or
                // one of other bytes than those decoded is refused.
                const QString md5 = QString::fromLatin1(
                    QCryptographicHash::hash(got.picture, QCryptographicHash::Md5).toHex());
                if (image.value(QStringLiteral("md5")).toString() != md5)
                    got.complaint = QStringLiteral("md5 is not that of the picture");
                if (got.picture.size() > 2 * 1024 * 1024)
                    got.complaint = QStringLiteral("picture over 2 MB");
            } else {
                // A missing msgtype reads as empty and lands here too.
                got.complaint = QStringLiteral("msgtype is neither text nor image: ") + type;
            }
        });
        // Either token is taken; only the signed robot's token also demands timestamp and sign in
        // the query.
        serve("dingtalk", "Post", R"(/dingtalk/robot/send)",
            [](const httplib::Request& req, Got& got) {
                const QString token = param(req, "access_token");
                if (token != kDingToken && token != kDingSignedToken)
                    got.complaint = QStringLiteral("errcode 300001: token is not exist");
                if (token == kDingSignedToken) {
                    // timestamp (ms) and sign = Base64(HMAC-SHA256(secret, timestamp "\n" secret))
                    const QString stamp = param(req, "timestamp");
                    // A missing or non-numeric timestamp becomes 0, so the skew is the whole time
                    // since the epoch and the request is refused.
                    const qint64 skew = QDateTime::currentMSecsSinceEpoch() - stamp.toLongLong();
                    const QByteArray sign
                        = hmac(kDingSecret.toUtf8(), stamp.toUtf8() + '\n' + kDingSecret.toUtf8());
                    // The age is checked before the signature, so a correctly signed but stale
                    // request gets the timestamp complaint, not the signature one.
                    if (std::abs(skew) > 3600 * 1000)
                        got.complaint = QStringLiteral("timestamp out of the hour: ") + stamp;
                    else if (param(req, "sign").toLatin1() != sign)
                        got.complaint = QStringLiteral("errcode 310000: sign not match");
                }
                // The body is read after the query checks, so a body complaint replaces a token or
                // signature complaint.
                const QJsonObject body = jsonBody(req, got);
                if (body.value(QStringLiteral("msgtype")).toString() != QLatin1String("text"))
                    got.complaint = QStringLiteral("msgtype is not text");
                // The text is taken even when msgtype is wrong, so a test's failure message can
                // still show it.
                got.text = body.value(QStringLiteral("text"))
                               .toObject()
                               .value(QStringLiteral("content"))
                               .toString();
            });
        serve("feishu", "Post", R"(/feishu/open-apis/bot/v2/hook/([^/]+))",
            [](const httplib::Request& req, Got& got) {
                // The hook is the first capture group of the path pattern.
                const QString hook = QString::fromStdString(req.matches[1]);
                if (hook != kFeishuHook && hook != kFeishuSignedHook)
                    got.complaint
                        = QStringLiteral("code 19001: incoming webhook access token invalid");
                const QJsonObject body = jsonBody(req, got);
                if (hook == kFeishuSignedHook) {
                    // "timestamp" (s, a string) and sign = Base64(HMAC-SHA256(key = timestamp "\n"
                    // secret, message = nothing))
                    const QJsonValue stamp = body.value(QStringLiteral("timestamp"));
                    // The timestamp must be a JSON string of seconds; toString() of a number gives
                    // an empty string, but the isString check refuses it before any signature
                    // comparison.
                    const qint64 skew
                        = QDateTime::currentSecsSinceEpoch() - stamp.toString().toLongLong();
                    const QByteArray sign
                        = hmac(stamp.toString().toUtf8() + '\n' + kFeishuSecret.toUtf8(), {});
                    // Here too the age is checked first, and a bad timestamp hides a bad
                    // signature.
                    if (!stamp.isString() || std::abs(skew) > 3600)
                        got.complaint = QStringLiteral("timestamp is not seconds within the hour");
                    else if (body.value(QStringLiteral("sign")).toString().toLatin1() != sign)
                        got.complaint = QStringLiteral("code 19021: sign match fail");
                }
                // msg_type is checked after the signature, so its complaint takes precedence when
                // both are wrong.
                if (body.value(QStringLiteral("msg_type")).toString() != QLatin1String("text"))
                    got.complaint = QStringLiteral("msg_type is not text");
                // The text sits under content.text; a missing object reads as empty text.
                got.text = body.value(QStringLiteral("content"))
                               .toObject()
                               .value(QStringLiteral("text"))
                               .toString();
            });
        // The hook's secret is the last path segment; anything else there is refused.
        serve("json", "Post", R"(/json/hook/([^/]+))", [](const httplib::Request& req, Got& got) {
            if (QString::fromStdString(req.matches[1]) != kJsonSecret)
                got.complaint = QStringLiteral("no such hook");
            const QJsonObject body = jsonBody(req, got);
            QStringList parts;
            // Six named fields, each read as a string; missing or non-string ones become empty
            // lines, so the text always has six lines, 5 newlines between them.
            for (const char* name : { "site", "outcome", "reason", "time", "address", "text" })
                parts << body.value(QLatin1String(name)).toString();
            got.text = parts.join(QLatin1Char('\n'));
        });
        // Server酱: POST <server>/<SendKey>.send with title (required, at most 32 characters)
        // and desp (Markdown), as a form or as JSON.
        serve("serverchan", "Post", R"(/sc/([^/]+)\.send)",
            [](const httplib::Request& req, Got& got) {
                // The SendKey is the capture between "/sc/" and ".send".
                if (QString::fromStdString(req.matches[1]) != kSendKey)
                    got.complaint = QStringLiteral("code 40001: bad pushtoken");
                // JSON or form is chosen by Content-Type; a body of any other type is still read
                // as form fields after the complaint is set.
                if (header(req, "Content-Type").startsWith(QLatin1String("application/json"))) {
                    const QJsonObject body = jsonBody(req, got);
                    got.title = body.value(QStringLiteral("title")).toString();
                    got.text = body.value(QStringLiteral("desp")).toString();
                } else {
                    if (!header(req, "Content-Type")
                             .startsWith(QLatin1String("application/x-www-form-urlencoded")))
                        got.complaint = QStringLiteral("neither a form nor JSON");
                    got.title = param(req, "title");
                    got.text = param(req, "desp");
                }
                // Checked last, so it replaces every earlier complaint; the length is in UTF-16
                // units, where a Chinese character counts as one.
                if (got.title.isEmpty() || got.title.size() > 32)
                    got.complaint = QStringLiteral("title empty or over 32 characters");
            });
        // PushPlus: POST <server>/send, JSON token, title, content (required).
        serve("pushplus", "Post", R"(/pp/send)", [](const httplib::Request& req, Got& got) {
            // The token travels in the JSON body, not the URL, which is why the echo for this
            // service says the body back.
            const QJsonObject body = jsonBody(req, got);
            if (body.value(QStringLiteral("token")).toString() != kPushPlusToken)
                got.complaint = QStringLiteral("code 903: 无效的用户令牌");
            got.title = body.value(QStringLiteral("title")).toString();
            got.text = body.value(QStringLiteral("content")).toString();
            // An empty or missing content is refused even when the token is right.
            if (got.text.isEmpty())
                got.complaint = QStringLiteral("content is required");
        });
        // Bark: POST <server>/push, JSON device_key, title, body.
        serve("bark", "Post", R"(/bark/push)", [](const httplib::Request& req, Got& got) {
            // The device key travels in the JSON body as device_key.
            const QJsonObject body = jsonBody(req, got);
            if (body.value(QStringLiteral("device_key")).toString() != kBarkKey)
                got.complaint = QStringLiteral("failed to get device token");
            got.title = body.value(QStringLiteral("title")).toString();
            got.text = body.value(QStringLiteral("body")).toString();
        });
        // ntfy: PUT or POST to the topic. The body is the message, or with a file name the
        // attachment, and then the message comes in the query (message/m) or X-Message; the title
        // in the query (title/t) or X-Title. A locked topic wants "Authorization: Bearer <token>".
        const auto ntfy = [](const httplib::Request& req, Got& got) {
            // The topic is the path segment after "/ntfy/"; only the two known topics are taken.
            const QString topic = QString::fromStdString(req.matches[1]);
            if (topic != kNtfyTopic && topic != kNtfyLockedTopic)
                got.complaint = QStringLiteral("no such topic");
            // The header must equal "Bearer " plus the token exactly; any other scheme, spacing or
            // token is refused.
            if (topic == kNtfyLockedTopic
                && header(req, "Authorization") != QStringLiteral("Bearer ") + kNtfyToken)
                got.complaint = QStringLiteral("40301 forbidden: no token");
            // Query parameters are tried before headers, each list in order, and the first name
            // present wins even when its value is empty.
            const auto first = [&](std::initializer_list<const char*> params,
                                   std::initializer_list<const char*> headers) {
                for (const char* name : params)
                    if (req.has_param(name))
                        return param(req, name);
                for (const char* name : headers)
                    if (req.has_header(name))
                        return header(req, name);
                return QString();
            };
            // The title may come from the query or from any of the listed headers; none present
            // leaves it empty.
            got.title = first({ "title", "t" }, { "X-Title", "Title", "ti", "t" });
            got.pictureName
                = first({ "filename", "file", "f" }, { "X-Filename", "Filename", "file", "f" });
            // Without a file name the body is the message text; with one the body is the
            // attachment's raw bytes and the text comes from message/m or the message headers.
            if (got.pictureName.isEmpty()) {
                got.text = QString::fromUtf8(QByteArray::fromStdString(req.body));
            } else {
                got.picture = QByteArray::fromStdString(req.body);
                got.text = first({ "message", "m" }, { "X-Message", "Message", "m" });
            }
        };
        // One reader serves both methods, so a channel using POST and one using PUT are checked
        // alike.
        serve("ntfy", "Post", R"(/ntfy/([^/]+))", ntfy);
        serve("ntfy", "Put", R"(/ntfy/([^/]+))", ntfy);
        // Telegram: <server>/bot<token>/sendMessage (chat_id, text of at most 4096 characters) and
        // sendPhoto (multipart: chat_id, caption of at most 1024, photo).
        serve("telegram", "Post", R"(/tg/bot([^/]+)/(sendMessage|sendPhoto))",
            [](const httplib::Request& req, Got& got) {
                // Capture 1 is the token and capture 2 the method name, which picks how the rest
                // of the request is read.
                if (QString::fromStdString(req.matches[1]) != kTelegramToken)
                    got.complaint = QStringLiteral("401 Unauthorized");
                QString chat;
                if (req.matches[2] == "sendMessage") {
                    const QJsonObject body = jsonBody(req, got);
                    // chat_id is compared through its text form, so a JSON string or number both
                    // reach the chat check.
                    chat = body.value(QStringLiteral("chat_id")).toVariant().toString();
                    got.text = body.value(QStringLiteral("text")).toString();
                    // The 4096 limit is in UTF-16 units.
                    if (got.text.isEmpty() || got.text.size() > 4096)
                        got.complaint
                            = QStringLiteral("400 Bad Request: message text is empty or too long");
                } else {
                    // Multipart is required for a photo; the parts are still looked up after the
                    // complaint, and a missing part reads as empty content.
                    if (!req.is_multipart_form_data())
                        got.complaint
                            = QStringLiteral("a photo is uploaded as multipart/form-data");
                    chat = QString::fromStdString(req.get_file_value("chat_id").content);
                    got.text = QString::fromStdString(req.get_file_value("caption").content);
                    const httplib::MultipartFormData photo = req.get_file_value("photo");
                    got.picture = QByteArray::fromStdString(photo.content);
                    got.pictureName = QString::fromStdString(photo.filename);
                    // A photo part with no bytes or no file name counts as no photo.
                    if (got.picture.isEmpty() || got.pictureName.isEmpty())
                        got.complaint
                            = QStringLiteral("400 Bad Request: there is no photo in the request");
                    // The caption limit for a photo is 1024, a quarter of the text message's
                    // limit.
                    if (got.text.size() > 1024)
                        got.complaint
                            = QStringLiteral("400 Bad Request: message caption is too long");
                }
                // Checked last for both methods, so a wrong chat replaces any earlier complaint.
                if (chat != kChat)
                    got.complaint = QStringLiteral("400 Bad Request: chat not found");
            });
    }
    ~Services()
    {
        // The body runs before members are destroyed, so hanging handlers see the new generation
        // and return within 10 ms, before m_server's destructor waits for them.
        ++m_generation; // the hanging answers end before the server stops
    }

    // Gives an absolute address on the test server for a path, query included; channelOf builds
    // every channel's address or server from it.
    QUrl url(const QString& path) const { return m_server.url(path.toStdString()); }

    /// What `service` took since the last clear(), in order.
    std::vector<Got> got(const std::string& service) const
    {
        // Returns a copy taken under the lock, so the caller can read it while handlers keep
        // adding; an unknown service name gives an empty list.
        std::lock_guard lock(m_mutex);
        const auto found = m_got.find(service);
        return found == m_got.end() ? std::vector<Got>() : found->second;
    }
    // Takes effect for requests that arrive after it; serve's handler reads the mode per request.
    void setMode(const std::string& service, Mode mode)
    {
        std::lock_guard lock(m_mutex);
        m_modes[service] = mode;
    }
    // Replaces the documented success body, only in Take mode and only for a request with no
    // complaint.
    void setAnswer(const std::string& service, const QByteArray& answer)
    {
        std::lock_guard lock(m_mutex);
        m_answers[service] = answer.toStdString();
    }
    /// Forgets what came and how to answer; answers still hanging end.
    void clear()
    {
        // Incremented before taking the lock: hanging handlers sleep without the lock and watch
        // the counter, so they end even while the maps are being emptied.
        ++m_generation;
        std::lock_guard lock(m_mutex);
        m_got.clear();
        m_modes.clear();
        m_answers.clear();
    }

private:
    using Reader = std::function<void(const httplib::Request&, Got&)>;

    void serve(const std::string& service, const char* method, const char* pattern, Reader read)
    {
        // The reader runs outside the lock; only recording the request and reading mode and answer
        // happen under it.
        auto handler = [this, service, read](const httplib::Request& req, httplib::Response& res) {
            Got got;
            got.method = req.method;
            got.target = req.target;
            read(req, got);
            Mode mode = Mode::Take;
            std::string answer;
            {
                std::lock_guard lock(m_mutex);
                // Recorded before the mode is acted on, so a request that will hang or fail is
                // still in got(); oneChannelHoldsUpNoOther relies on this to see the stuck service
                // was reached.
                m_got[service].push_back(got);
                // count() is checked first, so operator[] never adds an empty entry for a service
                // without a setting.
                mode = m_modes.count(service) ? m_modes[service] : Mode::Take;
                answer = m_answers.count(service) ? m_answers[service] : std::string();
            }
            // A snapshot of the generation when the answer was chosen; clear() or the destructor
            // changing it ends the hang.
            const int generation = m_generation;
            switch (mode) {
            case Mode::Hang:
                // Sleeps in 10 ms steps, at most 3000 of them, 30 s in all, then returns without
                // filling in a status or body.
                for (int i = 0; i < 3000 && generation == m_generation; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                return;
            case Mode::Fail:
                // An HTML error page, not JSON, so a channel must judge the status before parsing.
                res.status = 500;
                res.set_content("<html><body>Internal Server Error</body></html>", "text/html");
                return;
            case Mode::Echo:
            // Echo answers even a flawless request, and ignores its complaint and any answer set
            // by the test.
            case Mode::EchoAtTheEdge: {
                const auto [status, body] = echo(service, req, mode == Mode::EchoAtTheEdge);
                res.status = status;
                res.set_content(body, "application/json");
                return;
            }
            case Mode::Take:
                break;
            }
            // A found fault is answered with 400 and the complaint as JSON, which the channel must
            // treat as no delivery.
            if (!got.complaint.isEmpty()) {
                res.status = 400;
                res.set_content(QJsonDocument(QJsonObject { { "complaint", got.complaint } })
                                    .toJson(QJsonDocument::Compact)
                                    .toStdString(),
                    "application/json");
                return;
            }
            // The test's answer, when set, goes out with HTTP 200 in place of the service's
            // documented success.
            res.set_content(answer.empty() ? success(service) : answer, "application/json");
        };
        // Only "Put" picks PUT; any other method string registers the route as POST.
        if (std::string(method) == "Put")
            m_server.http().Put(pattern, handler);
        else
            m_server.http().Post(pattern, handler);
    }

    /// Each service's answer when it took the message, as documented.
    static std::string success(const std::string& service)
    {
        // Looked up by the names serve registers; at() throws std::out_of_range for any other.
        static const std::map<std::string, std::string> answers {
            { "wecom", R"({"errcode":0,"errmsg":"ok"})" },
            { "dingtalk", R"({"errcode":0,"errmsg":"ok"})" },
            { "feishu",
                R"({"code":0,"msg":"success","data":{},"Extra":null,"StatusCode":0,"StatusMessage":"success"})" },
            { "json", R"({"ok":true})" },
            { "serverchan",
                R"({"code":0,"message":"","data":{"pushid":"123456","readkey":"SCTabc","error":"SUCCESS","errno":0}})" },
            { "pushplus",
                R"({"code":200,"msg":"请求成功","data":"075074e3c17e449e9a0cb79cc6f3fc83"})" },
            { "bark", R"({"code":200,"message":"success","timestamp":1767225600})" },
            { "ntfy",
                R"({"id":"sPs71M8A2T","time":1767225600,"expires":1767268800,"event":"message","topic":"t","message":"m"})" },
            { "telegram",
                R"({"ok":true,"result":{"message_id":7,"date":1767225600,"chat":{"id":-1001234567890,"type":"supergroup"},"text":"m"}})" },
        };
        return answers.at(service);
    }

    /// The service's own error, saying back what it was sent to and the key or token in it.
    static std::pair<int, std::string> echo(
        const std::string& service, const httplib::Request& req, bool atTheEdge)
    {
        // said carries the path, the full target with its query and the Authorization header, so
        // any secret in the address or a bearer token is said back.
        const QString target = QString::fromStdString(req.target);
        const QString said = QString::fromStdString(req.path) + QLatin1Char(' ') + target
            + QLatin1Char(' ') + QString::fromStdString(req.get_header_value("Authorization"));
        QJsonObject body;
        // 200 unless the branch below changes it: most services refuse inside an answer of HTTP
        // 200, only ntfy and Telegram give an error status.
        int status = 200;
        // Unused unless atTheEdge is set; then it is the one secret put at the cut.
        QString secret; // where the edge is asked for: the one secret that goes there
        // The three share one error body; they differ only in the secret chosen for the edge.
        if (service == "wecom" || service == "dingtalk" || service == "json") {
            body = { { "errcode", 93000 },
                { "errmsg", QStringLiteral("invalid webhook url: ") + said } };
            secret = service == "wecom" ? kWeComKey : service == "json" ? kJsonSecret : kDingToken;
        } else if (service == "feishu") {
            body = { { "code", 19001 },
                { "msg",
                    QStringLiteral("param invalid: incoming webhook access token invalid: ")
                        + said } };
            secret = kFeishuHook;
        } else if (service == "serverchan") {
            body = { { "code", 40001 }, { "message", QStringLiteral("bad pushtoken ") + said } };
            secret = kSendKey;
        } else if (service == "pushplus") {
            // PushPlus says back the whole request body, where the token travels.
            body = { { "code", 903 },
                { "msg", QStringLiteral("无效的用户令牌：") + QString::fromStdString(req.body) } };
            secret = kPushPlusToken;
        } else if (service == "bark") {
            // Bark says back the body too, which holds device_key.
            body = { { "code", 400 },
                { "message",
                    QStringLiteral("failed to get device token: ")
                        + QString::fromStdString(req.body) } };
            secret = kBarkKey;
        } else if (service == "ntfy") {
            // ntfy refuses with HTTP 403 and a JSON error naming what was sent.
            status = 403;
            body = { { "code", 40301 }, { "http", 403 },
                { "error", QStringLiteral("forbidden: ") + said } };
            secret = kNtfyToken;
        } else if (service == "telegram") {
            // Telegram refuses with HTTP 401 and its own "ok": false body.
            status = 401;
            body = { { "ok", false }, { "error_code", 401 },
                { "description", QStringLiteral("Unauthorized: ") + said } };
            secret = kTelegramToken;
        }
        std::string text = QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
        if (atTheEdge) {
            // The secret starts a little before the 300th character, where an answer shown to
            // people is cut.
            const QString lead = QStringLiteral("{\"ok\":false,\"error_code\":401,\"errcode\":401,"
                                                "\"code\":401,\"description\":\"Unauthorized: ");
            // lead plus 286 - lead.size() padding puts the secret's first character at index 286;
            // an answer cut at 300 characters still keeps 14 of it, more than the 12 that shows()
            // looks for; the lead is ASCII, so characters and bytes agree.
            text = (lead + QString(286 - lead.size(), QLatin1Char('x')) + secret
                + QStringLiteral("\"}"))
                       .toStdString();
        }
        return { status, text };
    }

    // Atomic because server threads read it without the mutex while the test thread changes it.
    std::atomic<int> m_generation { 0 };
    // Guards the three maps below; mutable so the const got() can lock it.
    mutable std::mutex m_mutex;
    std::map<std::string, std::vector<Got>> m_got;
    std::map<std::string, Mode> m_modes;
    std::map<std::string, std::string> m_answers;
    testing::TestServer m_server; // last: it stops first, before what its handlers use
};

// Lets Mode be a QTest data column and be fetched with QFETCH, like Kind above.
Q_DECLARE_METATYPE(Services::Mode)

namespace {
/// Each service's answers of HTTP 200 (as documented, and as the services were seen to answer):
/// whether it took the message.
struct Verdict {
    const char* name;
    Kind kind;
    const char* answer;
    bool delivered;
};
const Verdict kVerdicts[] = {
    { "企业微信, taken", Kind::WeCom, R"({"errcode":0,"errmsg":"ok"})", true },
    { "企业微信, refused", Kind::WeCom, R"({"errcode":93000,"errmsg":"invalid webhook url"})",
        false },
    { "钉钉, taken", Kind::DingTalk, R"({"errcode":0,"errmsg":"ok"})", true },
    { "钉钉, refused", Kind::DingTalk, R"({"errcode":310000,"errmsg":"sign not match"})", false },
    { "飞书, taken", Kind::Feishu,
        R"({"code":0,"msg":"success","data":{},"StatusCode":0,"StatusMessage":"success"})", true },
    { "飞书, refused", Kind::Feishu,
        R"({"code":19021,"msg":"sign match fail or timestamp is not within one hour from current time","data":{}})",
        false },
    { "JSON, refused", Kind::Json, R"({"errcode":40001,"errmsg":"invalid"})", false },
    { "Server酱, taken", Kind::ServerChan,
        R"({"code":0,"message":"","data":{"pushid":"1","readkey":"r","error":"SUCCESS","errno":0}})",
        true },
    { "Server酱, refused", Kind::ServerChan,
        R"({"code":40001,"message":"bad pushtoken","data":null})", false },
    { "PushPlus, taken", Kind::PushPlus, R"({"code":200,"msg":"请求成功","data":"0750"})", true },
    { "PushPlus, refused: bad token", Kind::PushPlus,
        R"({"code":903,"msg":"无效的用户令牌","data":null})", false },
    { "PushPlus, refused: account limited", Kind::PushPlus,
        R"({"code":900,"msg":"用户账号使用受限","data":null})", false },
    { "Bark, taken", Kind::Bark, R"({"code":200,"message":"success","timestamp":1767225600})",
        true },
    { "Bark, refused", Kind::Bark,
        R"({"code":400,"message":"failed to get device token","timestamp":1767225600})", false },
    { "ntfy, taken", Kind::Ntfy,
        R"({"id":"a1","time":1767225600,"event":"message","topic":"t","message":"m"})", true },
    { "ntfy, refused", Kind::Ntfy,
        R"({"code":40301,"http":403,"error":"forbidden","link":"https://ntfy.sh/docs/publish/#authentication"})",
        false },
    { "Telegram, taken", Kind::Telegram, R"({"ok":true,"result":{"message_id":7}})", true },
    { "Telegram, refused", Kind::Telegram,
        R"({"ok":false,"error_code":400,"description":"Bad Request: chat not found"})", false },
};

} // namespace

class tst_Channels : public QObject {
    Q_OBJECT
    Services services;
    Relay relay;
    // How many mails the relay held when the test began; received() skips those.
    std::size_t mailsBefore = 0;

    /// A channel of `kind` to the stand-in: "signed" robots, an ntfy topic "locked" behind a
    /// token, e-mail with a "password" (the relay asks for no login over plain text).
    Channel channelOf(Kind kind, const QString& variant = {}) const
    {
        Channel channel;
        channel.kind = kind;
        channel.id = Channel::kindKey(kind) + variant;
        // Every service address points at the test server; only the mail channel points at the
        // relay.
        const auto at = [this](const QString& path) { return services.url(path).toString(); };
        auto& fields = channel.fields;
        switch (kind) {
        case Kind::WeCom:
            fields[QStringLiteral("address")] = at(QStringLiteral("/wecom/send?key=") + kWeComKey);
            break;
        case Kind::DingTalk:
            fields[QStringLiteral("address")]
                = at(QStringLiteral("/dingtalk/robot/send?access_token=")
                    + (variant == QLatin1String("signed") ? kDingSignedToken : kDingToken));
            if (variant == QLatin1String("signed"))
                fields[QStringLiteral("sign")] = kDingSecret;
            break;
        case Kind::Feishu:
            fields[QStringLiteral("address")] = at(QStringLiteral("/feishu/open-apis/bot/v2/hook/")
                + (variant == QLatin1String("signed") ? kFeishuSignedHook : kFeishuHook));
            if (variant == QLatin1String("signed"))
                fields[QStringLiteral("sign")] = kFeishuSecret;
            break;
        case Kind::Json:
            fields[QStringLiteral("address")] = at(QStringLiteral("/json/hook/") + kJsonSecret);
            break;
        case Kind::ServerChan:
            fields[QStringLiteral("key")] = kSendKey;
            fields[QStringLiteral("server")] = at(QStringLiteral("/sc"));
            break;
        case Kind::PushPlus:
            fields[QStringLiteral("key")] = kPushPlusToken;
            fields[QStringLiteral("server")] = at(QStringLiteral("/pp"));
            break;
        case Kind::Bark:
            fields[QStringLiteral("key")] = kBarkKey;
            fields[QStringLiteral("server")] = at(QStringLiteral("/bark"));
            break;
        case Kind::Ntfy:
            fields[QStringLiteral("address")] = at(QStringLiteral("/ntfy/")
                + (variant == QLatin1String("locked") ? kNtfyLockedTopic : kNtfyTopic));
            if (variant == QLatin1String("locked"))
                fields[QStringLiteral("token")] = kNtfyToken;
            break;
        case Kind::Telegram:
            fields[QStringLiteral("key")] = kTelegramToken;
            fields[QStringLiteral("chat")] = kChat;
            fields[QStringLiteral("server")] = at(QStringLiteral("/tg"));
            break;
        case Kind::Mail:
            fields[QStringLiteral("host")] = QStringLiteral("127.0.0.1");
            // Plain text with no login to the relay; whatAChannelIsRefusedFor shows plain text is
            // taken only for a host on this computer.
            fields[QStringLiteral("port")] = QString::number(relay.port());
            fields[QStringLiteral("security")] = QStringLiteral("none");
            fields[QStringLiteral("to")] = QStringLiteral("me@example.com");
            if (variant == QLatin1String("password")) {
                fields[QStringLiteral("user")] = kMailUser;
                fields[QStringLiteral("password")] = kMailPassword;
            }
            break;
        }
        return channel;
    }

    /// What the kind's service (or the relay) took in this test.
    std::vector<Got> received(Kind kind) const
    {
        // HTTP services are looked up by Channel::kindKey, so the names given to serve() must be
        // those same strings.
        if (kind != Kind::Mail)
            return services.got(Channel::kindKey(kind).toStdString());
        std::vector<Got> mails = relay.delivered();
        // min() keeps the erase within the list should the relay hold fewer mails than were
        // counted in init().
        mails.erase(mails.begin(), mails.begin() + qsizetype(std::min(mailsBefore, mails.size())));
        return mails;
    }

    static Alerts::Settings only(const std::vector<Channel>& channels)
    {
        // Settings of just these channels, with the other three members at the empty and zero
        // values written here.
        return { channels, std::nullopt, QUrl(), 0 };
    }

    static void everyKind()
    {
        // The rows cover every kind, with the signed robots and the locked ntfy topic as rows of
        // their own.
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("variant");
        QTest::newRow("企业微信") << Kind::WeCom << QString();
        QTest::newRow("钉钉") << Kind::DingTalk << QString();
        QTest::newRow("钉钉, signed") << Kind::DingTalk << QStringLiteral("signed");
        QTest::newRow("飞书") << Kind::Feishu << QString();
        QTest::newRow("飞书, signed") << Kind::Feishu << QStringLiteral("signed");
        QTest::newRow("JSON") << Kind::Json << QString();
        QTest::newRow("Server酱") << Kind::ServerChan << QString();
        QTest::newRow("PushPlus") << Kind::PushPlus << QString();
        QTest::newRow("Bark") << Kind::Bark << QString();
        QTest::newRow("ntfy") << Kind::Ntfy << QString();
        QTest::newRow("ntfy, a topic behind a token") << Kind::Ntfy << QStringLiteral("locked");
        QTest::newRow("Telegram") << Kind::Telegram << QString();
        QTest::newRow("e-mail") << Kind::Mail << QString();
    }

private slots:
    // Without a running relay every mail row would fail for a reason unrelated to the channel.
    void initTestCase() { QVERIFY(relay.port() > 0); }
    void init()
    {
        // Forgets earlier requests, modes and answers, and counts the relay's mails so far.
        services.clear();
        mailsBefore = relay.delivered().size();
    }
    // Cleared again so a request still hanging from this test ends before the next one starts.
    void cleanup() { services.clear(); }

    // Each service gets the request its documentation describes, and shows the whole message.
    void eachServiceShowsTheMessage_data() { everyKind(); }
    void eachServiceShowsTheMessage()
    {
        // Empty retry pauses; eachServicesOwnRefusal counts exactly one try after a refusal with
        // them.
        QFETCH(Kind, kind);
        QFETCH(QString, variant);
        Alerts alerts;
        alerts.setRetryPauses({});
        const Channel channel = channelOf(kind, variant);
        // channelOf's channel must itself be acceptable, or the test would prove nothing about
        // sending.
        QCOMPARE(channel.problem(), QString());
        alerts.setSettings(only({ channel }));
        QSignalSpy undelivered(&alerts, &Alerts::undelivered);
        alerts.send(kMessage);
        // Waits for the first request, then 300 ms more so a second, unexpected request would show
        // in the count.
        QTRY_COMPARE_WITH_TIMEOUT(int(received(kind).size()), 1, 15000);
        QTest::qWait(300);
        const std::vector<Got> got = received(kind);
        QCOMPARE(int(got.size()), 1);
        QVERIFY2(got.front().complaint.isEmpty(), qPrintable(got.front().complaint));
        // Title and text joined, since a service with a title may show a part in either.
        const QString shown = got.front().title + QLatin1Char('\n') + got.front().text;
        for (const QString& part :
            { kMessage.site, kMessage.outcome, kMessage.reason, kMessage.time, kMessage.address })
            QVERIFY2(shown.contains(part), qPrintable(part + QStringLiteral(" not in: ") + shown));
        // The spy's first argument is printed when a message was reported undelivered.
        QVERIFY2(undelivered.isEmpty(), qPrintable(undelivered.value(0).value(0).toString()));
    }

    // The picture goes where the service takes one: a message of its own after the text
    // (WeCom), the photo with the text as its caption (Telegram), the attachment with the text
    // as its message (ntfy, e-mail). The others get the text alone.
    void thePictureWhereTheServiceTakesOne_data()
    {
        // requests is how many requests the service gets for one message; only WeCom needs two,
        // the text first and the image after.
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("takesIt");
        QTest::newRow("企业微信: text, then image") << Kind::WeCom << 2 << true;
        QTest::newRow("Telegram: sendPhoto") << Kind::Telegram << 1 << true;
        QTest::newRow("ntfy: attachment") << Kind::Ntfy << 1 << true;
        QTest::newRow("e-mail: attachment") << Kind::Mail << 1 << true;
        QTest::newRow("钉钉") << Kind::DingTalk << 1 << false;
        QTest::newRow("飞书") << Kind::Feishu << 1 << false;
        QTest::newRow("JSON") << Kind::Json << 1 << false;
        QTest::newRow("Server酱") << Kind::ServerChan << 1 << false;
        QTest::newRow("PushPlus") << Kind::PushPlus << 1 << false;
        QTest::newRow("Bark") << Kind::Bark << 1 << false;
    }
    void thePictureWhereTheServiceTakesOne()
    {
        QFETCH(Kind, kind);
        QFETCH(int, requests);
        QFETCH(bool, takesIt);
        Alerts alerts;
        alerts.setRetryPauses({});
        alerts.setSettings(only({ channelOf(kind) }));
        QSignalSpy undelivered(&alerts, &Alerts::undelivered);
        // The same message with picture(); the services that take no picture must still get the
        // text.
        alerts.send(kMessage, picture());
        QTRY_COMPARE_WITH_TIMEOUT(int(received(kind).size()), requests, 15000);
        QTest::qWait(300);
        const std::vector<Got> got = received(kind);
        QCOMPARE(int(got.size()), requests);
        QString shown;
        for (const Got& one : got) {
            QVERIFY2(one.complaint.isEmpty(), qPrintable(one.complaint));
            shown += one.title + QLatin1Char('\n') + one.text + QLatin1Char('\n');
        }
        QVERIFY2(
            shown.contains(kMessage.reason) && shown.contains(kMessage.site), qPrintable(shown));
        // The picture, byte for byte, in the last request; none before it.
        for (std::size_t i = 0; i + 1 < got.size(); ++i)
            QVERIFY(got[i].picture.isEmpty());
        // For the services that take no picture the last request must carry none either.
        QCOMPARE(got.back().picture, takesIt ? picture() : QByteArray());
        // WeCom's image message has no file name, so only the other three are checked for one
        // ending in ".png".
        if (takesIt && kind != Kind::WeCom)
            QVERIFY2(got.back().pictureName.endsWith(QLatin1String(".png")),
                qPrintable(got.back().pictureName));
        QVERIFY2(undelivered.isEmpty(), qPrintable(undelivered.value(0).value(0).toString()));
    }

    // Each service says in an answer of HTTP 200 whether it took the message: its own error is
    // no delivery, its success is.
    void eachServicesOwnRefusal_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("delivered");
        for (const Verdict& verdict : kVerdicts)
            QTest::newRow(verdict.name)
                << verdict.kind << QByteArray(verdict.answer) << verdict.delivered;
    }
    void eachServicesOwnRefusal()
    {
        QFETCH(Kind, kind);
        QFETCH(QByteArray, answer);
        QFETCH(bool, delivered);
        // The answer is set before sending, so the test message and the real message both get it.
        services.setAnswer(Channel::kindKey(kind).toStdString(), answer);
        Alerts alerts;
        alerts.setRetryPauses({});
        alerts.setSettings(only({ channelOf(kind) }));
        std::optional<Alerts::Answer> test;
        // The test message reports through the callback, not through the undelivered signal.
        alerts.sendTest(
            alerts.settings().channels.front(), [&](const Alerts::Answer& a) { test = a; });
        QTRY_VERIFY_WITH_TIMEOUT(test.has_value(), 15000);
        // The verdict must follow the answer's content, as each row of kVerdicts says; the words
        // and the raw answer are printed on failure.
        QVERIFY2(test->ok == delivered, qPrintable(test->words + QLatin1Char('\n') + test->raw));
        // Created after the test message's verdict, so it counts only what send() reports.
        QSignalSpy undelivered(&alerts, &Alerts::undelivered);
        alerts.send(kMessage);
        if (delivered) {
            // Two requests: the test message and the real one.
            QTRY_COMPARE_WITH_TIMEOUT(int(received(kind).size()), 2, 15000);
            QTest::qWait(300);
            QVERIFY2(undelivered.isEmpty(), qPrintable(undelivered.value(0).value(0).toString()));
        } else {
            // Exactly two requests also when refused: with empty retry pauses the message is tried
            // once and not again.
            QVERIFY(undelivered.wait(15000));
            QCOMPARE(int(received(kind).size()), 2); // the test message and one try
        }
    }

    // The keys, tokens, secret addresses and the password are in no answer, no word of what was
    // not delivered and nothing written to stderr, also when the service says them back.
    void theSecretsAreNeverShown_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("variant");
        QTest::addColumn<Services::Mode>("mode");
        QTest::addColumn<QStringList>("secrets");
        const auto echo = Services::Mode::Echo;
        QTest::newRow("企业微信") << Kind::WeCom << QString() << echo << QStringList { kWeComKey };
        QTest::newRow("钉钉, signed") << Kind::DingTalk << QStringLiteral("signed") << echo
                                      << QStringList { kDingSignedToken, kDingSecret };
        QTest::newRow("飞书, signed") << Kind::Feishu << QStringLiteral("signed") << echo
                                      << QStringList { kFeishuSignedHook, kFeishuSecret };
        QTest::newRow("JSON") << Kind::Json << QString() << echo << QStringList { kJsonSecret };
        QTest::newRow("Server酱") << Kind::ServerChan << QString() << echo
                                  << QStringList { kSendKey };
        QTest::newRow("PushPlus") << Kind::PushPlus << QString() << echo
                                  << QStringList { kPushPlusToken };
        QTest::newRow("Bark") << Kind::Bark << QString() << echo << QStringList { kBarkKey };
        QTest::newRow("ntfy, token") << Kind::Ntfy << QStringLiteral("locked") << echo
                                     << QStringList { kNtfyLockedTopic, kNtfyToken };
        QTest::newRow("Telegram") << Kind::Telegram << QString() << echo
                                  << QStringList { kTelegramToken };
        QTest::newRow("e-mail, password")
            << Kind::Mail << QStringLiteral("password") << echo << QStringList { kMailPassword };
        // Where an answer is cut to be shown, a secret cut in two is still a secret.
        QTest::newRow("Telegram, the token where the answer is cut")
            << Kind::Telegram << QString() << Services::Mode::EchoAtTheEdge
            << QStringList { kTelegramToken };
        QTest::newRow("Server酱, the key where the answer is cut")
            << Kind::ServerChan << QString() << Services::Mode::EchoAtTheEdge
            << QStringList { kSendKey };
    }
    void theSecretsAreNeverShown()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, variant);
        QFETCH(Services::Mode, mode);
        QFETCH(QStringList, secrets);
        // Echo makes the service answer with its error, saying back the secret that reached it.
        services.setMode(Channel::kindKey(kind).toStdString(), mode);
        Channel channel = channelOf(kind, variant);
        // For mail a free port is taken and then closed, so connecting to it fails and the failed
        // sending's words are checked for the password.
        QTcpServer closed;
        if (kind == Kind::Mail) { // no one there: the words of a failed sending
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            channel.fields[QStringLiteral("port")] = QString::number(closed.serverPort());
            closed.close();
        }
        // Captured from before Alerts exists until after it is gone, so anything it writes on the
        // way, or on destruction, is checked.
        Stderr written;
        QStringList told;
        {
            Alerts alerts;
            alerts.setRetryPauses({});
            alerts.setSettings(only({ channel }));
            std::optional<Alerts::Answer> test;
            alerts.sendTest(channel, [&](const Alerts::Answer& a) { test = a; });
            QTRY_VERIFY_WITH_TIMEOUT(test.has_value(), 15000);
            QSignalSpy undelivered(&alerts, &Alerts::undelivered);
            alerts.send(kMessage);
            // Waits for the real message's single report of no delivery.
            QTRY_COMPARE_WITH_TIMEOUT(int(undelivered.size()), 1, 15000);
            // The test message must fail too: every service answers in Echo mode, the mail port is
            // closed.
            QVERIFY(!test->ok);
            // Both the words shown to people and the raw answer are checked, along with the
            // undelivered report.
            told << test->words << test->raw << undelivered.at(0).at(0).toString();
        }
        told << written.written();
        // Every text is checked against every secret of the row, each by shows(), so a cut or
        // encoded secret also fails.
        for (const QString& text : std::as_const(told))
            for (const QString& secret : std::as_const(secrets))
                QVERIFY2(!shows(text, secret), qPrintable(text));
    }

    // Channels go each its own way: while one hangs, fails or is refused, the other's message
    // arrives at once, the next one too.
    void oneChannelHoldsUpNoOther_data()
    {
        QTest::addColumn<Kind>("stuck");
        QTest::addColumn<Services::Mode>("how");
        QTest::addColumn<Kind>("other");
        QTest::newRow("Telegram hangs; 企业微信")
            << Kind::Telegram << Services::Mode::Hang << Kind::WeCom;
        QTest::newRow("Bark fails; PushPlus")
            << Kind::Bark << Services::Mode::Fail << Kind::PushPlus;
        QTest::newRow("钉钉 refuses; 飞书")
            << Kind::DingTalk << Services::Mode::Echo << Kind::Feishu;
        QTest::newRow("ntfy hangs; e-mail") << Kind::Ntfy << Services::Mode::Hang << Kind::Mail;
        QTest::newRow("e-mail to a server that says nothing; Server酱")
            << Kind::Mail << Services::Mode::Hang << Kind::ServerChan;
    }
    void oneChannelHoldsUpNoOther()
    {
        QFETCH(Kind, stuck);
        QFETCH(Services::Mode, how);
        QFETCH(Kind, other);
        // Only the stuck service's mode changes; the other service answers as usual.
        services.setMode(Channel::kindKey(stuck).toStdString(), how);
        Channel blocked = channelOf(stuck);
        QTcpServer silent; // takes the connection and never says a word
        if (stuck == Kind::Mail) {
            // For mail the stuck channel is sent to this silent server instead of the relay.
            QVERIFY(silent.listen(QHostAddress::LocalHost));
            blocked.fields[QStringLiteral("port")] = QString::number(silent.serverPort());
        }
        Alerts alerts; // the usual pauses between tries and the usual deadline
        // Both channels get each message; the blocked one is listed first, so it cannot be waited
        // on in order.
        alerts.setSettings(only({ blocked, channelOf(other) }));
        QElapsedTimer clock;
        clock.start();
        alerts.send(kMessage);
        QTRY_COMPARE_WITH_TIMEOUT(int(received(other).size()), 1, 5000);
        // 2500 ms bounds the delivery: well under the usual pauses and deadline of the stuck
        // channel.
        QVERIFY2(clock.elapsed() < 2500, qPrintable(QString::number(clock.elapsed())));
        // For HTTP services the stuck request must have reached the service, so the channel really
        // is held up on it.
        if (stuck != Kind::Mail)
            QTRY_VERIFY(!received(stuck).empty());

        // A different site so the second delivery can be told from the first.
        desktop::AlertMessage next = kMessage;
        next.site = QStringLiteral("智联招聘");
        clock.start();
        alerts.send(next);
        QTRY_COMPARE_WITH_TIMEOUT(int(received(other).size()), 2, 5000);
        QVERIFY2(clock.elapsed() < 2500, qPrintable(QString::number(clock.elapsed())));
        // The last request must be the new message, not a late copy of the first.
        const Got arrived = received(other).back();
        QVERIFY2((arrived.title + arrived.text).contains(next.site), qPrintable(arrived.text));
    }

    // A channel takes so many messages in its window; the rest are held back and told as one
    // message at the window's end. Each channel counts its own.
    void theFloodLimit_data()
    {
        QTest::addColumn<QList<Kind>>("kinds");
        QTest::addColumn<int>("messages");
        QTest::newRow("one robot, five messages") << QList<Kind> { Kind::WeCom } << 5;
        QTest::newRow("a robot and Bark, four messages each")
            << QList<Kind> { Kind::WeCom, Kind::Bark } << 4;
    }
    void theFloodLimit()
    {
        QFETCH(QList<Kind>, kinds);
        QFETCH(int, messages);
        // Three messages per channel per 1500 ms window; the rows send more than three.
        constexpr int kLimit = 3;
        constexpr int kWindow = 1500;
        std::vector<Channel> channels;
        for (Kind kind : kinds)
            channels.push_back(channelOf(kind));
        Alerts alerts;
        alerts.setRetryPauses({});
        alerts.setLimit(kLimit, kWindow);
        alerts.setSettings(only(channels));
        QElapsedTimer clock;
        clock.start();
        // Each message gets its own site, so the channels cannot merge them as repeats.
        for (int i = 0; i < messages; ++i) {
            desktop::AlertMessage message = kMessage;
            message.site = QStringLiteral("站点%1").arg(i);
            alerts.send(message);
        }
        // Each channel's first kLimit messages go out at once.
        for (Kind kind : kinds)
            QTRY_COMPARE_WITH_TIMEOUT(int(received(kind).size()), kLimit, 5000);
        // Waits until 400 ms before the window ends; max() keeps the wait from going negative.
        // Example: if three arrived by 200 ms, it waits 900 ms and checks at 1100 ms.
        QTest::qWait(int(std::max<qint64>(0, kWindow - 400 - clock.elapsed())));
        // Nothing more may arrive before the window is nearly over.
        for (Kind kind : kinds)
            QCOMPARE(int(received(kind).size()), kLimit); // the rest held back
        // Then one more request per channel: the note about the held messages.
        for (Kind kind : kinds)
            QTRY_COMPARE_WITH_TIMEOUT(int(received(kind).size()), kLimit + 1, 5000);
        // The note comes no earlier than the window's end, allowing 100 ms for timer jitter.
        QVERIFY2(clock.elapsed() >= kWindow - 100, qPrintable(QString::number(clock.elapsed())));
        // 500 ms more so a held message sent on its own would show in the count.
        QTest::qWait(500);
        // The note gives the count held back: 5 - 3 = 2 in the first row, 4 - 3 = 1 per channel in
        // the second.
        const QString note = QStringLiteral("还有 %1 条消息未发送").arg(messages - kLimit);
        for (Kind kind : kinds) {
            const std::vector<Got> got = received(kind);
            // Exactly one request beyond the limit, so the held messages never go out singly.
            QCOMPARE(int(got.size()), kLimit + 1);
            QVERIFY2(
                (got.back().title + got.back().text).contains(note), qPrintable(got.back().text));
        }
    }

    // The messages held back are told also when the window is over before its timer comes: the
    // computer slept through the hour's end, or the event loop was busy. The first message after
    // it starts a new window; the held ones of the old one still get their note.
    void theHeldBackAreToldAfterASleep()
    {
        // Two messages per 800 ms window; three are sent, so one is held.
        constexpr int kLimit = 2;
        constexpr int kWindow = 800;
        Alerts alerts;
        alerts.setRetryPauses({});
        alerts.setLimit(kLimit, kWindow);
        alerts.setSettings(only({ channelOf(Kind::WeCom) }));
        for (int i = 0; i < kLimit + 1; ++i) {
            desktop::AlertMessage message = kMessage;
            message.site = QStringLiteral("站点%1").arg(i);
            alerts.send(message);
        }
        // The first two arrive before the sleep.
        QTRY_COMPARE_WITH_TIMEOUT(int(received(Kind::WeCom).size()), kLimit, 5000);
        // Asleep: the window's end passes while no timer can run.
        QThread::msleep(kWindow + 400);
        // QThread::msleep blocks this thread's event loop for 1200 ms, so the window ends with no
        // timer run; this message is the first one after the window.
        desktop::AlertMessage after = kMessage;
        after.site = QStringLiteral("醒来之后");
        alerts.send(after);
        // Looks in every request, since the note may come before or after the new message.
        const auto noted = [&] {
            for (const Got& got : received(Kind::WeCom))
                if ((got.title + got.text).contains(QStringLiteral("还有 1 条消息未发送")))
                    return true;
            return false;
        };
        // Allows four windows, 3200 ms, for the note.
        QTRY_VERIFY2_WITH_TIMEOUT(
            noted(), "the message held back before the sleep is never told", kWindow * 4);
    }

    // What a channel is refused for names the field it is about; a channel of every kind that is
    // filled in right is taken.
    void whatAChannelIsRefusedFor_data()
    {
        QTest::addColumn<Kind>("kind");
        // Each entry is split at its first '=', so an address holding '=' in its query keeps it.
        QTest::addColumn<QStringList>("fields"); // name=value
        // A refusal must start with this field's caption and a full-width colon; an empty caption
        // means the channel must be taken.
        QTest::addColumn<QString>("caption"); // of the field named; empty: taken
        const QString wecom
            = QStringLiteral("address=https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=")
            + kWeComKey;
        // A complete remote mail channel over SSL that must be taken; mailWith changes one field
        // of it.
        const QStringList mail { QStringLiteral("host=smtp.qq.com"), QStringLiteral("port=465"),
            QStringLiteral("security=ssl"), QStringLiteral("user=me@qq.com"),
            QStringLiteral("password=abcdefghijklmnop"),
            QStringLiteral("to=me@qq.com, phone@163.com") };
        // Removes the field of the same name, then adds the new entry unless its value is empty.
        // Example: "to=" removes the recipients and adds nothing, which is the row with no
        // recipient.
        const auto mailWith = [&](const QString& changed) {
            QStringList fields = mail;
            const QString name = changed.section(QLatin1Char('='), 0, 0);
            fields.erase(
                std::remove_if(fields.begin(), fields.end(),
                    [&](const QString& f) { return f.startsWith(name + QLatin1Char('=')); }),
                fields.end());
            if (!changed.endsWith(QLatin1Char('=')))
                fields << changed;
            return fields;
        };
        // Taken
        QTest::newRow("企业微信") << Kind::WeCom << QStringList { wecom } << QString();
        QTest::newRow("钉钉, signed")
            << Kind::DingTalk
            << QStringList { QStringLiteral(
                                 "address=https://oapi.dingtalk.com/robot/send?access_token=")
                       + kDingToken,
                   QStringLiteral("sign=") + kDingSecret }
            << QString();
        QTest::newRow("飞书, signed")
            << Kind::Feishu
            << QStringList { QStringLiteral("address=https://open.feishu.cn/open-apis/bot/v2/hook/")
                       + kFeishuHook,
                   QStringLiteral("sign=") + kFeishuSecret }
            << QString();
        // A JSON hook over plain http is taken for this computer; over http to a remote host, as
        // the WeCom row below shows, it is refused.
        QTest::newRow("JSON, http to this computer")
            << Kind::Json << QStringList { QStringLiteral("address=http://127.0.0.1:8080/hook") }
            << QString();
        QTest::newRow("Server酱") << Kind::ServerChan
                                  << QStringList { QStringLiteral("key=") + kSendKey } << QString();
        // A SendKey with another prefix is taken too.
        QTest::newRow("Server酱³")
            << Kind::ServerChan << QStringList { QStringLiteral("key=sctp1234tAbCdEf") }
            << QString();
        QTest::newRow("PushPlus") << Kind::PushPlus
                                  << QStringList { QStringLiteral("key=") + kPushPlusToken }
                                  << QString();
        QTest::newRow("Bark, own server") << Kind::Bark
                                          << QStringList { QStringLiteral("key=") + kBarkKey,
                                                 QStringLiteral("server=https://bark.example.com") }
                                          << QString();
        QTest::newRow("ntfy with a token")
            << Kind::Ntfy
            << QStringList { QStringLiteral("address=https://ntfy.sh/") + kNtfyTopic,
                   QStringLiteral("token=") + kNtfyToken }
            << QString();
        QTest::newRow("Telegram, a group") << Kind::Telegram
                                           << QStringList { QStringLiteral("key=") + kTelegramToken,
                                                  QStringLiteral("chat=") + kChat }
                                           << QString();
        // A public channel given by its @ name is taken, unlike a bare name or a name too short
        // below.
        QTest::newRow("Telegram, a channel")
            << Kind::Telegram
            << QStringList { QStringLiteral("key=") + kTelegramToken,
                   QStringLiteral("chat=@dravik_alerts") }
            << QString();
        QTest::newRow("e-mail") << Kind::Mail << mail << QString();
        QTest::newRow("e-mail, plain to this computer")
            << Kind::Mail
            << QStringList { QStringLiteral("host=127.0.0.1"), QStringLiteral("port=25"),
                   QStringLiteral("security=none"), QStringLiteral("to=me@example.com") }
            << QString();
        // Refused
        QTest::newRow("Server酱, no SendKey")
            << Kind::ServerChan << QStringList() << QStringLiteral("SendKey");
        QTest::newRow("PushPlus, no token")
            << Kind::PushPlus << QStringList() << QStringLiteral("令牌");
        QTest::newRow("Telegram, no token")
            << Kind::Telegram << QStringList { QStringLiteral("chat=") + kChat }
            << QStringLiteral("机器人令牌");
        QTest::newRow("企业微信, no address")
            << Kind::WeCom << QStringList() << QStringLiteral("网址");
        // A space anywhere in a key, token or secret refuses it, and the refusal names that field.
        QTest::newRow("Bark, a key with a space")
            << Kind::Bark << QStringList { QStringLiteral("key=ynJ5Ft4 atkMkWeo2") }
            << QStringLiteral("设备密钥");
        QTest::newRow("Telegram, a token with a space")
            << Kind::Telegram
            << QStringList { QStringLiteral("key=123456789: AAHdqTcv"),
                   QStringLiteral("chat=") + kChat }
            << QStringLiteral("机器人令牌");
        QTest::newRow("ntfy, a token with a space")
            << Kind::Ntfy
            << QStringList { QStringLiteral("address=https://ntfy.sh/") + kNtfyTopic,
                   QStringLiteral("token=tk_abc def") }
            << QStringLiteral("访问令牌");
        QTest::newRow("钉钉, a signing secret with a space")
            << Kind::DingTalk
            << QStringList { QStringLiteral(
                                 "address=https://oapi.dingtalk.com/robot/send?access_token=")
                       + kDingToken,
                   QStringLiteral("sign=SEC5d9f 0c7b") }
            << QStringLiteral("加签密钥");
        QTest::newRow("e-mail, a password with a space")
            << Kind::Mail << mailWith(QStringLiteral("password=abcd efgh"))
            << QStringLiteral("密码");
        // Ports must lie from 1 to 65535; 0, 65536 and a word are each refused.
        QTest::newRow("e-mail, port 0")
            << Kind::Mail << mailWith(QStringLiteral("port=0")) << QStringLiteral("端口");
        QTest::newRow("e-mail, port 65536")
            << Kind::Mail << mailWith(QStringLiteral("port=65536")) << QStringLiteral("端口");
        QTest::newRow("e-mail, port not a number")
            << Kind::Mail << mailWith(QStringLiteral("port=smtp")) << QStringLiteral("端口");
        QTest::newRow("企业微信, http to a remote host")
            << Kind::WeCom
            << QStringList { QStringLiteral(
                   "address=http://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=x") }
            << QStringLiteral("网址");
        QTest::newRow("Server酱, its server over http to a remote host")
            << Kind::ServerChan
            << QStringList { QStringLiteral("key=") + kSendKey,
                   QStringLiteral("server=http://sctapi.ftqq.com") }
            << QStringLiteral("服务器地址");
        QTest::newRow("ntfy, no topic")
            << Kind::Ntfy << QStringList { QStringLiteral("address=https://ntfy.sh/") }
            << QStringLiteral("网址");
        QTest::newRow("ntfy, no path at all")
            << Kind::Ntfy << QStringList { QStringLiteral("address=https://ntfy.sh") }
            << QStringLiteral("网址");
        QTest::newRow("Telegram, a chat that is a name")
            << Kind::Telegram
            << QStringList { QStringLiteral("key=") + kTelegramToken,
                   QStringLiteral("chat=dravik") }
            << QStringLiteral("聊天 ID");
        QTest::newRow("Telegram, a channel name too short")
            << Kind::Telegram
            << QStringList { QStringLiteral("key=") + kTelegramToken, QStringLiteral("chat=@ab") }
            << QStringLiteral("聊天 ID");
        QTest::newRow("e-mail, a recipient without a domain")
            << Kind::Mail << mailWith(QStringLiteral("to=me@")) << QStringLiteral("收件人");
        // One bad recipient refuses the whole field, even beside a good one.
        QTest::newRow("e-mail, one good and one bad recipient")
            << Kind::Mail << mailWith(QStringLiteral("to=me@qq.com, 手机"))
            << QStringLiteral("收件人");
        QTest::newRow("e-mail, no recipient")
            << Kind::Mail << mailWith(QStringLiteral("to=")) << QStringLiteral("收件人");
        // The baseline's remote host with security none: plain text to a remote server is refused,
        // naming the server field.
        QTest::newRow("e-mail, plain text to a remote server")
            << Kind::Mail << mailWith(QStringLiteral("security=none"))
            << QStringLiteral("SMTP 服务器");
    }
    void whatAChannelIsRefusedFor()
    {
        QFETCH(Kind, kind);
        QFETCH(QStringList, fields);
        QFETCH(QString, caption);
        Channel channel;
        channel.kind = kind;
        for (const QString& field : fields)
            channel.fields.insert(
                field.section(QLatin1Char('='), 0, 0), field.section(QLatin1Char('='), 1));
        // problem() is read straight from the channel, with no Alerts involved.
        const QString problem = channel.problem();
        if (caption.isEmpty())
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
        else
            QVERIFY2(problem.startsWith(caption + QStringLiteral("：")), qPrintable(problem));
    }
};

// A QCoreApplication, no GUI: the test needs an event loop and networking only.
QTEST_GUILESS_MAIN(tst_Channels)
#include "tst_Channels.moc"
