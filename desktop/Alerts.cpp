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
        scheduleSummary();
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
        m_heartbeatTimer->start(settings.heartbeatMinutes * 60000);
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

void Alerts::beat()
{
    QNetworkRequest request(m_settings.heartbeat);
    request.setTransferTimeout(kTimeout);
    QNetworkReply* reply = m_network->get(request);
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
    QNetworkRequest request(m_settings.address);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(kTimeout);
    QNetworkReply* reply = m_network->post(request, body);
    connect(reply, &QNetworkReply::finished, this, [this, reply, body, tries, what] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300)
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
    QNetworkRequest request(m_settings.address);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(kTimeout);
    const Message test { QStringLiteral("测试"), QStringLiteral("通知测试"), QString(),
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), QString() };
    QNetworkReply* reply = m_network->post(request, body(m_settings.format, test));
    connect(reply, &QNetworkReply::finished, this, [reply, answered = std::move(answered)] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QString said = QString::fromUtf8(reply->readAll().left(300));
        if (reply->error() != QNetworkReply::NoError && status == 0)
            answered(QStringLiteral("没有送达：%1").arg(reply->errorString()));
        else
            answered(QStringLiteral("回应 HTTP %1：%2").arg(status).arg(said));
    });
}

} // namespace desktop
