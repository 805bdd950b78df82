#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace site {

/// Where the sites' passwords are kept (the desktop's keyring), under each site's id. Every call
/// answers once, later, from the event loop; `reason` says in words why one failed. A Passwords
/// without functions has no keyring: logging in again by itself is not offered then.
struct Passwords {
    using Read = std::function<void(std::optional<QString> password, const QString& reason)>;
    using Done = std::function<void(bool ok, const QString& reason)>;
    std::function<void(const QString& siteId, Read read)> read;
    std::function<void(const QString& siteId, const QString& password, Done done)> store;
    std::function<void(const QString& siteId, Done done)> remove;
    /// Whether there is a keyring to keep passwords in.
    std::function<void(Done done)> probe;

    explicit operator bool() const { return bool(read) && bool(store) && bool(remove); }
};

} // namespace site
