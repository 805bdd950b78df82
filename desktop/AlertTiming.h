#pragma once

#include "desktop/Channel.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTime>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

class QTimer;

namespace desktop {

/// When the alerts about a site go out: once it has failed a few times in a row, again every few
/// hours while it stays broken, once when it works again; and nothing in the night's quiet hours,
/// whose alerts go out as one message at their end (a site that failed and recovered within them
/// is told as recovered, not as failing).
class AlertTiming : public QObject {
    Q_OBJECT
public:
    struct Settings {
        int failuresBefore = 2; ///< failures in a row before the first alert, 1–10
        int remindHours = 0; ///< again while it stays broken, every so many hours; 0: never
        std::optional<std::pair<QTime, QTime>> quiet; ///< from, to; may pass midnight
        bool operator==(const Settings&) const = default;
    };
    using Now = std::function<QDateTime()>;
    using Send = std::function<void(const QString& site, const AlertMessage& message)>;

    /// `send` gets each alert when it is to go out; `now` is the clock.
    AlertTiming(Now now, Send send, QObject* parent = nullptr);
    void setSettings(const Settings& settings) { m_settings = settings; }
    Settings settings() const { return m_settings; }
    /// Whether `at` is within the quiet hours.
    bool quietAt(const QDateTime& at) const;

    /// A site's refresh failed; `message` tells it.
    void failed(const QString& site, const AlertMessage& message);
    /// A site's refresh worked; `message` tells it works again, where it was told failing.
    void succeeded(const QString& site, const AlertMessage& message);
    /// An alert that goes out at once, but for the quiet hours ("需要你来登录").
    void tell(const QString& site, const AlertMessage& message);
    /// A site is no more: nothing more of it.
    void forget(const QString& site);
    /// The reminders that are due, and the quiet hours' alerts once they are over. Called every
    /// minute by a timer of its own, and by tests.
    void check();

private:
    struct Failing {
        int inARow = 0;
        bool told = false;
        QDateTime since;
        QDateTime lastTold;
        AlertMessage last;
    };
    void deliver(const QString& site, const AlertMessage& message);

    Now m_now;
    Send m_send;
    Settings m_settings;
    std::map<QString, Failing> m_sites;
    /// What the quiet hours hold back, in order: the site and its alert.
    std::vector<std::pair<QString, AlertMessage>> m_held;
    QTimer* m_timer;
};

} // namespace desktop
