#include "desktop/Alerts.h"

#include <QDateTime>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace desktop {

namespace {
    constexpr int kTimeout = 15000; // ms a try may take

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

QString Alerts::refusal(const QByteArray& answer)
{
    // The group chats' robots answer 200 with their own error code: WeCom and DingTalk
    // "errcode", Feishu "code"; 0 is taken.
    const QJsonObject body = QJsonDocument::fromJson(answer).object();
    for (const char* field : { "errcode", "code", "StatusCode" }) {
        const QJsonValue value = body.value(QLatin1String(field));
        if (value.isDouble() && value.toInt() != 0) {
            const QString message = body.value(QStringLiteral("errmsg"))
                                        .toString(body.value(QStringLiteral("msg")).toString());
            return QStringLiteral("%1 %2 %3")
                .arg(QLatin1String(field))
                .arg(value.toInt())
                .arg(message);
        }
    }
    return QString();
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

Alerts::Alerts(QObject* parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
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
            post(textBody(m_settings.format, m_summary()), 0, QStringLiteral("每日汇总"));
        // The next day's, also when the timer came a little early.
        m_summaryDue = m_summaryDue.addDays(1);
        armSummary();
    });
    connect(m_heartbeatTimer, &QTimer::timeout, this, &Alerts::beat);
}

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

// A request that follows a redirect only to an address that could have been given itself: a
// relay on this computer does not pass the message on to another in plain text.
QNetworkReply* Alerts::checked(QNetworkReply* reply)
{
    connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl& to) {
        if (problemOf(to).isEmpty())
            emit reply->redirectAllowed();
        else
            reply->abort();
    });
    return reply;
}

QNetworkRequest Alerts::request(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(kTimeout);
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    return request;
}

void Alerts::beat()
{
    QNetworkReply* reply = checked(m_network->get(request(m_settings.heartbeat)));
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

void Alerts::send(const Message& message)
{
    if (!problemOf(m_settings.address).isEmpty())
        return;
    post(body(m_settings.format, message), 0,
        QStringLiteral("%1 · %2 · %3").arg(message.outcome, message.site, message.time));
}

void Alerts::post(const QByteArray& body, int tries, const QString& what)
{
    QNetworkRequest sent = request(m_settings.address);
    sent.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply* reply = checked(m_network->post(sent, body));
    connect(reply, &QNetworkReply::finished, this, [this, reply, body, tries, what] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300
            && refusal(reply->readAll()).isEmpty())
            return;
        if (tries >= int(m_pauses.size())) {
            emit undelivered(what);
            return;
        }
        QTimer::singleShot(m_pauses[std::size_t(tries)], this,
            [this, body, tries, what] { post(body, tries + 1, what); });
    });
}

void Alerts::sendTest(std::function<void(const QString&)> answered)
{
    const QString problem = problemOf(m_settings.address);
    if (!problem.isEmpty()) {
        answered(problem);
        return;
    }
    QNetworkRequest sent = request(m_settings.address);
    sent.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const Message test { QStringLiteral("测试"), QStringLiteral("通知测试"), QString(),
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), QString() };
    QNetworkReply* reply = checked(m_network->post(sent, body(m_settings.format, test)));
    connect(reply, &QNetworkReply::finished, this, [reply, answered = std::move(answered)] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray answer = reply->readAll();
        const QString said = QString::fromUtf8(answer.left(300));
        const QString refused = refusal(answer);
        if (reply->error() != QNetworkReply::NoError && status == 0)
            answered(QStringLiteral("没有送达：%1").arg(reply->errorString()));
        else if (!refused.isEmpty())
            answered(QStringLiteral("对方拒收（%1）：%2").arg(refused, said));
        else
            answered(QStringLiteral("回应 HTTP %1：%2").arg(status).arg(said));
    });
}

} // namespace desktop
