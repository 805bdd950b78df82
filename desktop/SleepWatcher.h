#pragma once

#include <QObject>
#include <QString>

class QFileSystemWatcher;
class QSocketNotifier;

namespace desktop {

/// The computer going to sleep and waking up, and the wall clock or the time zone changing.
///
/// logind tells of a sleep before it begins (org.freedesktop.login1.Manager.PrepareForSleep on
/// the system bus). The kernel tells of every setting of the wall clock, a resume included,
/// through a timerfd cancelled on a set; a sleep logind said nothing of is then seen as the
/// boot-time clock gone ahead of the monotonic one, and told as a sleep that has just ended.
/// A change of the system's time zone is seen by watching its file, and the C library made to
/// read it again; a zone given by TZ is the process's own and stays.
class SleepWatcher : public QObject {
    Q_OBJECT
public:
    /// `zoneFile`: where the system keeps its time zone.
    explicit SleepWatcher(
        QObject* parent = nullptr, const QString& zoneFile = QStringLiteral("/etc/localtime"));
    ~SleepWatcher() override;
    /// Whether logind's word was asked for; without it sleeps are still seen after they end.
    bool available() const { return m_available; }

signals:
    /// The computer sleeps, since `sinceWallMs` (ms since the epoch on the wall clock).
    void sleeping(qint64 sinceWallMs);
    void woke();
    /// The wall clock was set, or the time zone changed: times of the day are somewhere else now.
    void clockChanged();

public slots:
    /// Looks at the clocks now; the kernel's word that the wall clock was set calls it.
    void checkClocks();

private slots:
    void onPrepareForSleep(bool going);

private:
    void armClockSet();
    void checkZone();
    QString zoneState() const;

    bool m_available = false;
    bool m_loginAsleep = false; // between logind's two words
    int m_loginSleeps = 0;
    qint64 m_suspended
        = 0; // ms the boot-time clock was ahead of the monotonic one at the last look
    int m_clockFd = -1;
    QSocketNotifier* m_clockSet = nullptr;
    QString m_zoneFile; // empty: TZ gives the zone
    QString m_zoneState;
    QFileSystemWatcher* m_zoneWatch = nullptr;
};

} // namespace desktop
