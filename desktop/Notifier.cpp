/*
 * Sends desktop notifications by calling Notify on the freedesktop notification service over the
 * session bus, and turns clicks on them back into topics. The constructor subscribes to
 * ActionInvoked once, and only when a bus is connected. notify() sends without waiting; when the
 * server's reply comes, it records which topic the returned id belongs to and the newest id of
 * each topic. A later notify() of that topic then passes that id as the one to replace.
 * onActionInvoked looks the id up and emits activated only for the "default" action.
 */
#include "desktop/Notifier.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace desktop {

namespace {
    const QString kService = QStringLiteral("org.freedesktop.Notifications");
    const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
    const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
    constexpr char kIconName[] = "com.example.DravikResumeRefresher";
    constexpr char kDesktopEntry[] = "com.example.DravikResumeRefresher";
}

Notifier::Notifier(QObject* parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    m_available = bus.isConnected();
    if (m_available)
        bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
            SLOT(onActionInvoked(uint, QString)));
}

void Notifier::notify(const QString& title, const QString& body, const QString& topic)
{
    if (!m_available)
        return;
    QDBusMessage call
        = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(kDesktopEntry));
    // "default" is the action of a click on the notification itself.
    const uint replaces = topic.isEmpty() ? 0 : m_lastOfTopic.value(topic);
    // Arguments in Notify's order: application name, id to replace, icon, summary, body, actions
    // as key/label pairs, hints, and a timeout of -1, which leaves the duration to the server.
    call << QCoreApplication::applicationName() << replaces << QString::fromLatin1(kIconName)
         << title << body << QStringList { QStringLiteral("default"), QStringLiteral("显示窗口") }
         << hints << int(-1);
    auto* watcher
        = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
        [this, topic](QDBusPendingCallWatcher* w) {
            // The reply's value is the id the server gave the notification, which ActionInvoked
            // later reports.
            const QDBusPendingReply<uint> reply = *w;
            if (!reply.isError()) {
                m_topicOfId.insert(reply.value(), topic);
                if (!topic.isEmpty())
                    m_lastOfTopic.insert(topic, reply.value());
            }
            w->deleteLater();
        });
}

void Notifier::onActionInvoked(uint id, const QString& action)
{
    const auto it = m_topicOfId.constFind(id);
    if (it != m_topicOfId.cend() && action == QLatin1String("default"))
        emit activated(*it);
}

} // namespace desktop
