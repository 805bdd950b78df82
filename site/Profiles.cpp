/*
 * Makes and keeps the browser profiles the sites' pages use, each paired with a downloads object
 * whose allFinished signal is passed on as downloadsFinished. The shared profile is made with an
 * empty login when the Profiles is built. A profile for a named login is made on first request and
 * kept in a map until the Profiles goes. The static helpers work on the disk only: one picks a
 * login name whose storage folder does not exist yet, the other deletes the data and cache folders
 * of logins no longer kept.
 */
#include "site/Profiles.h"

#include "browser/Downloads.h"
#include "browser/Profile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUuid>
#include <QWebEngineProfile>

namespace site {

Profiles::Profiles(QObject* parent)
    : QObject(parent)
    , m_shared(make({}))
{
}

Profiles::~Profiles() = default;

Profiles::Profile Profiles::make(const QString& login)
{
    Profile made;
    // The profile is made without a Qt parent, so the unique_ptr alone owns it.
    made.profile.reset(browser::createPersistentProfile(nullptr, login));
    made.downloads = std::make_unique<browser::Downloads>(made.profile.get());
    connect(
        made.downloads.get(), &browser::Downloads::allFinished, this, &Profiles::downloadsFinished);
    return made;
}

QWebEngineProfile* Profiles::forLogin(const QString& login)
{
    if (login.isEmpty())
        return shared();
    auto it = m_logins.find(login);
    if (it == m_logins.end())
        it = m_logins.emplace(login, make(login)).first;
    return it->second.profile.get();
}

namespace {
    // A folder and what is in it; a link is removed, never followed.
    void removeFolder(const QString& path)
    {
        if (QFileInfo(path).isSymLink())
            QFile::remove(path);
        else
            QDir(path).removeRecursively();
    }
}

void Profiles::removeLoginsBut(const QStringList& kept)
{
    // The parent folder of any login's storage path is the folder that holds every login's data,
    // so each subfolder name there is a login name.
    const QDir logins(QFileInfo(browser::profileStoragePath(QStringLiteral("x"))).absolutePath());
    for (const QString& login : logins.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System))
        if (!kept.contains(login))
            removeFolder(logins.filePath(login));
    const QDir caches(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)
        + QStringLiteral("/QtWebEngine"));
    for (const QString& cache : caches.entryList(
             { QStringLiteral("login-*") }, QDir::Dirs | QDir::NoDotAndDotDot | QDir::System))
        if (!kept.contains(cache.mid(6)))
            removeFolder(caches.filePath(cache));
}

QString Profiles::newLogin()
{
    QString login;
    // Eight characters of a random UUID; a name whose storage folder already exists is drawn
    // again.
    do
        login = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    while (QFileInfo::exists(browser::profileStoragePath(login)));
    return login;
}

} // namespace site
