#include "desktop/Secrets.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMap>
#include <QTimer>
#include <memory>
#include <qt6keychain/keychain.h>

namespace desktop {

namespace {
    /// An entry that is never written: reading it tells whether a keyring answers at all.
    const QString kProbeKey = QStringLiteral("dravik-keyring-probe");

    Secrets::Problem problemOf(const QKeychain::Job& job)
    {
        switch (job.error()) {
        case QKeychain::NoError:
            return Secrets::Problem::None;
        case QKeychain::EntryNotFound:
            return Secrets::Problem::NotFound;
        // The Secret Service's "is locked"; KWallet's wallet that was not opened.
        case QKeychain::AccessDenied:
            return Secrets::Problem::Locked;
        case QKeychain::AccessDeniedByUser:
            return Secrets::Problem::Denied;
        case QKeychain::NoBackendAvailable:
        case QKeychain::NotImplemented:
            return Secrets::Problem::Unavailable;
        // What the Secret Service's library reports for a session bus that is not there, or
        // without the service on it: D-Bus and I/O errors, none of the keyring's own.
        case QKeychain::OtherError:
            return Secrets::Problem::Unavailable;
        case QKeychain::CouldNotDeleteEntry:
            break;
        }
        return Secrets::Problem::Failed;
    }

    /// The keyring's own words go to the log for whoever looks into a failure; they name the
    /// service and the site's id, never a password.
    void logFailure(const char* what, const QKeychain::Job& job)
    {
        qWarning("The keyring could not %s the password of %s: %s (%d)", what,
            qUtf8Printable(job.key()), qUtf8Printable(job.errorString()), int(job.error()));
    }

    template <typename Job> Job* newJob(const QString& key)
    {
        // Not a child of ours: QtKeychain's backends hold the job until the keyring answers, so
        // the job must outlive a Secrets object destroyed meanwhile. It deletes itself once done.
        auto* job = new Job(Secrets::serviceName());
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        job->setKey(key);
        return job;
    }
}

QString Secrets::reasonText(Problem problem)
{
    switch (problem) {
    case Problem::None:
        return {};
    case Problem::NotFound:
        return QStringLiteral("密钥环里没有这个网站的密码");
    case Problem::Unavailable:
        return QStringLiteral("没有可用的密钥环（Secret Service）");
    case Problem::Locked:
        return QStringLiteral("密钥环已锁定");
    case Problem::Denied:
        return QStringLiteral("密钥环拒绝了访问");
    case Problem::TimedOut:
        return QStringLiteral("密钥环没有及时应答");
    case Problem::NoSiteId:
        return QStringLiteral("网站没有标识，无法在密钥环中查找");
    case Problem::EmptyPassword:
        return QStringLiteral("密码为空，没有保存");
    case Problem::Failed:
        break;
    }
    return QStringLiteral("密钥环出错");
}

QString Secrets::serviceName() { return QStringLiteral("dravik"); }

Secrets::Secrets(QObject* parent)
    : QObject(parent)
{
    qDBusRegisterMetaType<QMap<QString, QString>>();
}

Secrets::~Secrets() = default;

void Secrets::run(QKeychain::Job* job, std::function<void(QKeychain::Job&)> finished,
    std::function<void()> timedOut)
{
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    // Whichever comes first answers; the other finds the timer gone. Both are connected with this
    // object as context, so neither runs once it is destroyed.
    auto answered = std::make_shared<bool>(false);
    connect(timer, &QTimer::timeout, this, [timer, answered, timedOut = std::move(timedOut)] {
        if (std::exchange(*answered, true))
            return;
        timer->deleteLater();
        timedOut();
    });
    connect(job, &QKeychain::Job::finished, this,
        [timer, answered, finished = std::move(finished)](QKeychain::Job* done) {
            if (std::exchange(*answered, true))
                return;
            timer->stop();
            timer->deleteLater();
            finished(*done);
        });
    timer->start(m_timeLimit);
    job->start();
}

void Secrets::answerLater(std::function<void()> answer)
{
    QTimer::singleShot(0, this, std::move(answer));
}

void Secrets::askLocked(const QString& key, QDeadlineTimer deadline, std::function<void(bool)> then)
{
    const qint64 remaining = deadline.remainingTime();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || remaining <= 0)
        return answerLater([then] { then(false); });
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
        QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    // Never have the bus start a keyring only to ask it (a desktop with KWallet has none running).
    call.setAutoStartService(false);
    // The attributes QtKeychain files its entries under in the Secret Service.
    const QMap<QString, QString> attributes { { QStringLiteral("user"), key },
        { QStringLiteral("server"), serviceName() } };
    call << QVariant::fromValue(attributes);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, int(remaining)), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [then](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QList<QDBusObjectPath>, QList<QDBusObjectPath>> reply = *w;
        then(!reply.isError() && !reply.argumentAt<1>().isEmpty());
    });
}

