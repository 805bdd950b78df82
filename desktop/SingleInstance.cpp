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

namespace desktop {

namespace {
    constexpr char kActivate[] = "activate\n";
    // A program that holds the lock may still be starting: give it this long to listen.
    constexpr int kAnswerWithinMs = 5000;
    // A lock file whose owner cannot be read is being written, unless it is older than this.
    constexpr qint64 kUnreadableLockAgeMs = 10000;
}

SingleInstance::SingleInstance(const QString& folder, QObject* parent)
    : QObject(parent)
    , m_folder(folder)
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->readAll().contains(kActivate))
                    emit activationRequested();
            });
        }
    });
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::serverName() const
{
    const QByteArray hash
        = QCryptographicHash::hash(QDir(m_folder).absolutePath().toUtf8(), QCryptographicHash::Sha1)
              .toHex()
              .left(16);
    const QString name
        = QStringLiteral("dravik-resume-refresher-%1.socket").arg(QString::fromLatin1(hash));
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return runtime + QLatin1Char('/') + name;
    return name; // QLocalServer puts it in the temporary folder
}

SingleInstance::Claim SingleInstance::claim()
{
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
    if (error != QLockFile::LockFailedError) {
        // Nobody holds it: it cannot be made (the folder is a file, or not writable). Better a
        // program without the guard than none; the window says what is wrong with the folder.
        m_problem = error == QLockFile::PermissionError
            ? QStringLiteral("no permission to create %1/instance.lock").arg(m_folder)
            : QStringLiteral("cannot create %1/instance.lock").arg(m_folder);
        return Claim::Unguarded;
    }
    return askRunningToActivate() ? Claim::Activated : Claim::NoAnswer;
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

bool SingleInstance::askRunningToActivate()
{
    const QDeadlineTimer deadline(kAnswerWithinMs);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(serverName());
        if (socket.waitForConnected(500)) {
            socket.write(kActivate);
            const bool sent = socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            return sent;
        }
        QThread::msleep(100);
    }
    return false;
}

} // namespace desktop
