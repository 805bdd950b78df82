#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace desktop {

/// One e-mail to the person, sent over SMTP through libcurl: with SSL/TLS from the first byte
/// (smtps), with STARTTLS that must succeed (never falling back to plain text), or without
/// encryption to a relay on this computer only. The server's certificate is always checked.
///
/// send() works on a thread of its own and answers once, on this object's thread; destroying the
/// object abandons a transfer under way at once and its answer never comes. The password goes to
/// libcurl and nowhere else: not into an answer, a log or the message.
class Mail : public QObject {
    Q_OBJECT
public:
    enum class Security {
        None, ///< plain SMTP; only to this computer
        Tls, ///< SSL/TLS from the first byte, smtps://
        StartTls, ///< plain SMTP upgraded with STARTTLS, which the server must offer
    };
    struct Server {
        QString host;
        int port = 465;
        Security security = Security::Tls;
        QString user; ///< both may be empty: no login
        QString password;
        QString from; ///< empty: the user, when it is an address
        QStringList to; ///< one or more addresses
    };
    struct Letter {
        QString subject;
        QString text;
        QByteArray picture; ///< optional PNG or JPEG bytes, sent as an attachment
        QString pictureName; ///< e.g. "failure.png"
    };
    struct Answer {
        bool ok = false;
        QString words; ///< for the person, in Chinese
        QString raw; ///< libcurl's own words and the server's last reply code, for a closer look
    };

    static constexpr int kDefaultDeadlineMs = 30'000;

    /// Why `server` cannot be used, in Chinese words for the person; empty when it can. A host is
    /// required, port 1–65535, a sender and at least one recipient that look like addresses, no
    /// CR/LF in anything that goes into a header; without encryption only to this computer
    /// (localhost / loopback).
    static QString problemOf(const Server& server);
    /// The same, with what the letter puts into the headers (subject, the picture's name).
    static QString problemOf(const Server& server, const Letter& letter);
    /// The sender's address: `from`, or the user when that is an address.
    static QString senderOf(const Server& server);
    /// The message as sent: RFC 5322 with MIME; the subject as UTF-8 encoded words, Date,
    /// Message-ID, the text as UTF-8 in base64; multipart/mixed with the picture in base64 when
    /// there is one. Exposed for tests.
    static QByteArray message(const Server& server, const Letter& letter, const QDateTime& now);

    explicit Mail(QObject* parent = nullptr);
    /// Does not wait: a transfer still under way is told to stop and left to end on its own.
    ~Mail() override;

    /// For the whole transfer, from connecting to the server's last reply.
    void setDeadline(int ms) { m_deadlineMs = ms; }
    int deadline() const { return m_deadlineMs; }
    /// Trust only the CA certificates in this PEM file instead of the system's (for tests).
    void setCertificateAuthority(const QString& pemPath) { m_caFile = pemPath; }

    /// Sends on a worker thread; `done` is called once on this object's thread, never inside this
    /// call and never after this object is gone.
    void send(const Server& server, const Letter& letter, std::function<void(const Answer&)> done);

private:
    struct Transfer;
    void finish(const std::shared_ptr<Transfer>& transfer, const Answer& answer);

    int m_deadlineMs = kDefaultDeadlineMs;
    QString m_caFile;
    struct Pending {
        std::shared_ptr<Transfer> transfer;
        std::function<void(const Answer&)> done;
    };
    std::vector<Pending> m_pending;
};

} // namespace desktop
