#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>
#include <utility>
#include <vector>

namespace desktop {

/// One way for the alerts to reach the person: a group chat's robot, one of the services that
/// push to one's own phone (Server酱 and PushPlus to WeChat, Bark to an iPhone, ntfy, a Telegram
/// bot), e-mail, or any address that takes JSON. What it needs is kept as named text fields; the
/// kind says which fields it has and which of them are secrets (kept in the keyring, never
/// printed).
struct Channel {
    enum class Kind {
        WeCom,
        DingTalk,
        Feishu,
        Json,
        ServerChan,
        PushPlus,
        Bark,
        Ntfy,
        Telegram,
        Mail,
    };
    static constexpr int kKinds = 10;

    /// A field of a kind: its name in the fields, its caption with its access key, whether it is a
    /// secret and whether it must be filled in, a hint shown while it is empty, and the choices
    /// when it has a few (the first is the one at first).
    struct Field {
        QString name;
        QString caption;
        bool secret = false;
        bool required = false;
        QString hint;
        QList<std::pair<QString, QString>> choices; ///< value, words
    };

    QString id; ///< stays with it; the keyring keeps its secrets under it
    Kind kind = Kind::WeCom;
    bool on = true;
    QMap<QString, QString> fields;
    /// Its secrets are kept in the keyring, which has not given them (yet): it cannot send, and
    /// is kept as it is.
    bool secretsAway = false;

    bool operator==(const Channel&) const = default;

    QString value(const QString& name) const { return fields.value(name).trimmed(); }

    /// A robot or JSON channel to `address`.
    static Channel to(Kind kind, const QUrl& address);

    /// The kind's name for people ("企业微信群机器人", "Bark", …) and in the options file
    /// ("wecom").
    static QString kindName(Kind kind);
    static QString kindKey(Kind kind);
    static std::optional<Kind> kindOfKey(const QString& key);
    /// The kind's fields, in the order they are asked for.
    static const QList<Field>& fieldsOf(Kind kind);
    /// Where to get what the kind asks for, in a sentence.
    static QString whereToGet(Kind kind);
    /// The address of the kind's own service, used while "服务器地址" is empty.
    static QString defaultServer(Kind kind);

    /// Why the channel cannot be used, naming the field ("SendKey：不能有空格"); empty when it can.
    QString problem() const;
    /// The secrets' values (for keeping them out of what is shown), longest first.
    QStringList secrets() const;
    /// A short name for people: its kind, and its host or recipient where that tells it apart.
    QString label() const;
};

/// What an alert says.
struct AlertMessage {
    QString site;
    QString outcome; ///< "刷新失败", "刷新已恢复", "需要你来登录", …; empty for a plain text
    QString reason;
    QString time;
    QString address;
    QString text = {}; ///< a plain text instead (the summary, the messages held back)

    QString title() const;
    QString body() const;
};

/// One HTTP request a channel makes of its service.
struct ChannelRequest {
    QUrl url;
    QByteArray method = "POST";
    QByteArray contentType;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

/// The requests that carry `message` to the channel's service, in order: one, or the text and
/// then the picture where the service takes pictures as a message of their own. `picture` is a
/// JPEG or PNG image, or empty. `nowMs` signs the request where the service asks for it.
std::vector<ChannelRequest> requestsFor(
    const Channel& channel, const AlertMessage& message, const QByteArray& picture, qint64 nowMs);

/// A service's refusal in an answer of HTTP 200: the field that says it, its code, its words.
struct Refusal {
    QString field;
    QString code;
    QString message;
};
/// The service's refusal in an answer of HTTP 200 (each has its own error field); nothing when the
/// answer takes the message. An answer that was cut is judged on its first bytes.
std::optional<Refusal> refusalOf(Channel::Kind kind, const QByteArray& answer);

/// A picture's file name as it is sent: "failure.png" or "failure.jpg".
QByteArray pictureFileName(const QByteArray& picture);

/// The addresses in an e-mail channel's "收件人": separated by commas, semicolons or spaces.
QStringList mailRecipients(const QString& to);

/// Why `url` cannot take messages, in words; empty when it can: https, or http to this computer
/// (a local relay, the tests).
QString addressProblem(const QUrl& url);

} // namespace desktop
