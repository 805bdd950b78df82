#include "desktop/SingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QThread>

namespace desktop {

namespace {
    constexpr char kActivate[] = "activate\n";
    // A program that holds the lock may still be starting: give it this long to listen.
    constexpr int kAnswerWithinMs = 5000;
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
    // Stale only when its process is gone, however old the lock is.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) {
        // Holding the lock, any socket left under our name is a dead program's.
        QLocalServer::removeServer(serverName());
        if (!m_server.listen(serverName()))
            qWarning("Cannot listen for later starts at %s: %s", qPrintable(serverName()),
                qPrintable(m_server.errorString()));
        return Claim::First;
    }
    m_lock.reset();
    return askRunningToActivate() ? Claim::Activated : Claim::NoAnswer;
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
