/*
 * Keeps the sites as an ordered list of owned sessions, together with the shared profiles their
 * pages are made from. Adding a site gives the session its profile and the password store, and
 * routes its refresh, late-dialog and missed-run signals into the single historyChanged signal.
 * Removing a site, like the destructor, emits removing() and disconnects the session before
 * destroying it. Sleep, wake, clock changes and refreshAll are passed on to every session in list
 * order.
 */
#include "site/Sites.h"

#include "browser/HelpScheme.h"
#include "browser/WebPage.h"
#include "site/Profiles.h"

namespace site {

Sites::Sites(refresh::Clock clock, QObject* parent)
    : QObject(parent)
    , m_clock(std::move(clock))
    , m_profiles(std::make_unique<Profiles>())
{
}

// Sites are removed from the last one back, each announced and disconnected while it still exists,
// so a view can drop its page before the page goes.
Sites::~Sites()
{
    while (!m_sites.empty()) {
        SiteSession* last = m_sites.back().get();
        emit removing(last);
        // Nothing hears a site that is going.
        disconnect(last, nullptr, nullptr, nullptr);
        m_sites.pop_back();
    }
}

SiteSession* Sites::at(int index) const
{
    // Any index outside 0..count()-1 gives null rather than touching the vector.
    return index >= 0 && index < count() ? m_sites[std::size_t(index)].get() : nullptr;
}

int Sites::indexOf(const SiteSession* site) const
{
    for (std::size_t i = 0; i < m_sites.size(); ++i)
        if (m_sites[i].get() == site)
            return int(i);
    return -1;
}

void Sites::setPasswords(const Passwords& passwords)
{
    m_passwords = passwords;
    for (const auto& site : m_sites)
        site->setPasswords(passwords);
}

SiteSession* Sites::add(const SiteSettings& settings, int index)
{
    if (full())
        return nullptr;
    // Any index out of range, including -1, appends: with 3 sites, index 7 becomes 3.
    if (index < 0 || index > count())
        index = count();
    auto made = std::make_unique<SiteSession>(
        m_profiles->forLogin(settings.login), settings, m_clock, this);
    SiteSession* site = made.get();
    // The store is set before insertion and added(), so listeners of added see a complete session.
    site->setPasswords(m_passwords);
    m_sites.insert(m_sites.begin() + index, std::move(made));
    connect(site, &SiteSession::refreshFinished, this, &Sites::historyChanged);
    connect(site, &SiteSession::lateDialogAttached, this, &Sites::historyChanged);
    connect(site, &SiteSession::missedRun, this, &Sites::historyChanged);
    emit added(site, index);
    return site;
}

void Sites::remove(SiteSession* site)
{
    const int index = indexOf(site);
    if (index < 0)
        return;
    emit removing(site);
    // Moving the pointer out keeps the session alive past erase while it is disconnected and its
    // password removed; it is destroyed at reset, before removed() fires.
    std::unique_ptr<SiteSession> gone = std::move(m_sites[std::size_t(index)]);
    m_sites.erase(m_sites.begin() + index);
    disconnect(site, nullptr, nullptr, nullptr);
    // Its schedule ends here, with its page and timers. A login of its own stays until the next
    // start, which removes what no kept site uses; its password goes now.
    if (gone->settings().relogin && m_passwords)
        m_passwords.remove(gone->settings().id, [](bool, const QString&) {});
    gone.reset();
    emit removed();
    emit historyChanged();
}

void Sites::move(int from, int to)
{
    // Both indices must be valid; with 3 sites, move(0, 2) erases the first, leaving 2, then
    // inserts it at 2, so it ends up last.
    if (from == to || !at(from) || !at(to))
        return;
    auto moving = std::move(m_sites[std::size_t(from)]);
    m_sites.erase(m_sites.begin() + from);
    m_sites.insert(m_sites.begin() + to, std::move(moving));
    emit moved(from, to);
}

void Sites::changeLogin(SiteSession* site, const QString& login)
{
    // A session not held here is ignored, with no signal.
    if (indexOf(site) < 0)
        return;
    emit pageReplacing(site);
    site->changeLogin(m_profiles->forLogin(login), login);
    emit pageReplaced(site);
}

bool Sites::anyRefreshesByItself() const
{
    for (const auto& site : m_sites)
        if (site->refreshesByItself())
            return true;
    return false;
}

void Sites::sleep(qint64 sinceWallMs)
{
    for (const auto& site : m_sites)
        site->sleep(sinceWallMs);
}

void Sites::wake()
{
    for (const auto& site : m_sites)
        site->wake();
    // historyChanged fires once, after every session has woken.
    emit historyChanged();
}

void Sites::clockChanged()
{
    for (const auto& site : m_sites)
        site->clockChanged();
}

void Sites::refreshAll()
{
    for (const auto& site : m_sites)
        if (site->page()->url().scheme() != QLatin1String(browser::kAppScheme))
            site->refresh(false);
}

} // namespace site