void Secrets::store(const QString& siteId, const QString& password, Done done)
{
    if (siteId.isEmpty())
        return answerLater([done] { done(false, reasonText(Problem::NoSiteId)); });
    if (password.isEmpty())
        return answerLater([done] { done(false, reasonText(Problem::EmptyPassword)); });
    auto* job = newJob<QKeychain::WritePasswordJob>(siteId);
    job->setTextData(password);
    run(
        job,
        [done](QKeychain::Job& job) {
            const Problem problem = problemOf(job);
            if (problem != Problem::None)
                logFailure("store", job);
            done(problem == Problem::None, reasonText(problem));
        },
        [done] { done(false, reasonText(Problem::TimedOut)); });
}

void Secrets::read(const QString& siteId, ReadDone done)
{
    if (siteId.isEmpty())
        return answerLater([done] { done(std::nullopt, reasonText(Problem::NoSiteId)); });
    const QDeadlineTimer deadline(m_timeLimit);
    run(
        newJob<QKeychain::ReadPasswordJob>(siteId),
        [this, done, siteId, deadline](QKeychain::Job& job) {
            const Problem problem = problemOf(job);
            if (problem == Problem::None)
                return done(static_cast<QKeychain::ReadPasswordJob&>(job).textData(), {});
            if (problem != Problem::NotFound) {
                logFailure("read", job);
                return done(std::nullopt, reasonText(problem));
            }
            askLocked(siteId, deadline, [done](bool locked) {
                done(std::nullopt, reasonText(locked ? Problem::Locked : Problem::NotFound));
            });
        },
        [done] { done(std::nullopt, reasonText(Problem::TimedOut)); });
}

void Secrets::remove(const QString& siteId, Done done)
{
    if (siteId.isEmpty())
        return answerLater([done] { done(false, reasonText(Problem::NoSiteId)); });
    const QDeadlineTimer deadline(m_timeLimit);
    run(
        newJob<QKeychain::DeletePasswordJob>(siteId),
        [this, done, siteId, deadline](QKeychain::Job& job) {
            const Problem problem = problemOf(job);
            if (problem != Problem::None && problem != Problem::NotFound) {
                logFailure("remove", job);
                return done(false, reasonText(problem));
            }
            // A locked entry is left where it is, and the library still calls that a success.
            askLocked(siteId, deadline, [done](bool locked) {
                done(!locked, reasonText(locked ? Problem::Locked : Problem::None));
            });
        },
        [done] { done(false, reasonText(Problem::TimedOut)); });
}

void Secrets::probe(ProbeDone done)
{
    run(
        newJob<QKeychain::ReadPasswordJob>(kProbeKey),
        [done](QKeychain::Job& job) {
            const Problem problem = problemOf(job);
            switch (problem) {
            case Problem::None:
            case Problem::NotFound:
            case Problem::Locked:
                return done(true, {});
            default:
                logFailure("look for", job);
                return done(false, reasonText(problem));
            }
        },
        [done] { done(false, reasonText(Problem::TimedOut)); });
}

} // namespace desktop
