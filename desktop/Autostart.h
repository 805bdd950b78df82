#pragma once

#include <QString>

namespace desktop {

/// The entry that starts the program when the user logs in (XDG autostart).
class Autostart {
public:
    /// `folder` empty: the autostart folder in the user's configuration folder.
    explicit Autostart(const QString& folder = {});
    QString path() const { return m_path; }
    bool enabled() const;
    /// Writes the entry for `program` (an absolute path), or removes it.
    bool setEnabled(bool enabled, const QString& program) const;

private:
    QString m_path;
};

} // namespace desktop
