#include "desktop/Alerts.h"

#include <QDateTime>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrlQuery>
#include <algorithm>
#include <optional>

namespace desktop {

namespace {
    constexpr qsizetype kRawShown = 300; // characters of an answer shown to people

    bool loopback(const QString& host)
    {
        if (host == QLatin1String("localhost"))
            return true;
        const QHostAddress address(host);
        return !address.isNull() && address.isLoopback();
    }

    QString text(const Alerts::Message& m)
    {
        QString line = QStringLiteral("简历%1 · %2\n时间：%3").arg(m.outcome, m.site, m.time);
        if (!m.reason.isEmpty())
            line += QStringLiteral("\n原因：%1").arg(m.reason);
        if (!m.address.isEmpty())
            line += QStringLiteral("\n网页：%1").arg(m.address);
        return line;
    }
}

namespace {
    /// A robot's own answer: its code field ("errcode", "code", "StatusCode") and message.
    struct Refusal {
        QString field;
        int code = 0;
        QString message;
    };

    constexpr const char* kCodeFields[] = { "errcode", "code", "StatusCode" };

    std::optional<Refusal> refusalIn(const QJsonObject& body)
    {
        for (const char* field : kCodeFields) {
            const QJsonValue value = body.value(QLatin1String(field));
            if (value.isDouble() && value.toInt() != 0)
                return Refusal { QLatin1String(field), value.toInt(),
                    body.value(QStringLiteral("errmsg"))
                        .toString(body.value(QStringLiteral("msg")).toString()) };
        }
        return std::nullopt;
    }

    /// The top level of a JSON object that was cut somewhere: the numbers and strings read
    /// before the cut, as an object (a value the cut went through is left out).
    QJsonObject leadingFields(const QByteArray& text)
    {
        QJsonObject fields;
        qsizetype i = 0;
        const qsizetype n = text.size();
        const auto skipSpace = [&] {
            while (
                i < n && (text[i] == ' ' || text[i] == '\n' || text[i] == '\r' || text[i] == '\t'))
                ++i;
        };
        // A string from its opening quote; nothing when the cut is inside it.
        const auto readString = [&]() -> std::optional<QString> {
            const qsizetype from = i;
            for (++i; i < n; ++i) {
                if (text[i] == '\\')
                    ++i;
                else if (text[i] == '"') {
                    ++i;
                    const QJsonDocument one
                        = QJsonDocument::fromJson("[" + text.mid(from, i - from) + "]");
                    return one.array().at(0).toString();
                }
            }
            return std::nullopt;
        };
        // Skips any other value (an object, an array, a literal); false at the cut.
        const auto skipValue = [&]() -> bool {
            int depth = 0;
            for (; i < n; ++i) {
                const char c = text[i];
                if (c == '"') {
                    if (!readString())
                        return false;
                    --i;
                } else if (c == '{' || c == '[') {
                    ++depth;
                } else if (c == '}' || c == ']') {
                    if (depth == 0)
                        return true;
                    if (--depth == 0) {
                        ++i;
                        return true;
                    }
                } else if (c == ',' && depth == 0) {
                    return true;
                }
            }
            return false;
        };
        skipSpace();
        if (i >= n || text[i] != '{')
            return fields;
        ++i;
        for (;;) {
            skipSpace();
            if (i >= n || text[i] != '"')
                return fields;
            const std::optional<QString> key = readString();
            skipSpace();
            if (!key || i >= n || text[i] != ':')
                return fields;
            ++i;
            skipSpace();
            if (i >= n)
                return fields;
            if (text[i] == '"') {
                const std::optional<QString> value = readString();
                if (!value)
                    return fields;
                fields.insert(*key, *value);
            } else if (text[i] == '-' || (text[i] >= '0' && text[i] <= '9')) {
                const qsizetype from = i;
                while (i < n && QByteArrayView("+-.eE0123456789").contains(text[i]))
                    ++i;
                if (i >= n) // the number may go on past the cut
                    return fields;
                bool ok = false;
                const double number = text.mid(from, i - from).toDouble(&ok);
                if (ok)
                    fields.insert(*key, number);
            } else if (!skipValue()) {
                return fields;
            }
            skipSpace();
            if (i >= n || text[i] != ',')
                return fields;
            ++i;
        }
    }

