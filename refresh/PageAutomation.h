#pragma once

#include <functional>
#include <string>

namespace refresh {

/// What became of one attempt to click an element on the page.
enum class ClickOutcome {
    Clicked, ///< exactly one element was found and its click dispatched
    NotClicked, ///< the page answered: nothing to click (no document, no match, several matches)
    NoAnswer, ///< the page did not answer in time or went away; the click may have happened
};

/// The few things the refresh action needs from the page shown in the browser. Each call answers
/// through `done` exactly once, possibly before it returns.
class PageAutomation {
public:
    using Done = std::function<void(ClickOutcome)>;

    virtual ~PageAutomation() = default;
    /// Clicks `document.all.item(key)`; a collection (several matches) is not clickable.
    virtual void clickThroughAll(const std::u16string& key, Done done) = 0;
    /// Clicks `document.getElementById(key)`.
    virtual void clickById(const std::u16string& key, Done done) = 0;
};

} // namespace refresh
