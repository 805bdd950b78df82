#include "desktop/Alerts.h"

#include "desktop/Mail.h"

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
}

namespace {
    /// `text` with the address and its secret parts (the key in its query, a long segment of its
    /// path) put out of sight: a robot or a relay may echo them in its answer.
    QString withoutSecrets(QString text, const QUrl& address, QStringList secrets)
    {
        if (text.isEmpty())
            return text;
        const QString hidden = QStringLiteral("…");
        // A channel's own secrets however short they are, but for a few characters that would
        // hide ordinary words.
        for (const QString& secret : QStringList(secrets))
            if (secret.size() >= 4 && secret.size() < 8)
                text.replace(secret, hidden, Qt::CaseSensitive);
        secrets << QStringList { address.toString(), address.toString(QUrl::FullyEncoded),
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
        for (const QString& secret : QStringList(secrets))
            secrets << QString::fromLatin1(QUrl::toPercentEncoding(secret));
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
    Try(Alerts* owner, Channel::Kind kind, const ChannelRequest& sent, const QStringList& secrets,
        std::function<void(const Answer&)> done)
        : QObject(owner)
        , m_kind(kind)
        , m_address(sent.url)
        , m_secrets(secrets)
        , m_deadline(owner->m_deadline)
        , m_done(std::move(done))
        , m_network(new QNetworkAccessManager(this))
    {
        QNetworkRequest request(sent.url);
        request.setAttribute(
            QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
        if (!sent.contentType.isEmpty())
            request.setHeader(
                QNetworkRequest::ContentTypeHeader, QString::fromLatin1(sent.contentType));
        for (const auto& [name, value] : sent.headers)
            request.setRawHeader(name, value);
        // Answers are a few bytes of JSON: as they are sent, never unpacked from a small download
        // into a large one.
        request.setRawHeader("Accept-Encoding", "identity");
        m_reply = sent.method == "GET"
            ? m_network->get(request)
            : m_network->sendCustomRequest(request, sent.method, sent.body);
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
            if (addressProblem(to).isEmpty() && to.host() == m_address.host()
                && to.port() == m_address.port()) {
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
        answer.words = withoutSecrets(answer.words, m_address, m_secrets);
        answer.raw = withoutSecrets(answer.raw, m_address, m_secrets);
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
                QStringLiteral(
                    "服务器把消息转到了别的网址，没有跟随（只跟随同一服务器上的 https 网址）"),
                QStringLiteral("HTTP %1").arg(status) };
        if (status == 0) // no answer at all
            return { false,
                m_timedOut ? QStringLiteral("%1 秒内没有回应").arg(m_deadline / 1000.0)
                           : unreached(m_reply->error()),
                QString() };
        // An answer that was cut (too long, or not over in time) is judged on what was read.
        QString raw = QStringLiteral("HTTP %1").arg(status);
        if (!m_answer.isEmpty())
            // The secrets out of it before it is cut: a part of one would stay.
            raw += QLatin1Char('\n')
                + shown(withoutSecrets(QString::fromUtf8(m_answer), m_address, m_secrets).toUtf8());
        if (m_cut)
            raw += QStringLiteral("\n（回应超过 64 KiB，只读了开头）");
        else if (m_timedOut)
            raw += QStringLiteral("\n（回应 %1 秒内没有传完，只读了开头）")
                       .arg(m_deadline / 1000.0);
        if (status < 200 || status >= 300)
            return { false,
                QStringLiteral("服务器回应 HTTP %1（%2）").arg(status).arg(statusWords(status)),
                raw };
        if (const std::optional<Refusal> refused = refusalOf(m_kind, m_answer)) {
            const bool robot = m_kind == Channel::Kind::WeCom || m_kind == Channel::Kind::DingTalk
                || m_kind == Channel::Kind::Feishu || m_kind == Channel::Kind::Json;
            const QString who = robot ? QStringLiteral("机器人") : Channel::kindName(m_kind);
            const QString why = refused->message.isEmpty()
                ? QStringLiteral("%1拒绝了消息（%2 %3）").arg(who, refused->field, refused->code)
                : QStringLiteral("%1拒绝了消息：%2（%3 %4）")
                      .arg(who, refused->message, refused->field, refused->code);
            return { false, why, raw };
        }
        return { true, QStringLiteral("发送成功"), raw };
    }

    Channel::Kind m_kind;
    QUrl m_address;
    QStringList m_secrets;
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

namespace {
    /// An e-mail channel's server; from the user's own address, else to oneself.
    Mail::Server mailServer(const Channel& channel)
    {
        Mail::Server server;
        server.host = channel.value(QStringLiteral("host"));
        server.port = channel.value(QStringLiteral("port")).toInt();
        const QString security = channel.value(QStringLiteral("security"));
        server.security = security == QLatin1String("none") ? Mail::Security::None
            : security == QLatin1String("starttls")         ? Mail::Security::StartTls
                                                            : Mail::Security::Tls;
        server.user = channel.value(QStringLiteral("user"));
        server.password = channel.value(QStringLiteral("password"));
        server.to = mailRecipients(channel.value(QStringLiteral("to")));
        if (!server.user.contains(QLatin1Char('@')) && !server.to.isEmpty())
            server.from = server.to.front();
        return server;
    }

    Mail::Letter letter(const AlertMessage& message, const QByteArray& picture)
    {
        Mail::Letter letter;
        letter.subject = message.title();
        letter.text = message.body();
        letter.picture = picture;
        if (!picture.isEmpty())
            letter.pictureName = QString::fromLatin1(pictureFileName(picture));
        return letter;
    }
}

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
        if (m_summary) {
            Message summary;
            summary.text = m_summary();
            for (const Channel& channel : m_settings.channels)
                if (channel.on && channel.problem().isEmpty())
                    enqueue(channel, 1, summary);
        }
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
    if (addressProblem(settings.heartbeat).isEmpty() && settings.heartbeatMinutes > 0) {
        m_heartbeatTimer->start(std::clamp(settings.heartbeatMinutes, 1, 1440) * 60000);
        beat();
    }
}

const Channel* Alerts::channel(const QString& id) const
{
    for (const Channel& channel : m_settings.channels)
        if (channel.id == id)
            return &channel;
    return nullptr;
}

void Alerts::scheduleSummary()
{
    m_summaryTimer->stop();
    if (!m_settings.summaryAt)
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

void Alerts::startTry(Channel::Kind kind, const ChannelRequest& request, const QStringList& secrets,
    std::function<void(const Answer&)> done)
{
    new Try(this, kind, request, secrets, std::move(done));
}

// A beat is asked for once; the next one comes with the timer.
void Alerts::beat()
{
    ChannelRequest request;
    request.url = m_settings.heartbeat;
    request.method = "GET";
    startTry(Channel::Kind::Json, request, {}, nullptr);
}

void Alerts::send(const Message& message, const QByteArray& picture)
{
    for (const Channel& channel : m_settings.channels)
        if (channel.on && channel.problem().isEmpty() && admit(channel))
            enqueue(channel, 0, message, picture);
}

bool Alerts::admit(const Channel& channel)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    Flow& flow = m_flows[channel.id];
    if (flow.since == 0 || now - flow.since >= m_limitWindow) {
        // What the hour gone by held back is told first, also when its timer came late (a
        // computer asleep at the hour's end).
        const int held = std::exchange(flow.held, 0);
        flow = { now, 0, 0 };
        if (held > 0)
            tellHeld(channel, held);
        QTimer::singleShot(m_limitWindow, this, [this, id = channel.id, since = now] {
            const auto found = m_flows.find(id);
            const Channel* to = this->channel(id);
            if (found == m_flows.end() || found->second.since != since)
                return;
            const int held = found->second.held;
            m_flows.erase(found);
            if (held > 0 && to)
                tellHeld(*to, held);
        });
    }
    if (flow.sent < m_limit) {
        ++flow.sent;
        return true;
    }
    ++flow.held;
    return false;
}

// One word of the messages a channel's hour held back; it counts in the hour it goes out in.
void Alerts::tellHeld(const Channel& channel, int held)
{
    if (!channel.on)
        return;
    Message note;
    note.text = QStringLiteral("还有 %1 条消息未发送（每个通道每小时最多发 %2 条）")
                    .arg(held)
                    .arg(m_limit);
    if (admit(channel))
        enqueue(channel, 1, note);
}

void Alerts::enqueue(
    const Channel& channel, int lane, const Message& message, const QByteArray& picture)
{
    const Lane key { channel.id, lane, message.site };
    const QString what = message.outcome.isEmpty()
        ? QStringLiteral("%1 · %2").arg(
            channel.label(), message.text.section(QLatin1Char('\n'), 0, 0))
        : QStringLiteral("%1 · %2 · %3 · %4")
              .arg(channel.label(), message.outcome, message.site, message.time);
    std::deque<Pending>& queue = m_lanes[key];
    queue.push_back({ message, picture, what, 0, 0 });
    if (queue.size() == 1)
        attempt(key);
}

// The front of a lane's queue, to its channel as it is now.
void Alerts::attempt(const Lane& lane)
{
    Pending& front = m_lanes[lane].front();
    const Channel* to = channel(std::get<0>(lane));
    const QString problem = !to ? QStringLiteral("这个通道已经删除")
        : !to->on               ? QStringLiteral("这个通道已经关闭")
                                : to->problem();
    if (!problem.isEmpty()) { // no longer anywhere to send it: given up at once
        front.tries = int(m_pauses.size());
        tried(lane, { false, problem, QString() });
        return;
    }
    if (to->kind == Channel::Kind::Mail) {
        sendMail(*to, front.message, front.picture,
            [this, lane](const Answer& answer) { tried(lane, answer); });
        return;
    }
    const std::vector<ChannelRequest> requests
        = requestsFor(*to, front.message, front.picture, QDateTime::currentMSecsSinceEpoch());
    front.parts = requests.size();
    if (front.part >= requests.size()) {
        front.tries = int(m_pauses.size());
        tried(lane, { false, QStringLiteral("这种通道还不能发送"), QString() });
        return;
    }
    startTry(to->kind, requests[front.part], to->secrets(),
        [this, lane](const Answer& answer) { tried(lane, answer); });
}

// The front went through (all its parts), or is tried again after a pause, or is given up; then
// the next.
void Alerts::tried(const Lane& lane, const Answer& answer)
{
    const auto found = m_lanes.find(lane);
    if (found == m_lanes.end() || found->second.empty())
        return;
    Pending& front = found->second.front();
    if (answer.ok && ++front.part < front.parts) {
        front.tries = 0;
        attempt(lane);
        return;
    }
    if (!answer.ok && front.tries < int(m_pauses.size())) {
        const int pause = m_pauses[std::size_t(front.tries)];
        ++front.tries;
        QTimer::singleShot(pause, this, [this, lane] { attempt(lane); });
        return;
    }
    const QString what = front.what;
    if (!answer.ok)
        emit undelivered(
            QStringLiteral("%1（%2）")
                .arg(what, answer.words)); // who hears it may send more: they wait behind this one
    std::deque<Pending>& queue = m_lanes[lane];
    queue.pop_front();
    if (queue.empty())
        m_lanes.erase(lane);
    else
        attempt(lane);
}

void Alerts::sendTest(const Channel& channel, std::function<void(const Answer&)> answered)
{
    const QString problem = channel.problem();
    if (!problem.isEmpty()) {
        answered({ false, problem, QString() });
        return;
    }
    Message test;
    test.site = QStringLiteral("测试");
    test.outcome = QStringLiteral("通知测试");
    test.time = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (channel.kind == Channel::Kind::Mail) {
        sendMail(channel, test, {}, std::move(answered));
        return;
    }
    const std::vector<ChannelRequest> requests
        = requestsFor(channel, test, {}, QDateTime::currentMSecsSinceEpoch());
    if (requests.empty()) {
        answered({ false, QStringLiteral("这种通道还不能发送"), QString() });
        return;
    }
    startTry(channel.kind, requests.front(), channel.secrets(), std::move(answered));
}

void Alerts::sendMail(const Channel& channel, const Message& message, const QByteArray& picture,
    std::function<void(const Answer&)> done)
{
    if (!m_mail) {
        m_mail = new Mail(this);
        if (!m_mailAuthority.isEmpty())
            m_mail->setCertificateAuthority(m_mailAuthority);
    }
    const QStringList secrets = channel.secrets();
    m_mail->send(mailServer(channel), letter(message, picture),
        [done = std::move(done), secrets](const Mail::Answer& sent) {
            if (!done)
                return;
            // The mail's own words never hold the password; what the server said is kept from
            // the other secrets too.
            QString raw = sent.raw;
            for (const QString& secret : secrets)
                raw.replace(secret, QStringLiteral("…"));
            done({ sent.ok, sent.words, raw });
        });
}

} // namespace desktop
