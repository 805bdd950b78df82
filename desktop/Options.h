#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <memory>

class QSettings;

namespace desktop {

/// One of the program's options in options.conf: its key, its type and its value when the file
/// has none.
template <typename T> struct Option {
    const char* key;
    T fallback;
};

/// Every option the program keeps in options.conf, in one place.
namespace options {
    inline const Option<bool> kRecord { "record", false }; ///< "保存刷新记录"
    /// What closing the window does without asking: "tray", "quit", or empty to ask.
    inline const Option<QString> kCloseChoice { "window/close", {} };
    inline const Option<QByteArray> kWindowGeometry { "window/geometry", {} };
    inline const Option<QString> kAlertsAddress { "alerts/address", {} };
    inline const Option<QString> kAlertsFormat { "alerts/format", {} }; ///< wecom, dingtalk, …
    /// Where the messages go: a JSON array of channels, their secrets in the keyring.
    inline const Option<QString> kAlertsChannels { "alerts/channels", {} };
    /// The daily summary's time, "20:00"; also read as written by hand ("20点", "20：00").
    inline const Option<QString> kAlertsSummary { "alerts/summary", {} };
    inline const Option<QString> kAlertsHeartbeat { "alerts/heartbeat", {} };
    inline const Option<int> kAlertsHeartbeatMinutes { "alerts/minutes", 5 };
    /// Failures in a row before a site's first alert; a reminder every so many hours (0: none);
    /// the quiet hours, "23:00-07:30", or empty.
    inline const Option<int> kAlertsAfter { "alerts/after", 2 };
    inline const Option<int> kAlertsRemind { "alerts/remind", 0 };
    inline const Option<QString> kAlertsQuiet { "alerts/quiet", {} };
}

/// The program's options file, dravik-resume-refresher/options.conf in the user's configuration
/// folder. It is readable by the user only (it may hold the address of a group chat's robot),
/// and each change is written at once.
class Options {
public:
    /// `path` empty: the file in the user's configuration folder.
    explicit Options(const QString& path = {});
    ~Options();
    static QString defaultPath();
    QString path() const;

    template <typename T> T get(const Option<T>& option) const
    {
        return value(option.key, QVariant::fromValue(option.fallback)).template value<T>();
    }
    template <typename T> void set(const Option<T>& option, const T& value)
    {
        setValue(option.key, QVariant::fromValue(value));
    }

private:
    QVariant value(const char* key, const QVariant& fallback) const;
    void setValue(const char* key, const QVariant& value);

    std::unique_ptr<QSettings> m_settings;
};

} // namespace desktop
