#pragma once

#include "refresh/ClickOptions.h"
#include "refresh/ScheduleRules.h"

#include <QString>
#include <QUuid>
#include <cstdint>

namespace site {

/// Everything the person set for one site, and what is kept of it between runs: the editors
/// edit it, the session runs by it, the kept file holds it.
struct SiteSettings {
    QString address; ///< the site's page last shown; never the program's own help page
    QString key = QStringLiteral("Update2");
    std::int32_t seconds = 60;
    bool automatic = false;
    /// The name of the site's own browser profile (its own cookies, for a second account);
    /// empty: the profile all other sites share.
    QString login;
    /// When the automatic refresh comes beyond its period; all off: the period alone.
    refresh::ScheduleRules rules;
    /// How the button is clicked and when the click counts.
    refresh::ClickOptions click;
    /// Whether the site's page is opened again between refreshes, every keepLoginMinutes, so
    /// that a site that ends idle sessions keeps the person logged in.
    bool keepLogin = false;
    std::int32_t keepLoginMinutes = kKeepLoginDefault;
    static constexpr std::int32_t kKeepLoginDefault = 20;
    static constexpr std::int32_t kKeepLoginMin = 1;
    static constexpr std::int32_t kKeepLoginMax = 240;
    /// Whether the program logs in again by itself when the site has logged the person out, at
    /// loginAddress as loginUser; the password is in the desktop's keyring under the site's id,
    /// never here.
    bool relogin = false;
    QString loginAddress;
    QString loginUser;
    /// Tells the site apart from every other, also from one on the same host and login: made
    /// once when the site is made (newId(); a session given none makes one) and kept.
    QString id;

    bool operator==(const SiteSettings&) const = default;

    /// A new site id: a UUID without braces.
    static QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }
};

} // namespace site
