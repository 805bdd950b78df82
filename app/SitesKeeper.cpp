#include "app/SitesKeeper.h"

#include "site/Profiles.h"
#include "site/SiteSession.h"
#include "site/Sites.h"

namespace app {

SitesKeeper::SitesKeeper(site::Sites* sites, QObject* parent)
    : QObject(parent)
    , m_sites(sites)
    , m_writer(std::make_unique<desktop::KeptStateWriter>(m_kept))
{
}

// What the writer still waits to write is written now; nothing more follows.
SitesKeeper::~SitesKeeper() = default;

bool SitesKeeper::restore()
{
    const std::optional<desktop::KeptSettings::State> state = m_kept.load();
    if (!state)
        return false;
    m_restored = true;
    for (const desktop::KeptSettings::Site& kept : state->sites) {
        site::SiteSession::Settings settings;
        settings.address = kept.address;
        settings.key = kept.key;
        settings.seconds = kept.seconds;
        settings.login = kept.login;
        settings.rules = kept.rules;
        settings.click = { kept.confirm, kept.successText, kept.mouse };
        settings.id = kept.id;
        site::SiteSession* site = m_sites->add(settings);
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
    desktop::KeptSettings::State state;
    for (int i = 0; i < m_sites->count(); ++i) {
        const site::SiteSession::Settings settings = m_sites->at(i)->settings();
        state.sites.push_back({ settings.address, settings.key, settings.seconds,
            settings.automatic, settings.login, settings.rules, settings.click.confirm,
            settings.click.successText, settings.click.mouse, settings.id });
    }
    state.current = std::max(0, current);
    m_writer->keep(state);
}

} // namespace app
