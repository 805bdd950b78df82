#pragma once

#include "refresh/PageAutomation.h"
#include "refresh/Timestamp.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace refresh {

inline constexpr std::u16string_view kSuccessPrefix = u"简历刷新成功！刷新时间：";
inline constexpr std::u16string_view kFailurePrefix = u"简历刷新失败！刷新时间：";

/// Finds the element named by the key, clicks it and reports the outcome with the time.
///
/// Attempt A clicks through the collection of all elements; only when the page answers that
/// nothing could be clicked there does attempt B try by id. An attempt the page never answered,
/// or whose click the page did not take, may have clicked, so it is reported as a failure
/// without trying again. A's failure is reported before B's outcome, whether the page made
/// both attempts in one go or not. One refresh runs at a
/// time: a request made while one is pending is dropped.
class RefreshAction {
public:
    using KeySource = std::function<std::u16string()>;
    using Report = std::function<void(const std::u16string&)>;

    RefreshAction(PageAutomation& page, KeySource key, Report report, Clock clock);
    ~RefreshAction();
    RefreshAction(const RefreshAction&) = delete;
    RefreshAction& operator=(const RefreshAction&) = delete;

    /// Starts a refresh; returns false when it was dropped (empty key, or one already pending).
    bool run();
    /// Told once at the end of every refresh that ran: whether it ended in success.
    void onFinished(std::function<void(bool)> finished) { m_finished = std::move(finished); }
    bool pending() const { return m_pending; }
    /// Why the last refresh failed, where the page showed it.
    FailReason lastReason() const { return m_reason; }

private:
    void afterAnswer(const ClickAnswer& answer);
    void afterAttemptA(ClickOutcome outcome);
    void afterAttemptB(ClickOutcome outcome);
    void finish(bool success);
    void report(bool success);
    std::u16string currentKey() const;
    PageAutomation::Done guarded(void (RefreshAction::*step)(ClickOutcome));
    template <typename Answer>
    std::function<void(Answer)> guardedStep(void (RefreshAction::*step)(Answer));

    PageAutomation& m_page;
    KeySource m_key;
    Report m_report;
    Clock m_clock;
    std::function<void(bool)> m_finished;
    bool m_pending = false;
    FailReason m_reason = FailReason::None;
    std::uint64_t m_attempt = 0;
    // Answers that arrive after this object is gone must not touch it.
    std::shared_ptr<RefreshAction*> m_self;
};

} // namespace refresh
