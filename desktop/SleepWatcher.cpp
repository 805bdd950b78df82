#include "desktop/SleepWatcher.h"

#include <QDBusConnection>

namespace desktop {

SleepWatcher::SleepWatcher(QObject* parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    m_available = bus.isConnected()
        && bus.connect(QStringLiteral("org.freedesktop.login1"),
            QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
            this, SLOT(onPrepareForSleep(bool)));
}

void SleepWatcher::onPrepareForSleep(bool going)
{
    if (going)
        emit sleeping();
    else
        emit woke();
}

} // namespace desktop
