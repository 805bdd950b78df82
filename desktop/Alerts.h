#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTime>
#include <QUrl>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QTimer;

namespace desktop {

/// Messages to a web address when a site's refreshing starts failing and when it works again:
/// a group chat's robot (WeCom, DingTalk, Feishu) or any service that takes JSON. Sent without
/// holding up the window, tried again 3 times with growing pauses. Optionally a summary a day,
/// and a heartbeat address asked for every few minutes while the program runs, for a service
/// that warns when the heartbeats stop.
///
/// The addresses are secrets: they are never printed.
class Alerts : public QObject {
    Q_OBJECT
public:
    enum class Format { WeCom, DingTalk, Feishu, Json };
    struct Settings {
        QUrl address;
        Format format = Format::WeCom;
        std::optional<QTime> summaryAt; ///< a summary a day at this time
        QUrl heartbeat;
        int heartbeatMinutes = 5;
        bool operator==(const Settings&) const = default;
    };
    struct Message {
        QString site;
        QString outcome; ///< "刷新失败" or "刷新已恢复"
        QString reason;
        QString time;
        QString address;
    };

    /// Why `url` cannot take the messages, in words; empty when it can: https, or http to this
    /// computer (for tests and local relays).
    static QString problemOf(const QUrl& url);
    /// The request body for `format`.
    static QByteArray body(Format format, const Message& message);
    static QByteArray textBody(Format format, const QString& text);
    /// A robot's refusal in an answer of HTTP 200 ("errcode" or "code" not 0), in words; empty
    /// when the answer takes the message.
    static QString refusal(const QByteArray& answer);

    explicit Alerts(QObject* parent = nullptr);
    ~Alerts() override;
    void setSettings(const Settings& settings);
    Settings settings() const { return m_settings; }
    /// Pauses between the tries, for tests.
    void setRetryPauses(std::vector<int> ms) { m_pauses = std::move(ms); }

    /// Sends `message`, trying again where it does not get through.
    void send(const Message& message);
    /// Sends a test message; `answered` gets the service's answer in words.
    void sendTest(std::function<void(const QString&)> answered);
    /// Where the summary's figures come from: "今天：成功 N 次，失败 M 次".
    void setSummary(std::function<QString()> summary) { m_summary = std::move(summary); }

signals:
    /// A message did not get through after every try.
    void undelivered(const QString& what);

private:
    void post(const QByteArray& body, int tries, const QString& what);
    static QNetworkRequest request(const QUrl& url);
    QNetworkReply* checked(QNetworkReply* reply);
    void scheduleSummary();
    void armSummary();
    void beat();

    Settings m_settings;
    QNetworkAccessManager* m_network;
    QTimer* m_summaryTimer;
    QDateTime m_summaryDue;
    QTimer* m_heartbeatTimer;
    std::vector<int> m_pauses { 10000, 60000, 300000 };
    std::function<QString()> m_summary;
};

} // namespace desktop
