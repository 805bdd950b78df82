#include "app/SitesKeeper.h"

#include "site/Profiles.h"
#include "site/SiteSession.h"
#include "site/Sites.h"

namespace app {

SitesKeeper::SitesKeeper(site::Sites* sites, QObject* parent)
    : QObject(parent)
    , m_sites(sites)
    , m_writer(std::make_unique<site::KeptStateWriter>(m_kept))
{
}

// What the writer still waits to write is written now; nothing more follows.
SitesKeeper::~SitesKeeper() = default;

bool SitesKeeper::restore()
{
    const std::optional<site::KeptSites::State> state = m_kept.load();
    if (!state)
        return false;
    m_restored = true;
    for (const site::SiteSettings& kept : state->sites) {
        site::SiteSession* site = m_sites->add(kept);
        if (kept.automatic)
            m_automatic.push_back(site);
    }
    m_current = state->current;
    // The file stays as it is, sites left out of it included, until something changes.
    m_writer->written(*state);
    return true;
}

void SitesKeeper::removeUnusedLogins() const
{
    // Every login the file names stays, also of a site left out of it for now; without the
    // file, logins of sites not kept are of no use any more. But while a kept file exists that
    // could not be read, they may still be its sites'.
    if (m_restored)
        site::Profiles::removeLoginsBut(m_kept.loginsNamed());
    else if (!m_kept.exists())
        site::Profiles::removeLoginsBut({});
}

void SitesKeeper::keepFromNow() { m_keeping = true; }

void SitesKeeper::setKeeping(bool on)
{
    m_keeping = on;
    if (on)
        keep(m_current);
    else
        m_writer->forget();
}

void SitesKeeper::keep(int current)
{
    m_current = current;
    if (!m_keeping)
        return;
    site::KeptSites::State state;
    for (int i = 0; i < m_sites->count(); ++i)
        state.sites.push_back(m_sites->at(i)->settings());
    state.current = std::max(0, current);
    m_writer->keep(state);
}

} // namespace app
