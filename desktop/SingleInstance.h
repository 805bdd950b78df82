#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

namespace desktop {

/// One program per user: the first to start holds a lock file in the program's data folder and
/// listens on a local socket; a later start finds the lock taken, asks the first one to come to
/// the front, and goes away. A lock left by a process that no longer runs does not count.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    /// `folder` holds the lock; the socket's name is made from it, so each folder has its own.
    explicit SingleInstance(const QString& folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    enum class Claim {
        First, ///< this is the one program; it listens for later starts
        Activated, ///< another program runs and was asked to come to the front
        NoAnswer, ///< another program holds the lock but did not answer
    };
    Claim claim();

    /// Where the socket lives: the user's runtime folder, else the temporary folder.
    QString serverName() const;

signals:
    /// A later start asked this program to come to the front.
    void activationRequested();

private:
    bool askRunningToActivate();

    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
};

} // namespace desktop
