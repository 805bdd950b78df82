#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

namespace desktop {

/// One program per user: the first to start holds a lock file in the program's data folder and
/// listens on a local socket; a later start finds the lock taken, asks the first one to come to
/// the front, and goes away. A lock left by a process that no longer runs, or by another computer
/// (a home folder restored from a backup or shared), does not count. When no lock can be made at
/// all (the data folder is unusable), the program runs without the guard.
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
        Unguarded, ///< no lock can be made here; this program runs without the guard
    };
    Claim claim();

    /// Where the socket lives: the user's runtime folder, else the temporary folder.
    QString serverName() const;
    /// Why the lock could not be made, after Claim::Unguarded.
    QString problem() const { return m_problem; }

signals:
    /// A later start asked this program to come to the front.
    void activationRequested();

private:
    bool askRunningToActivate();
    bool removeLockOfNoLivingProgram();

    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
    QString m_problem;
};

} // namespace desktop
