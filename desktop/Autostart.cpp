/*
 * Writes or removes the XDG autostart entry that makes the desktop session start the program at
 * login; autostart counts as on exactly when that entry file exists.
 */
#include "desktop/Autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace desktop {

namespace {
    constexpr char kDesktopId[] = "com.example.DravikResumeRefresher.desktop";

    QString configFolder()
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    }
}

Autostart::Autostart(const QString& folder)
    : m_path((folder.isEmpty() ? configFolder() + QStringLiteral("/autostart") : folder)
        + QLatin1Char('/') + QLatin1String(kDesktopId))
{
}

bool Autostart::enabled() const { return QFileInfo::exists(m_path); }

bool Autostart::setEnabled(bool enabled, const QString& program) const
{
    // Also true when the file was already gone, so turning autostart off twice still succeeds.
    if (!enabled)
        return QFile::remove(m_path) || !QFileInfo::exists(m_path);
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Exec quoting: inside double quotes, ", `, $ and \ are escaped with a backslash.
    QString exec = program;
    exec.replace(QLatin1Char('\\'), QLatin1String("\\\\\\\\"))
        .replace(QLatin1Char('"'), QLatin1String("\\\\\""))
        .replace(QLatin1Char('`'), QLatin1String("\\\\`"))
        .replace(QLatin1Char('$'), QLatin1String("\\\\$"));
    file.write(QStringLiteral("[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=Dravik简历刷新器\n"
                              "Comment=登录系统后启动简历刷新器\n"
                              "Exec=\"%1\"\n"
                              "Icon=com.example.DravikResumeRefresher\n"
                              "Terminal=false\n"
                              "X-GNOME-Autostart-enabled=true\n")
                   .arg(exec)
                   .toUtf8());
    // QSaveFile writes to a temporary file, and only commit replaces the entry, so a failed write
    // leaves any earlier entry in place.
    return file.commit();
}

} // namespace desktop
