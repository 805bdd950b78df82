#pragma once

#include <QObject>
#include <QString>

class QWebEngineProfile;

namespace browser {

/// The browser profile that keeps the user's logins: cookies, cache and site data on disk under
/// the user's data location, in a directory only the user can read. Destroy it after every page
/// that uses it and before the application, so the last changes reach the disk. `login` empty:
/// the profile every page shares; otherwise another one with logins of its own, under that name.
QWebEngineProfile* createPersistentProfile(QObject* parent = nullptr, const QString& login = {});

/// Where that profile keeps its data.
QString profileStoragePath(const QString& login = {});

/// Why the profile cannot keep anything on disk (its folder cannot be made, or written to), or
/// an empty string when it can.
QString profileStorageProblem();

} // namespace browser