    std::optional<Refusal> refusalOf(const QByteArray& answer)
    {
        QJsonParseError error {};
        const QJsonDocument whole = QJsonDocument::fromJson(answer, &error);
        return refusalIn(
            error.error == QJsonParseError::NoError ? whole.object() : leadingFields(answer));
    }
}

QString Alerts::refusal(const QByteArray& answer)
{
    // The group chats' robots answer 200 with their own error code: WeCom and DingTalk
    // "errcode", Feishu "code"; 0 is taken.
    const std::optional<Refusal> refused = refusalOf(answer);
    if (!refused)
        return QString();
    return QStringLiteral("%1 %2 %3").arg(refused->field).arg(refused->code).arg(refused->message);
}

QString Alerts::problemOf(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return QStringLiteral("不是有效的网址");
    if (url.scheme() == QLatin1String("https"))
        return QString();
    if (url.scheme() == QLatin1String("http"))
        return loopback(url.host()) ? QString()
                                    : QStringLiteral("只能用 https 网址（http 只限本机）");
    return QStringLiteral("只能用 https 网址");
}

QByteArray Alerts::textBody(Format format, const QString& content)
{
    QJsonObject body;
    switch (format) {
    case Format::WeCom:
    case Format::DingTalk: // both take {"msgtype": "text", "text": {"content": …}}
        body = { { "msgtype", "text" }, { "text", QJsonObject { { "content", content } } } };
        break;
    case Format::Feishu:
        body = { { "msg_type", "text" }, { "content", QJsonObject { { "text", content } } } };
        break;
    case Format::Json:
        body = { { "text", content } };
        break;
    }
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

QByteArray Alerts::body(Format format, const Message& m)
{
    if (format != Format::Json)
        return textBody(format, text(m));
    return QJsonDocument(QJsonObject { { "site", m.site }, { "outcome", m.outcome },
                             { "reason", m.reason }, { "time", m.time }, { "address", m.address } })
        .toJson(QJsonDocument::Compact);
}

namespace {
    /// `text` with the address and its secret parts (the key in its query, a long segment of its
    /// path) put out of sight: a robot or a relay may echo them in its answer.
    QString withoutAddress(QString text, const QUrl& address)
    {
        if (text.isEmpty() || address.isEmpty())
            return text;
        const QString hidden = QStringLiteral("…");
        QStringList secrets { address.toString(), address.toString(QUrl::FullyEncoded),
            address.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority),
            address.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::FullyEncoded) };
        for (const auto& item : QUrlQuery(address).queryItems(QUrl::FullyDecoded))
            secrets << item.second;
        for (const auto& item : QUrlQuery(address).queryItems(QUrl::FullyEncoded))
            secrets << item.second;
        for (const QString& segment : address.path(QUrl::FullyDecoded).split(QLatin1Char('/')))
            secrets << segment;
        if (!address.password().isEmpty())
            secrets << address.password() << address.userName();
        // The longest first, so that a part of one does not leave the rest of it.
        std::sort(secrets.begin(), secrets.end(),
            [](const QString& a, const QString& b) { return a.size() > b.size(); });
        for (const QString& secret : secrets)
            if (secret.size() >= 8)
                text.replace(secret, hidden, Qt::CaseInsensitive);
        return text;
    }

    /// Why a try with no answer got none, in words (never the error's own text: Qt's carry the
    /// address).
    QString unreached(QNetworkReply::NetworkError error)
    {
        switch (error) {
        case QNetworkReply::HostNotFoundError:
            return QStringLiteral("找不到服务器（网址里的主机名不对，或没有联网）");
        case QNetworkReply::SslHandshakeFailedError:
            return QStringLiteral("安全连接失败（服务器的证书不被信任）");
        case QNetworkReply::TooManyRedirectsError:
        case QNetworkReply::InsecureRedirectError:
            return QStringLiteral("服务器把消息转到了别处，没有跟随");
        case QNetworkReply::ProxyConnectionRefusedError:
        case QNetworkReply::ProxyConnectionClosedError:
        case QNetworkReply::ProxyNotFoundError:
        case QNetworkReply::ProxyTimeoutError:
        case QNetworkReply::ProxyAuthenticationRequiredError:
            return QStringLiteral("连接不上代理服务器");
        default:
            return QStringLiteral("连接不上服务器");
        }
    }

