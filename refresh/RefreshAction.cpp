/*
 * Runs one refresh as a chain of callbacks: run asks the page to click by the rules, afterAnswer
 * routes the answer to afterAttemptA or straight to finish, and afterAttemptA may start attempt B
 * with clickById. Each page callback comes from guardedStep, which checks m_pending, the attempt
 * number in m_attempt and the m_self slot, so late, repeated or orphaned answers are dropped.
 * finish clears m_pending, reports the text and tells m_finished.
 */
#include "refresh/RefreshAction.h"

#include "refresh/ElementKey.h"

namespace refresh {

RefreshAction::RefreshAction(PageAutomation& page, KeySource key, Report report, Clock clock)
    : m_page(page)
    , m_key(std::move(key))
    , m_report(std::move(report))
    , m_clock(std::move(clock))
    , m_self(std::make_shared<RefreshAction*>(this))
{
}

// Clearing the shared slot makes every callback the page still holds find no object and return.
RefreshAction::~RefreshAction() { *m_self = nullptr; }

namespace {
    FailReason reasonOf(ClickOutcome outcome)
    {
        switch (outcome) {
        case ClickOutcome::Clicked:
            return FailReason::None;
        case ClickOutcome::NotClicked:
            return FailReason::NotFound;
        case ClickOutcome::NoAnswer:
            return FailReason::NoAnswer;
        case ClickOutcome::NoEffect:
            return FailReason::NoEffect;
        }
        return FailReason::None;
    }
}

std::u16string RefreshAction::currentKey() const { return trimElementKey(m_key()); }

template <typename Answer>
std::function<void(Answer)> RefreshAction::guardedStep(void (RefreshAction::*step)(Answer))
{
    std::weak_ptr<RefreshAction*> self = m_self;
    // Each callback is tied to a fresh number and acts only while m_attempt still equals it.
    const std::uint64_t attempt = ++m_attempt;
    return [self, step, attempt](Answer answer) {
        auto alive = self.lock();
        RefreshAction* action = alive ? *alive : nullptr;
        // Only the first answer to the attempt under way counts.
        if (!action || !action->m_pending || action->m_attempt != attempt)
            return;
        // Bumping before the step makes a second answer to the same attempt fail the check.
        ++action->m_attempt;
        (action->*step)(answer);
    };
}

PageAutomation::Done RefreshAction::guarded(void (RefreshAction::*step)(ClickOutcome))
{
    return guardedStep(step);
}

bool RefreshAction::run()
{
    if (m_pending || currentKey().empty())
        return false;
    m_pending = true;
    m_reason = FailReason::None;
    m_page.clickByRules(currentKey(), guardedStep<const ClickAnswer&>(&RefreshAction::afterAnswer));
    return true;
}

void RefreshAction::afterAnswer(const ClickAnswer& answer)
{
    // The page's own reason wins; otherwise the outcome gives it, e.g. NoAnswer gives
    // FailReason::NoAnswer.
    m_reason = answer.reason != FailReason::None ? answer.reason : reasonOf(answer.outcome);
    if (answer.attempt == Attempt::A) {
        afterAttemptA(answer.outcome);
        return;
    }
    // The page made both attempts: A's failure is reported first, then B's outcome through finish.
    report(false); // A found nothing to click
    finish(answer.outcome == ClickOutcome::Clicked);
}

void RefreshAction::afterAttemptA(ClickOutcome outcome)
{
    if (outcome == ClickOutcome::Clicked) {
        finish(true);
        return;
    }
    if (outcome != ClickOutcome::NotClicked) {
        // The page may have clicked before it stopped answering, or have taken the click without
        // a word: clicking again could count twice.
        finish(false);
        return;
    }
    // A's failure is reported before B starts, so the order matches the one-go case.
    report(false);
    m_page.clickById(currentKey(), guarded(&RefreshAction::afterAttemptB));
}

void RefreshAction::afterAttemptB(ClickOutcome outcome)
{
    m_reason = reasonOf(outcome);
    finish(outcome == ClickOutcome::Clicked);
}

void RefreshAction::finish(bool success)
{
    // Cleared before m_finished runs, so that callback can start the next refresh with run.
    m_pending = false;
    report(success);
    if (m_finished)
        m_finished(success);
}

void RefreshAction::report(bool success)
{
    std::u16string text(success ? kSuccessPrefix : kFailurePrefix);
    text += timestampText(m_clock, m_clock.now());
    m_report(text);
}

} // namespace refresh
