#pragma once

#include "refresh/Timestamp.h"
#include "site/KeptSites.h"
#include "site/SiteSession.h"

#include <QObject>
#include <memory>
#include <vector>

namespace site {

class Profiles;

/// Every site the person keeps, in the order of their tabs, with the browser profiles their pages
/// belong to. It has no widgets: views come and go with its signals, and the sites run, refresh
/// and keep their schedules whether anything shows them or not.
class Sites : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxSites = KeptSites::kMaxSites;

    explicit Sites(refresh::Clock clock, QObject* parent = nullptr);
    /// The sites go (each told first by removing()), then the profiles.
    ~Sites() override;

    Profiles& profiles() const { return *m_profiles; }
    const refresh::Clock& clock() const { return m_clock; }

    int count() const { return int(m_sites.size()); }
    /// Null out of range.
    SiteSession* at(int index) const;
    /// -1 for a site that is not one of these.
    int indexOf(const SiteSession* site) const;
    bool full() const { return count() >= kMaxSites; }

    /// A site at `index` (-1: at the end), its page empty; null when there is no room.
    SiteSession* add(const SiteSettings& settings, int index = -1);
    /// The site goes, its schedule with it; views of it are told first, by removing().
    void remove(SiteSession* site);
    void move(int from, int to);
    /// Another profile is another page: views of the old page are told to go first
    /// (pageReplacing()), then to show the new one (pageReplaced()). The schedule and the record
    /// stay.
    void changeLogin(SiteSession* site, const QString& login);

    /// Whether any site refreshes by itself, or will once its page has loaded.
    bool anyRefreshesByItself() const;
    /// The computer went to sleep (since `sinceWallMs`), woke, or its clock or zone changed.
    void sleep(qint64 sinceWallMs);
    void wake();
    void clockChanged();
    /// Refreshes at once every site that shows a page of its own, not the help.
    void refreshAll();

    /// Where the sites' passwords are kept; each site, and each one added, gets it. A site that
    /// goes takes its password with it.
    void setPasswords(const Passwords& passwords);
    const Passwords& passwords() const { return m_passwords; }

signals:
    void added(site::SiteSession* site, int index);
    /// Just before the site goes: a view of its page must go now.
    void removing(site::SiteSession* site);
    /// The site has gone.
    void removed();
    void moved(int from, int to);
    void pageReplacing(site::SiteSession* site);
    void pageReplaced(site::SiteSession* site);
    /// A site's history changed: a refresh ended, a late dialog came, a sleep ended, a site went.
    void historyChanged();

private:
    Passwords m_passwords;
    refresh::Clock m_clock;
    // The profiles outlive every site's page: made before the sites, gone after them.
    std::unique_ptr<Profiles> m_profiles;
    std::vector<std::unique_ptr<SiteSession>> m_sites;
};

} // namespace site
