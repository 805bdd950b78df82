/*
 * Keeps the options in an INI file through QSettings, at the given path or defaultPath(). Reads
 * return the option's fallback when the key is missing. Each write creates a missing file as
 * owner-only first, syncs at once, then sets owner-only permissions again.
 */
#include "desktop/Options.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace desktop {

Options::Options(const QString& path)
    : m_settings(
        std::make_unique<QSettings>(path.isEmpty() ? defaultPath() : path, QSettings::IniFormat))
{
}

Options::~Options() = default;

QString Options::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/dravik-resume-refresher/options.conf");
}

QString Options::path() const { return m_settings->fileName(); }

QVariant Options::value(const char* key, const QVariant& fallback) const
{
    return m_settings->value(QLatin1String(key), fallback);
}

void Options::setValue(const char* key, const QVariant& value)
{
    // Made private before anything is in it; later writes keep the file's mode.
    const QString file = m_settings->fileName();
    if (!QFileInfo::exists(file)) {
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile made(file);
        // If this open fails, QSettings still creates the file on sync, and the permissions call
        // after sync covers that case.
        if (made.open(QIODevice::WriteOnly))
            made.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    m_settings->setValue(QLatin1String(key), value);
    m_settings->sync();
    // Applied after every sync, so a file that already existed with wider permissions also becomes
    // owner-only.
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
}

} // namespace desktop
