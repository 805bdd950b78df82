#pragma once

#include "refresh/FailReason.h"

#include <functional>
#include <string>

namespace refresh {

/// What became of one attempt to click an element on the page.
enum class ClickOutcome {
    Clicked, ///< exactly one element was found and its click dispatched
    NotClicked, ///< the page answered: nothing to click (no document, no match, several matches)
    NoAnswer, ///< the page did not answer in time or went away; the click may have happened
    NoEffect, ///< the click was made, but the page did nothing that shows it took it
};

/// The two ways of finding the element: A through the collection of all elements by name or id,
/// B by id and then the wider forms of the key.
enum class Attempt { A, B };

/// The answer to a click by the rules: its outcome and the attempt it belongs to.
struct ClickAnswer {
    ClickOutcome outcome = ClickOutcome::NoAnswer;
    Attempt attempt = Attempt::A;
    FailReason reason = FailReason::None;
};

/// The few things the refresh action needs from the page shown in the browser. Each call answers
/// through `done` exactly once, possibly before it returns.
class PageAutomation {
public:
    using Done = std::function<void(ClickOutcome)>;
    using AnswerDone = std::function<void(const ClickAnswer&)>;

    virtual ~PageAutomation() = default;
    /// Clicks `document.all.item(key)`; a collection (several matches) is not clickable.
    virtual void clickThroughAll(const std::u16string& key, Done done) = 0;
    /// Clicks `document.getElementById(key)`.
    virtual void clickById(const std::u16string& key, Done done) = 0;
    /// Clicks by the rules: attempt A, and where A finds nothing to click, attempt B. A page
    /// that can do both in one go answers for the attempt that ended it; this one answers after
    /// attempt A, and the caller goes on with clickById.
    virtual void clickByRules(const std::u16string& key, AnswerDone done)
    {
        clickThroughAll(key, [done = std::move(done)](ClickOutcome outcome) {
            done({ outcome, Attempt::A, FailReason::None });
        });
    }
};

} // namespace refresh
