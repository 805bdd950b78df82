#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTime>
#include <QUrl>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class QTimer;

namespace desktop {

/// Messages to a web address when a site's refreshing starts failing and when it works again:
/// a group chat's robot (WeCom, DingTalk, Feishu) or any service that takes JSON. Sent without
/// holding up the window, tried again 3 times with growing pauses. Optionally a summary a day,
/// and a heartbeat address asked for every few minutes while the program runs, for a service
/// that warns when the heartbeats stop.
///
/// A site's messages arrive in the order of what happened: each site has a queue, and its next
/// message is sent only once the one before was delivered or given up (each message carries the
/// time of its own event, so a recovery that had to wait still tells when it happened). Sites,
/// the summary, the heartbeat and the test message do not wait for one another.
///
/// A try has one deadline for the whole answer (15 s, from sending to its last byte), reads at
/// most 64 KiB of the answer (the rest is not read; a cut answer is judged on what was read) and
/// has a connection of its own, so one robot that answers slowly, byte by byte or without end
/// holds up nothing else.
///
/// The addresses are secrets: they are never printed, nor put in any answer or message.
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
        QString outcome; ///< "刷新失败", "刷新已恢复" or "需要你来登录"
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
    /// when the answer takes the message. An answer that was cut is judged on its first bytes.
    static QString refusal(const QByteArray& answer);

    /// What one try came to, for people: `words` says it ("发送成功", or why not: "服务器回应
    /// HTTP 404（找不到这个地址）", "机器人拒绝了消息：…", "连接不上服务器", "15 秒内没有回应"),
    /// `raw` is the answer as it came (its status and first few hundred characters, plain text).
    /// Neither ever holds the address.
    struct Answer {
        bool ok = false;
        QString words;
        QString raw;
    };
    /// At most this much of an answer is read; the rest is not.
    static constexpr qsizetype kMaxAnswer = 64 * 1024;

    explicit Alerts(QObject* parent = nullptr);
    ~Alerts() override;
    void setSettings(const Settings& settings);
    Settings settings() const { return m_settings; }
    /// Pauses between the tries, for tests.
    void setRetryPauses(std::vector<int> ms) { m_pauses = std::move(ms); }
    /// A try's deadline (15 s), for tests.
    void setDeadline(int ms) { m_deadline = ms; }

    /// Sends `message`, trying again where it does not get through.
    void send(const Message& message);
    /// Sends a test message once, beside any other message; `answered` gets what came of it
    /// (never after this object is gone).
    void sendTest(std::function<void(const Answer&)> answered);
    /// Where the summary's figures come from: "今天：成功 N 次，失败 M 次".
    void setSummary(std::function<QString()> summary) { m_summary = std::move(summary); }

signals:
    /// A message did not get through after every try.
    void undelivered(const QString& what);

private:
    class Try;
    /// A message waiting for its turn or between its tries.
    struct Pending {
        QByteArray body;
        QString what;
        int tries = 0;
    };
    /// Messages that keep their order among themselves: a site's (0, its name), or the
    /// summaries (1).
    using Lane = std::pair<int, QString>;

    void enqueue(const Lane& lane, const QByteArray& body, const QString& what);
    void attempt(const Lane& lane);
    void tried(const Lane& lane, const Answer& answer);
    void startTry(const QUrl& url, const QByteArray* body, std::function<void(const Answer&)> done);
    void scheduleSummary();
    void armSummary();
    void beat();

    Settings m_settings;
    std::map<Lane, std::deque<Pending>> m_lanes; ///< the front is being sent
    QTimer* m_summaryTimer;
    QDateTime m_summaryDue;
    QTimer* m_heartbeatTimer;
    std::vector<int> m_pauses { 10000, 60000, 300000 };
    int m_deadline = 15000;
    std::function<QString()> m_summary;
};

} // namespace desktop
