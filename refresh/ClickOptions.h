#pragma once

#include <string>

namespace refresh {

/// How a site's button is clicked and when the click counts.
struct ClickOptions {
    /// The click counts only once the page answers it in a few seconds: a request that gets an
    /// HTTP answer below 400, a navigation that loads without an HTTP error, a change of the
    /// document; and, when `successText` is given, that text appearing. On unless the person
    /// turned it off: a button clicked that the site never answered is no refresh.
    bool confirm = true;
    std::u16string successText;
    /// Pressing and releasing the mouse at the element's centre, which the page takes as a
    /// person's click, rather than the script's click().
    bool mouse = false;
    bool operator==(const ClickOptions&) const = default;
};

} // namespace refresh
