#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

namespace QKeychain {
class Job;
}

namespace desktop {

/// The sites' passwords, kept in the desktop's keyring (the Secret Service: GNOME Keyring, KWallet,
/// KeePassXC) through QtKeychain: one password a site, under the site's id, in the program's own
/// service "dravik". A password is never kept anywhere else: there is no plaintext fallback, and
/// no password ever reaches a log, a file or a reason.
///
/// Every call answers through its callback exactly once, from the event loop and never inside the
/// call itself: with the keyring's answer, or with a failure when the keyring has not answered
/// within timeLimit() (a timer; nothing waits in a nested loop). A late answer after that is
/// dropped. When the Secrets object is destroyed before a call has answered, that callback is
/// never called at all, so a callback may safely use whatever owns the Secrets object.
///
/// QtKeychain runs its requests one after the other: a request the keyring never answers holds up
/// those after it, which then fail at their own time limit until the keyring answers again.
///
/// `reason` is a short sentence in Chinese for the person, empty on success.
class Secrets : public QObject {
    Q_OBJECT
public:
    /// What went wrong, for callers that act on it; reasonText() says it in words.
    enum class Problem {
        None,
        NotFound, ///< the keyring holds no password for this site
        Unavailable, ///< no keyring at all: no Secret Service on the session bus, or no bus
        Locked, ///< the keyring is there but locked, and was not unlocked
        Denied, ///< the person or the keyring refused access
        TimedOut, ///< the keyring did not answer in time
        NoSiteId, ///< the call named no site
        EmptyPassword, ///< store() was given nothing to keep
        Failed, ///< the keyring answered with another error
    };
    static QString reasonText(Problem problem);

    static constexpr std::chrono::milliseconds kDefaultTimeLimit { 10'000 };
    /// The service name under which the passwords are kept (the program's name).
    static QString serviceName();

    explicit Secrets(QObject* parent = nullptr);
    ~Secrets() override;

    std::chrono::milliseconds timeLimit() const { return m_timeLimit; }
    void setTimeLimit(std::chrono::milliseconds limit) { m_timeLimit = limit; }

    using Done = std::function<void(bool ok, const QString& reason)>;
    using ReadDone = std::function<void(std::optional<QString> password, const QString& reason)>;
    using ProbeDone = std::function<void(bool available, const QString& reason)>;

    /// Keeps `password` for `siteId`, replacing the one kept before.
    void store(const QString& siteId, const QString& password, Done done);
    /// The password kept for `siteId`; no password with reasonText(Problem::NotFound) when none is.
    void read(const QString& siteId, ReadDone done);
    /// Forgets the password of `siteId`; forgetting one that is not there succeeds.
    void remove(const QString& siteId, Done done);
    /// Whether there is a keyring to use, found by reading an entry that never exists: "no such
    /// entry" means a keyring answered. A locked keyring counts as available (reading an entry that
    /// does not exist needs no unlocking); read() then tells it is locked.
    void probe(ProbeDone done);

private:
    /// Starts `job` and calls `finished` with it once it is done, or `timedOut` once the time
    /// limit has passed; only one of them, and neither after this object is gone.
    void run(QKeychain::Job* job, std::function<void(QKeychain::Job&)> finished,
        std::function<void()> timedOut);
    /// Calls `answer` from the event loop, for calls that fail before reaching the keyring.
    void answerLater(std::function<void()> answer);
    /// Asks the Secret Service whether it holds a locked entry of ours for `key`: its library,
    /// when it cannot unlock an entry (no one there to type the keyring's password), reports the
    /// entry as not found. `then(false)` when the service cannot be asked before `deadline`.
    void askLocked(const QString& key, QDeadlineTimer deadline, std::function<void(bool)> then);

    std::chrono::milliseconds m_timeLimit = kDefaultTimeLimit;
};

} // namespace desktop
