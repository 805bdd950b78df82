#pragma once

#include "site/KeptSites.h"

#include <QObject>
#include <memory>
#include <vector>

namespace site {
class SiteSession;
class Sites;
}

namespace app {

/// The sites as the person left them, brought back at the start when they asked for it
/// ("启动时继续上次的自动更新"), and kept as they change while they ask for it: each change is
/// written as it happens, so a killed program or a power cut loses nothing shown.
class SitesKeeper : public QObject {
    Q_OBJECT
public:
    /// `sites` must outlive it.
    explicit SitesKeeper(site::Sites* sites, QObject* parent = nullptr);
    ~SitesKeeper() override;

    /// Brings back the kept sites into the empty `sites`: true when there were any.
    bool restore();
    /// Keeps the sites restored from now on: what shows them is in place, and the file stays as
    /// it is until something changes.
    void keepFromNow();
    /// Removes the data of the logins no kept site uses (closed, or not kept, when the program
    /// last ran), once at the start.
    void removeUnusedLogins() const;
    bool keeping() const { return m_keeping; }
    /// The site shown when the sites were kept.
    int current() const { return m_current; }
    /// The sites that refreshed by themselves when they were kept: they do so again once their
    /// page has loaded.
    std::vector<site::SiteSession*> automatic() const { return m_automatic; }

    /// Keeps the sites from now on, or no more (the file goes).
    void setKeeping(bool on);
    /// The sites changed, or the one shown: kept if keeping is on.
    void keep(int current);

private:
    site::Sites* m_sites;
    site::KeptSites m_kept;
    std::unique_ptr<site::KeptStateWriter> m_writer;
    bool m_keeping = false;
    bool m_restored = false;
    int m_current = 0;
    std::vector<site::SiteSession*> m_automatic;
};

} // namespace app
