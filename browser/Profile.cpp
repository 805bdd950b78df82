#include "browser/Profile.h"

#include "browser/HelpScheme.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QWebEngineProfile>

namespace browser {

QString profileStoragePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
        + QStringLiteral("/browser");
}

QWebEngineProfile* createPersistentProfile(QObject* parent)
{
    const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(profileStoragePath());
    // Session cookies of a logged-in site live here: keep others out.
    const auto privateDir = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    QFile::setPermissions(dataDir, privateDir);
    QFile::setPermissions(profileStoragePath(), privateDir);

    auto* profile = new QWebEngineProfile(QStringLiteral("default"), parent);
    profile->setPersistentStoragePath(profileStoragePath());
    // Many sites keep a login in a session cookie; keep those too, as a browser that restores its
    // last session does, or the login is gone at every restart.
    profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
    profile->installUrlSchemeHandler(kAppScheme, new AppSchemeHandler(profile));
    return profile;
}

} // namespace browser