    QString statusWords(int status)
    {
        switch (status) {
        case 400:
            return QStringLiteral("请求的格式不对");
        case 401:
            return QStringLiteral("需要身份验证");
        case 403:
            return QStringLiteral("拒绝访问");
        case 404:
            return QStringLiteral("找不到这个地址");
        case 405:
            return QStringLiteral("不接受这种请求");
        case 408:
            return QStringLiteral("服务器等待请求超时");
        case 413:
            return QStringLiteral("消息太长");
        case 429:
            return QStringLiteral("请求太频繁");
        case 500:
            return QStringLiteral("服务器内部出错");
        case 501:
            return QStringLiteral("服务器不支持这种请求");
        case 502:
            return QStringLiteral("网关出错");
        case 503:
            return QStringLiteral("服务暂时不可用");
        case 504:
            return QStringLiteral("网关超时");
        default:
            return status >= 500 ? QStringLiteral("服务器出错")
                : status >= 400  ? QStringLiteral("请求被拒绝")
                : status >= 300  ? QStringLiteral("转到了别处，没有跟随")
                                 : QStringLiteral("不是成功的回应");
        }
    }

    /// An answer's first characters as plain text of one kind: no control characters but line
    /// breaks and tabs.
    QString shown(const QByteArray& answer)
    {
        QString text = QString::fromUtf8(answer.left(kRawShown * 4))
                           .remove(QLatin1Char('\r'))
                           .left(kRawShown);
        for (QChar& c : text)
            if (c.category() == QChar::Other_Control && c != QLatin1Char('\n')
                && c != QLatin1Char('\t'))
                c = QChar::ReplacementCharacter;
        if (answer.size() > text.toUtf8().size())
            text += QStringLiteral("…");
        return text;
    }
}

