#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

namespace desktop {

/// One program per user: the first to start holds the guard and listens for later starts; a
/// later start finds the guard taken, asks the first one to come to the front, and goes away.
///
/// The guard is a name in Linux's abstract socket namespace, which one process at a time can
/// hold, which needs no disk (so it holds on a full disk too) and which goes with the process
/// that held it. Beside it, as before, a lock file in the program's data folder with a socket in
/// the user's runtime folder: it is what a program in another network namespace (a container
/// sharing the home folder) or of an older version finds. A lock file left by a process that no
/// longer runs, or by another computer (a home folder restored from a backup or shared), does not
/// count. A lock file that cannot be made (a full disk, an unusable data folder) leaves the guard
/// alone to hold; where there is no guard either (not Linux, or its name held by another user),
/// the program runs without the check.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    /// `folder` holds the lock; the socket's names are made from it, so each folder has its own.
    explicit SingleInstance(const QString& folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    enum class Claim {
        First, ///< this is the one program; it listens for later starts
        Activated, ///< another program runs and was asked to come to the front
        NoAnswer, ///< another program holds the guard or the lock but did not answer
        Unguarded, ///< neither guard nor lock can be had here; this program runs without them
    };
    Claim claim();

    /// Where the lock file's socket lives: the user's runtime folder, else the temporary folder.
    QString serverName() const;
    /// The guard's name in the abstract socket namespace (Linux; empty elsewhere).
    QString guardName() const;
    /// Why the lock file could not be made (after Claim::Unguarded, and after Claim::First when
    /// the guard alone holds).
    QString problem() const { return m_problem; }

signals:
    /// A later start asked this program to come to the front.
    void activationRequested();

private:
    enum class Answer { Activated, NoAnswer, Stranger };
    void listenTo(QLocalServer& server);
    Answer askToActivate(const QString& name, bool abstract, int withinMs);
    bool removeLockOfNoLivingProgram();

    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_guard;
    QLocalServer m_server;
    QString m_problem;
};

} // namespace desktop
