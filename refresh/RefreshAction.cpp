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

RefreshAction::~RefreshAction() { *m_self = nullptr; }

std::u16string RefreshAction::currentKey() const { return trimElementKey(m_key()); }

PageAutomation::Done RefreshAction::guarded(void (RefreshAction::*step)(ClickOutcome))
{
    std::weak_ptr<RefreshAction*> self = m_self;
    const std::uint64_t attempt = ++m_attempt;
    return [self, step, attempt](ClickOutcome outcome) {
        auto alive = self.lock();
        RefreshAction* action = alive ? *alive : nullptr;
        // Only the first answer to the attempt under way counts.
        if (!action || !action->m_pending || action->m_attempt != attempt)
            return;
        ++action->m_attempt;
        (action->*step)(outcome);
    };
}

bool RefreshAction::run()
{
    if (m_pending || currentKey().empty())
        return false;
    m_pending = true;
    m_page.clickThroughAll(currentKey(), guarded(&RefreshAction::afterAttemptA));
    return true;
}

void RefreshAction::afterAttemptA(ClickOutcome outcome)
{
    if (outcome == ClickOutcome::Clicked) {
        finish(true);
        return;
    }
    if (outcome == ClickOutcome::NoAnswer) {
        // The page may have clicked before it stopped answering; clicking again could count twice.
        finish(false);
        return;
    }
    report(false);
    m_page.clickById(currentKey(), guarded(&RefreshAction::afterAttemptB));
}

void RefreshAction::afterAttemptB(ClickOutcome outcome)
{
    finish(outcome == ClickOutcome::Clicked);
}

void RefreshAction::finish(bool success)
{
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
