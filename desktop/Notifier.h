#pragma once

#include <QHash>
#include <QObject>
#include <QString>

namespace desktop {

/// Desktop notifications through the freedesktop notification service on the session bus
/// (GNOME, KDE, Xfce and others; no tray needed). Without a session bus or without the service,
/// notify() shows nothing and nothing else changes.
class Notifier : public QObject {
    Q_OBJECT
public:
    explicit Notifier(QObject* parent = nullptr);

    /// Whether there is a session bus to ask; the service itself may still be missing.
    bool available() const { return m_available; }
    /// A notification of the same `topic` as an earlier one replaces it on the screen instead of
    /// stacking below it.
    void notify(const QString& title, const QString& body, const QString& topic = {});

signals:
    /// The user clicked one of our notifications, of `topic`.
    void activated(const QString& topic);

private slots:
    void onActionInvoked(uint id, const QString& action);

private:
    bool m_available = false;
    QHash<uint, QString> m_topicOfId;
    QHash<QString, uint> m_lastOfTopic;
};

} // namespace desktop
