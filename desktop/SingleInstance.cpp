#include "desktop/SingleInstance.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSysInfo>
#include <QThread>
#include <cstdlib>

#ifdef Q_OS_LINUX
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace desktop {

namespace {
    constexpr char kActivate[] = "activate\n";
    // A program that holds the lock may still be starting: give it this long to listen.
    constexpr int kAnswerWithinMs = 5000;
    // A program that holds the guard listens already; a socket left in the runtime folder by a
    // program that holds neither is only looked at once.
    constexpr int kGuardAnswerWithinMs = 2000;
    constexpr int kStraySocketWithinMs = 500;
    // A lock file whose owner cannot be read is being written, unless it is older than this.
    constexpr qint64 kUnreadableLockAgeMs = 10000;

    // Whether the process at the other end of a local socket runs as this user. A name in the
    // abstract namespace has no file permissions: any user could take it or knock on it.
    bool peerIsThisUser([[maybe_unused]] qintptr descriptor)
    {
#ifdef Q_OS_LINUX
        ucred peer {};
        socklen_t size = sizeof peer;
        return ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0
            && peer.uid == ::getuid();
#else
        return true;
#endif
    }

    QByteArray folderHash(const QString& folder)
    {
        return QCryptographicHash::hash(
            QDir(folder).absolutePath().toUtf8(), QCryptographicHash::Sha1)
            .toHex()
            .left(16);
    }
}

SingleInstance::SingleInstance(const QString& folder, QObject* parent)
    : QObject(parent)
    , m_folder(folder)
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    listenTo(m_server);
#ifdef Q_OS_LINUX
    m_guard.setSocketOptions(QLocalServer::AbstractNamespaceOption);
    listenTo(m_guard);
#endif
}

SingleInstance::~SingleInstance() = default;

void SingleInstance::listenTo(QLocalServer& server)
{
    connect(&server, &QLocalServer::newConnection, this, [this, &server] {
        while (QLocalSocket* socket = server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            if (!peerIsThisUser(socket->socketDescriptor())) {
                socket->abort();
                continue;
            }
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->readAll().contains(kActivate))
                    emit activationRequested();
            });
        }
    });
}

QString SingleInstance::serverName() const
{
    const QString name = QStringLiteral("dravik-resume-refresher-%1.socket")
                             .arg(QString::fromLatin1(folderHash(m_folder)));
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return runtime + QLatin1Char('/') + name;
    return name; // QLocalServer puts it in the temporary folder
}

QString SingleInstance::guardName() const
{
#ifdef Q_OS_LINUX
    // The user in the name too: the namespace is the whole computer's.
    return QStringLiteral("dravik-resume-refresher-%1-%2")
        .arg(::getuid())
        .arg(QString::fromLatin1(folderHash(m_folder)));
#else
    return {};
#endif
}

SingleInstance::Claim SingleInstance::claim()
{
    // The guard first: it needs no disk.
    bool guarded = false;
    if (const QString guard = guardName(); !guard.isEmpty()) {
        guarded = m_guard.listen(guard);
        if (!guarded && m_guard.serverError() == QAbstractSocket::AddressInUseError) {
            switch (askToActivate(guard, true, kGuardAnswerWithinMs)) {
            case Answer::Activated:
                return Claim::Activated;
            case Answer::NoAnswer:
                return Claim::NoAnswer;
            case Answer::Stranger:
                break; // another user took the name: the lock file alone then
            }
        } else if (!guarded) {
            qWarning("Cannot hold %s: %s", qPrintable(guard), qPrintable(m_guard.errorString()));
        }
    }

    QDir().mkpath(m_folder);
    m_lock = std::make_unique<QLockFile>(m_folder + QStringLiteral("/instance.lock"));
    // Stale only when its owner is gone, however old the lock is: Qt then checks the process on
    // this computer; a lock of another computer's is looked at below.
    m_lock->setStaleLockTime(0);
    bool locked = m_lock->tryLock(0);
    if (!locked && m_lock->error() == QLockFile::LockFailedError && removeLockOfNoLivingProgram())
        locked = m_lock->tryLock(0);
    if (locked) {
        // Holding the lock, any socket left under our name is a dead program's.
        QLocalServer::removeServer(serverName());
        if (!m_server.listen(serverName()))
            qWarning("Cannot listen for later starts at %s: %s", qPrintable(serverName()),
                qPrintable(m_server.errorString()));
        return Claim::First;
    }
    const QLockFile::LockError error = m_lock->error();
    m_lock.reset();
    if (error == QLockFile::LockFailedError) {
        // A living program holds the lock but not the guard: one in another network namespace,
        // or of an older version.
        return askToActivate(serverName(), false, kAnswerWithinMs) == Answer::Activated
            ? Claim::Activated
            : Claim::NoAnswer;
    }
    // Nobody holds the lock: it cannot be made (a full disk, the folder is a file or not
    // writable). The window says what is wrong with the folder.
    m_problem = error == QLockFile::PermissionError
        ? QStringLiteral("no permission to create %1/instance.lock").arg(m_folder)
        : QStringLiteral("cannot create %1/instance.lock").arg(m_folder);
    if (guarded)
        return Claim::First;
    // No guard either. A program that holds its lock may still listen where it always did;
    // else better a program without the check than none.
    if (askToActivate(serverName(), false, kStraySocketWithinMs) == Answer::Activated)
        return Claim::Activated;
    return Claim::Unguarded;
}

bool SingleInstance::removeLockOfNoLivingProgram()
{
    qint64 pid = 0;
    QString host, application;
    if (m_lock->getLockInfo(&pid, &host, &application)) {
        // Qt looks for the owner only on this computer; another computer's lock is a leftover
        // (this home folder came from a backup, or another computer used it).
        if (host.isEmpty() || host == QSysInfo::machineHostName())
            return false;
    } else {
        // Unreadable: being written this very moment, or left broken long ago.
        const QFileInfo info(m_folder + QStringLiteral("/instance.lock"));
        const qint64 age = info.lastModified().msecsTo(QDateTime::currentDateTime());
        if (info.exists() && std::abs(age) < kUnreadableLockAgeMs)
            return false;
    }
    return m_lock->removeStaleLockFile();
}

SingleInstance::Answer SingleInstance::askToActivate(
    const QString& name, bool abstract, int withinMs)
{
    const QDeadlineTimer deadline(withinMs);
    do {
        QLocalSocket socket;
        if (abstract)
            socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
        socket.connectToServer(name);
        if (socket.waitForConnected(500)) {
            if (!peerIsThisUser(socket.socketDescriptor()))
                return Answer::Stranger;
            socket.write(kActivate);
            const bool sent = socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            return sent ? Answer::Activated : Answer::NoAnswer;
        }
        QThread::msleep(100);
    } while (!deadline.hasExpired());
    return Answer::NoAnswer;
}

} // namespace desktop