/// One request on a connection of its own, with one deadline for the whole answer and at most
/// kMaxAnswer of it read. Says what came of it once, never after it is deleted.
///
/// A connection of its own: QNetworkAccessManager keeps at most 6 connections to one host and
/// queues the rest, so the tries that hang on one robot would hold up every other message to it
/// (and a deadline would run out while the try is still queued). A manager a try costs a thread
/// for the try's life; messages are few.
class Alerts::Try : public QObject {
public:
    Try(Alerts* owner, const QUrl& url, const QByteArray* body,
        std::function<void(const Answer&)> done)
        : QObject(owner)
        , m_address(url)
        , m_deadline(owner->m_deadline)
        , m_done(std::move(done))
        , m_network(new QNetworkAccessManager(this))
    {
        QNetworkRequest request(url);
        request.setAttribute(
            QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
        if (body)
            request.setHeader(
                QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        // Answers are a few bytes of JSON: as they are sent, never unpacked from a small download
        // into a large one.
        request.setRawHeader("Accept-Encoding", "identity");
        m_reply = body ? m_network->post(request, *body) : m_network->get(request);
        // Qt stops reading from the connection while this much waits to be read. Qt 6.4 passes it
        // on only to a request under way: a POST starts from the event loop, so the size set here
        // is lost; once more right after it starts, and for each request that follows a redirect.
        const auto limit = [this] {
            if (m_reply)
                m_reply->setReadBufferSize(kMaxAnswer);
        };
        limit();
        QMetaObject::invokeMethod(this, limit, Qt::QueuedConnection);
        connect(m_reply, &QNetworkReply::requestSent, this, limit);
        // A relay on this computer does not pass the message on to another in plain text.
        connect(m_reply, &QNetworkReply::redirected, this, [this](const QUrl& to) {
            if (problemOf(to).isEmpty()) {
                emit m_reply->redirectAllowed();
                return;
            }
            m_redirectRefused = true;
            m_reply->abort();
        });
        connect(m_reply, &QNetworkReply::readyRead, this, &Try::take);
        connect(m_reply, &QNetworkReply::finished, this, &Try::finish);
        auto* deadline = new QTimer(this);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, this, [this] {
            if (!m_reply)
                return;
            m_timedOut = true;
            m_reply->abort();
        });
        deadline->start(m_deadline);
    }
    ~Try() override
    {
        // Deleted before its answer (its owner is going): no word of it to anyone.
        if (m_reply) {
            m_reply->disconnect(this);
            m_reply->abort();
        }
    }

private:
    // The answer up to kMaxAnswer; then the rest is not read, and the connection is closed.
    void take()
    {
        if (!m_reply || m_finished || !m_reply->isOpen())
            return;
        m_answer += m_reply->read(kMaxAnswer - m_answer.size());
        if (m_answer.size() >= kMaxAnswer && !m_reply->isFinished()) {
            m_cut = true;
            m_reply->abort();
        }
    }

    void finish()
    {
        if (m_finished)
            return;
        take();
        m_finished = true;
        Answer answer = judged();
        answer.words = withoutAddress(answer.words, m_address);
        answer.raw = withoutAddress(answer.raw, m_address);
        m_reply->disconnect(this);
        m_reply->deleteLater();
        m_reply = nullptr;
        deleteLater();
        const auto done = std::move(m_done);
        if (done)
            done(answer);
    }

    Answer judged() const
    {
        const QVariant statusValue = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const int status = statusValue.isValid() ? statusValue.toInt() : 0;
        if (m_redirectRefused)
            return { false,
                QStringLiteral("服务器把消息转到了别的网址，没有跟随（只能转到 https 网址）"),
                QStringLiteral("HTTP %1").arg(status) };
        if (status == 0) // no answer at all
            return { false,
                m_timedOut ? QStringLiteral("%1 秒内没有回应").arg(m_deadline / 1000.0)
                           : unreached(m_reply->error()),
                QString() };
        // An answer that was cut (too long, or not over in time) is judged on what was read.
        QString raw = QStringLiteral("HTTP %1").arg(status);
        if (!m_answer.isEmpty())
            raw += QLatin1Char('\n') + shown(m_answer);
        if (m_cut)
            raw += QStringLiteral("\n（回应超过 64 KiB，只读了开头）");
        else if (m_timedOut)
            raw += QStringLiteral("\n（回应 %1 秒内没有传完，只读了开头）")
                       .arg(m_deadline / 1000.0);
        if (status < 200 || status >= 300)
            return { false,
                QStringLiteral("服务器回应 HTTP %1（%2）").arg(status).arg(statusWords(status)),
                raw };
        if (const std::optional<Refusal> refused = refusalOf(m_answer)) {
            const QString why = refused->message.isEmpty()
                ? QStringLiteral("机器人拒绝了消息（%1 %2）").arg(refused->field).arg(refused->code)
                : QStringLiteral("机器人拒绝了消息：%1（%2 %3）")
                      .arg(refused->message, refused->field)
                      .arg(refused->code);
            return { false, why, raw };
        }
        return { true, QStringLiteral("发送成功"), raw };
    }

    QUrl m_address;
    int m_deadline; // ms the whole try may take, from sending to the answer's last byte
    std::function<void(const Answer&)> m_done;
    QNetworkAccessManager* m_network;
    QNetworkReply* m_reply = nullptr;
    QByteArray m_answer;
    bool m_cut = false;
    bool m_timedOut = false;
    bool m_redirectRefused = false;
    bool m_finished = false;
};

Alerts::Alerts(QObject* parent)
    : QObject(parent)
    , m_summaryTimer(new QTimer(this))
    , m_heartbeatTimer(new QTimer(this))
{
    m_summaryTimer->setSingleShot(true);
    connect(m_summaryTimer, &QTimer::timeout, this, [this] {
        if (QDateTime::currentDateTime() < m_summaryDue.addMSecs(-1000)) {
            armSummary();
            return;
        }
        if (m_summary)
            enqueue({ 1, QString() }, textBody(m_settings.format, m_summary()),
                QStringLiteral("每日汇总"));
        // The next day's, also when the timer came a little early.
        m_summaryDue = m_summaryDue.addDays(1);
        armSummary();
    });
    connect(m_heartbeatTimer, &QTimer::timeout, this, &Alerts::beat);
}

// The tries still under way are deleted with this object, as its children, without a word.
Alerts::~Alerts() = default;

void Alerts::setSettings(const Settings& settings)
{
    m_settings = settings;
    scheduleSummary();
    m_heartbeatTimer->stop();
    if (problemOf(settings.heartbeat).isEmpty() && settings.heartbeatMinutes > 0) {
        m_heartbeatTimer->start(std::clamp(settings.heartbeatMinutes, 1, 1440) * 60000);
        beat();
    }
}

void Alerts::scheduleSummary()
{
    m_summaryTimer->stop();
    if (!m_settings.summaryAt || !problemOf(m_settings.address).isEmpty())
        return;
    const QDateTime now = QDateTime::currentDateTime();
    QDateTime next(now.date(), *m_settings.summaryAt);
    if (next <= now)
        next = next.addDays(1);
    m_summaryDue = next;
    armSummary();
}

// At most an hour at a time, so that a change of the clock is caught up with.
void Alerts::armSummary()
{
    m_summaryTimer->start(
        int(std::clamp<qint64>(QDateTime::currentDateTime().msecsTo(m_summaryDue), 0, 3600000)));
}

void Alerts::startTry(
    const QUrl& url, const QByteArray* body, std::function<void(const Answer&)> done)
{
    new Try(this, url, body, std::move(done));
}

// A beat is asked for once; the next one comes with the timer.
void Alerts::beat() { startTry(m_settings.heartbeat, nullptr, nullptr); }

void Alerts::send(const Message& message)
{
    if (!problemOf(m_settings.address).isEmpty())
        return;
    enqueue({ 0, message.site }, body(m_settings.format, message),
        QStringLiteral("%1 · %2 · %3").arg(message.outcome, message.site, message.time));
}

void Alerts::enqueue(const Lane& lane, const QByteArray& body, const QString& what)
{
    std::deque<Pending>& queue = m_lanes[lane];
    queue.push_back({ body, what, 0 });
    if (queue.size() == 1)
        attempt(lane);
}

// The front of a lane's queue, to the address as it is now.
void Alerts::attempt(const Lane& lane)
{
    const QUrl address = m_settings.address;
    if (!problemOf(address).isEmpty()) { // no longer anywhere to send it: given up at once
        m_lanes[lane].front().tries = int(m_pauses.size());
        tried(lane, { false, problemOf(address), QString() });
        return;
    }
    const QByteArray body = m_lanes[lane].front().body;
    startTry(address, &body, [this, lane](const Answer& answer) { tried(lane, answer); });
}

// The front went through, or is tried again after a pause, or is given up; then the next.
void Alerts::tried(const Lane& lane, const Answer& answer)
{
    const auto found = m_lanes.find(lane);
    if (found == m_lanes.end() || found->second.empty())
        return;
    Pending& front = found->second.front();
    if (!answer.ok && front.tries < int(m_pauses.size())) {
        const int pause = m_pauses[std::size_t(front.tries)];
        ++front.tries;
        QTimer::singleShot(pause, this, [this, lane] { attempt(lane); });
        return;
    }
    const QString what = front.what;
    if (!answer.ok)
        emit undelivered(what); // who hears it may send more: they wait behind this one
    std::deque<Pending>& queue = m_lanes[lane];
    queue.pop_front();
    if (queue.empty())
        m_lanes.erase(lane);
    else
        attempt(lane);
}

void Alerts::sendTest(std::function<void(const Answer&)> answered)
{
    const QString problem = problemOf(m_settings.address);
    if (!problem.isEmpty()) {
        answered({ false, problem, QString() });
        return;
    }
    const Message test { QStringLiteral("测试"), QStringLiteral("通知测试"), QString(),
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), QString() };
    const QByteArray sent = body(m_settings.format, test);
    startTry(m_settings.address, &sent, std::move(answered));
}

} // namespace desktop
