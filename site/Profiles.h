#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>

class QWebEngineProfile;

namespace browser {
class Downloads;
}

namespace site {

/// The browser profiles of the sites: the one they share, which keeps the person's logins, and
/// one for each site with a login of its own (a second account on the same site). Each comes with
/// the saving of its pages' downloads. It must outlive every page of its profiles.
class Profiles : public QObject {
    Q_OBJECT
public:
    explicit Profiles(QObject* parent = nullptr);
    ~Profiles() override;

    QWebEngineProfile* shared() const { return m_shared.profile.get(); }
    browser::Downloads* downloads() const { return m_shared.downloads.get(); }
    /// The profile of `login` (made at the first call); empty: the shared one.
    QWebEngineProfile* forLogin(const QString& login);
    /// A name no login has yet.
    static QString newLogin();
    /// Removes the data and the cache of every login but those in `kept`: those of sites that
    /// were closed, or not kept, when the program last ran. A login's profile stays while the
    /// program runs (a download of it may be under way), so this is for the start.
    static void removeLoginsBut(const QStringList& kept);

signals:
    /// Downloads that came together ended: what was saved and what failed.
    void downloadsFinished(const QStringList& saved, const QStringList& failed);

private:
    struct Profile {
        std::unique_ptr<QWebEngineProfile> profile;
        std::unique_ptr<browser::Downloads> downloads; // goes before its profile
    };
    Profile make(const QString& login);

    Profile m_shared;
    std::map<QString, Profile> m_logins;
};

} // namespace site
