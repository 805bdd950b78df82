#include "browser/Profile.h"

#include "browser/HelpScheme.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QWebEngineProfile>

namespace browser {

QString profileStoragePath(const QString& login)
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return login.isEmpty() ? data + QStringLiteral("/browser")
                           : data + QStringLiteral("/logins/") + login;
}

QString profileStorageProblem()
{
    const QString path = profileStoragePath();
    const QFileInfo info(path);
    if (info.exists() && !info.isDir())
        return QStringLiteral("%1：此处是一个文件，不是文件夹").arg(path);
    if (!info.exists() && !QDir().mkpath(path))
        return QStringLiteral("%1：无法创建此文件夹").arg(path);
    QTemporaryFile probe(path + QStringLiteral("/write-test-XXXXXX"));
    if (!probe.open())
        return QStringLiteral("%1：无法写入（%2）").arg(path, probe.errorString());
    return {};
}

QWebEngineProfile* createPersistentProfile(QObject* parent, const QString& login)
{
    const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QString storage = profileStoragePath(login);
    QDir().mkpath(storage);
    // Session cookies of a logged-in site live here: keep others out.
    const auto privateDir = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    QFile::setPermissions(dataDir, privateDir);
    if (!login.isEmpty())
        QFile::setPermissions(QFileInfo(storage).absolutePath(), privateDir);
    QFile::setPermissions(storage, privateDir);

    auto* profile = new QWebEngineProfile(
        login.isEmpty() ? QStringLiteral("default") : QStringLiteral("login-") + login, parent);
    profile->setPersistentStoragePath(storage);
    // Many sites keep a login in a session cookie; keep those too, as a browser that restores its
    // last session does, or the login is gone at every restart.
    profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
    profile->installUrlSchemeHandler(kAppScheme, new AppSchemeHandler(profile));
    return profile;
}

} // namespace browser
