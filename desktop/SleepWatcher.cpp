#include "desktop/SleepWatcher.h"

#include <QDBusConnection>
#include <QDateTime>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <limits>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace desktop {

namespace {
    // A sleep shorter than this is not worth a word (and not told from the clocks' own jitter).
    constexpr qint64 kLeastSleepMs = 1000;
    // How long after the kernel's resume logind has to tell of the wake.
    constexpr int kLoginWakeLimitMs = 30000;

    qint64 msOf(clockid_t id)
    {
        timespec ts {};
        clock_gettime(id, &ts);
        return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    }

    // How long the computer has been suspended since it started.
    qint64 suspendedMs() { return msOf(CLOCK_BOOTTIME) - msOf(CLOCK_MONOTONIC); }

}

SleepWatcher::SleepWatcher(QObject* parent, const QString& zoneFile)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    m_available = bus.isConnected()
        && bus.connect(QStringLiteral("org.freedesktop.login1"),
            QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
            this, SLOT(onPrepareForSleep(bool)));

    m_suspended = suspendedMs();
    m_clockFd = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_clockFd >= 0) {
        armClockSet();
        m_clockSet = new QSocketNotifier(m_clockFd, QSocketNotifier::Read, this);
        connect(m_clockSet, &QSocketNotifier::activated, this, &SleepWatcher::checkClocks);
    }

    if (!qEnvironmentVariableIsSet("TZ")) {
        m_zoneFile = zoneFile;
        m_zoneState = zoneState();
        m_zoneWatch = new QFileSystemWatcher(this);
        // The directory too: a new zone is most often a new link put in place of the old one.
        m_zoneWatch->addPath(QFileInfo(m_zoneFile).absolutePath());
        if (QFileInfo::exists(m_zoneFile))
            m_zoneWatch->addPath(m_zoneFile);
        connect(m_zoneWatch, &QFileSystemWatcher::fileChanged, this, &SleepWatcher::checkZone);
        connect(m_zoneWatch, &QFileSystemWatcher::directoryChanged, this, &SleepWatcher::checkZone);
    }
}

SleepWatcher::~SleepWatcher()
{
    if (m_clockFd >= 0)
        close(m_clockFd);
}

// A timer at the end of time, which the kernel cancels whenever the wall clock is set.
void SleepWatcher::armClockSet()
{
    itimerspec never {};
    never.it_value.tv_sec = std::numeric_limits<time_t>::max() / 2;
    if (timerfd_settime(m_clockFd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &never, nullptr)
        != 0)
        qWarning("The wall clock's changes will not be heard: %s", strerror(errno));
}

void SleepWatcher::checkClocks()
{
    if (m_clockFd >= 0) {
        std::uint64_t expirations = 0;
        if (read(m_clockFd, &expirations, sizeof expirations) < 0 && errno == ECANCELED)
            armClockSet();
    }
    const qint64 suspended = suspendedMs();
    const qint64 slept = suspended - m_suspended;
    m_suspended = suspended;
    if (m_loginAsleep) {
        // logind tells of the wake; should it not (stopped, restarted), the sites wake anyway.
        if (slept >= kLeastSleepMs)
            QTimer::singleShot(kLoginWakeLimitMs, this, [this, sleep = m_loginSleeps] {
                if (sleep == m_loginSleeps)
                    onPrepareForSleep(false);
            });
        return;
    }
    if (slept >= kLeastSleepMs) {
        emit sleeping(QDateTime::currentMSecsSinceEpoch() - slept);
        emit woke();
    } else {
        emit clockChanged();
    }
}

QString SleepWatcher::zoneState() const
{
    struct stat st { };
    if (stat(m_zoneFile.toLocal8Bit().constData(), &st) != 0)
        return QString();
    return QStringLiteral("%1 %2 %3 %4.%5 %6")
        .arg(QFileInfo(m_zoneFile).symLinkTarget())
        .arg(st.st_dev)
        .arg(st.st_ino)
        .arg(st.st_mtim.tv_sec)
        .arg(st.st_mtim.tv_nsec)
        .arg(st.st_size);
}

void SleepWatcher::checkZone()
{
    QString now = zoneState();
    if (now == m_zoneState)
        return;
    m_zoneState = now;
    // What the name stands for now, which a new link or a file put in its place changed.
    m_zoneWatch->removePath(m_zoneFile);
    if (QFileInfo::exists(m_zoneFile))
        m_zoneWatch->addPath(m_zoneFile);
    tzset(); // the C library keeps the zone it read until told
    emit clockChanged();
}

void SleepWatcher::onPrepareForSleep(bool going)
{
    if (going == m_loginAsleep)
        return;
    m_loginAsleep = going;
    if (going) {
        ++m_loginSleeps;
        emit sleeping(QDateTime::currentMSecsSinceEpoch());
    } else {
        m_suspended = suspendedMs(); // this sleep is told
        emit woke();
    }
}

} // namespace desktop
