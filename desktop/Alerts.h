#pragma once

#include "desktop/AlertTiming.h"
#include "desktop/Channel.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTime>
#include <QUrl>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

class QTimer;

namespace desktop {

class Mail;

/// Messages to every channel that is on (a group chat's robot, a service that pushes to one's own
/// phone, e-mail, any JSON address) when a site's refreshing starts failing and when it works
/// again. Sent without holding up the window, tried again 3 times with growing pauses. Optionally
/// a summary a day, and a heartbeat address asked for every few minutes while the program runs,
/// for a service that warns when the heartbeats stop.
///
/// Each channel goes its own way: one that fails or hangs delays no other. Within a channel a
/// site's messages arrive in the order of what happened: the next is sent only once the one
/// before was delivered or given up (each message carries the time of its own event, so a
/// recovery that had to wait still tells when it happened). Sites, the summary, the heartbeat and
/// the test message do not wait for one another. A channel takes at most 20 messages an hour;
/// those beyond are held back and told as one "还有 N 条消息未发送" at the hour's end.
///
/// A try has one deadline for the whole answer (15 s, from sending to its last byte), reads at
/// most 64 KiB of the answer (the rest is not read; a cut answer is judged on what was read) and
/// has a connection of its own, so one service that answers slowly, byte by byte or without end
/// holds up nothing else.
///
/// The addresses, keys and tokens are secrets: they are never printed, nor put in any answer or
/// message.
class Alerts : public QObject {
    Q_OBJECT
public:
    struct Settings {
        std::vector<Channel> channels;
        std::optional<QTime> summaryAt; ///< a summary a day at this time
        QUrl heartbeat;
        int heartbeatMinutes = 5;
        AlertTiming::Settings timing = {}; ///< when the sites' alerts go out
        bool operator==(const Settings&) const = default;
    };
    using Message = AlertMessage;

    /// What one try came to, for people: `words` says it ("发送成功", or why not: "服务器回应
    /// HTTP 404（找不到这个地址）", "机器人拒绝了消息：…", "连接不上服务器", "15 秒内没有回应"),
    /// `raw` is the answer as it came (its status and first few hundred characters, plain text).
    /// Neither ever holds the address or a secret.
    struct Answer {
        bool ok = false;
        QString words;
        QString raw;
    };
    /// At most this much of an answer is read; the rest is not.
    static constexpr qsizetype kMaxAnswer = 64 * 1024;
    /// Messages a channel takes in an hour.
    static constexpr int kHourlyLimit = 20;

    explicit Alerts(QObject* parent = nullptr);
    ~Alerts() override;
    void setSettings(const Settings& settings);
    Settings settings() const { return m_settings; }
    /// Pauses between the tries, for tests.
    void setRetryPauses(std::vector<int> ms) { m_pauses = std::move(ms); }
    /// A try's deadline (15 s), for tests.
    void setDeadline(int ms) { m_deadline = ms; }
    /// How many messages a channel takes in how long (20 an hour), for tests.
    void setLimit(int messages, int ms)
    {
        m_limit = messages;
        m_limitWindow = ms;
    }

    /// Trust only this CA file for e-mail, for tests.
    void setMailAuthority(const QString& pemPath) { m_mailAuthority = pemPath; }

    /// Sends `message` to every channel that is on, with `picture` (a JPEG or PNG) where the
    /// channel takes one, trying again where it does not get through.
    void send(const Message& message, const QByteArray& picture = {});
    /// Sends a test message to `channel` once, beside any other message; `answered` gets what came
    /// of it (never after this object is gone).
    void sendTest(const Channel& channel, std::function<void(const Answer&)> answered);
    /// Where the summary's figures come from: "今天：成功 N 次，失败 M 次".
    void setSummary(std::function<QString()> summary) { m_summary = std::move(summary); }

signals:
    /// A message did not get through after every try.
    void undelivered(const QString& what);

private:
    class Try;
    /// A message waiting for its turn or between its tries; `part` is the request of it sent
    /// next where a service takes it in several.
    struct Pending {
        Message message;
        QByteArray picture;
        QString what;
        int tries = 0;
        std::size_t part = 0;
        std::size_t parts = 0; ///< how many requests it takes, once it is first tried
    };
    /// Messages that keep their order among themselves: on one channel (its id), a site's (0, its
    /// name), or the summaries and notes (1).
    using Lane = std::tuple<QString, int, QString>;
    /// How many messages a channel took in its current hour, and how many it held back.
    struct Flow {
        qint64 since = 0;
        int sent = 0;
        int held = 0;
    };

    void enqueue(
        const Channel& channel, int lane, const Message& message, const QByteArray& picture = {});
    /// Whether the channel takes one more message this hour; false counts it held back.
    bool admit(const Channel& channel);
    void tellHeld(const Channel& channel, int held);
    void attempt(const Lane& lane);
    void tried(const Lane& lane, const Answer& answer);
    void startTry(const Channel::Kind kind, const ChannelRequest& request,
        const QStringList& secrets, std::function<void(const Answer&)> done);
    const Channel* channel(const QString& id) const;
    void scheduleSummary();
    void armSummary();
    void beat();
    void sendMail(const Channel& channel, const Message& message, const QByteArray& picture,
        std::function<void(const Answer&)> done);

    Settings m_settings;
    Mail* m_mail = nullptr;
    QString m_mailAuthority;
    std::map<Lane, std::deque<Pending>> m_lanes; ///< the front is being sent
    std::map<QString, Flow> m_flows;
    QTimer* m_summaryTimer;
    QDateTime m_summaryDue;
    QTimer* m_heartbeatTimer;
    std::vector<int> m_pauses { 10000, 60000, 300000 };
    int m_deadline = 15000;
    int m_limit = kHourlyLimit;
    int m_limitWindow = 3600 * 1000;
    std::function<QString()> m_summary;
};

} // namespace desktop
