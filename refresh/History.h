#pragma once

#include "refresh/FailReason.h"
#include "refresh/Timestamp.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace refresh {

/// The longest address kept (in the history and in the kept settings); a page can make its
/// address as long as it likes.
constexpr std::size_t kMaxAddressLength = 8192;

/// What started an automatic refresh: its period, a time of the day, a time of the day that a
/// sleep of the computer passed over, or the program's own login after the site had logged the
/// person out.
enum class RunReason { Period, DailyTime, CatchUp, Relogin };

/// How a run ended, as it is told and kept.
enum class Outcome {
    Success,
    Failure,
    Missed, ///< a daily time that a sleep of the computer passed over: no refresh
    MissedWaiting, ///< a daily time that passed while the site waited for the person to log in
    Undelivered, ///< a message to the phone that did not get through: no refresh either
    Other, ///< an older record's words that none of these says (kept with it)
};

/// The outcome in words, for the person; empty for Other.
inline std::u16string_view outcomeText(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Success:
        return u"成功";
    case Outcome::Failure:
        return u"失败";
    case Outcome::Missed:
        return u"错过（电脑睡眠中）";
    case Outcome::MissedWaiting:
        return u"错过（等待登录）";
    case Outcome::Undelivered:
        return u"通知未送达";
    case Outcome::Other:
        return {};
    }
    return {};
}

/// How a run was started in words, for the person: by hand, or the rule of an automatic one.
inline std::u16string_view startText(bool automatic, RunReason reason)
{
    if (!automatic)
        return u"手动";
    switch (reason) {
    case RunReason::Period:
        return u"自动";
    case RunReason::DailyTime:
        return u"自动（每天定时）";
    case RunReason::CatchUp:
        return u"自动（睡眠后补刷）";
    case RunReason::Relogin:
        return u"重新登录";
    }
    return u"自动";
}

/// One finished refresh.
struct HistoryEntry {
    LocalDateTime when;
    std::chrono::milliseconds steady { 0 }; ///< when, on a clock that no clock change moves
    bool success = false;
    bool automatic = false; ///< started by the timer rather than by the button
    RunReason reason = RunReason::Period; ///< of an automatic one
    /// A daily time that a sleep of the computer passed over, or that passed while the site
    /// waited for the person to log in (failReason LoggedOut): no refresh, neither a success nor
    /// a failure.
    bool skipped = false;
    std::u16string address; ///< the page's address, cut to kMaxAddressLength
    std::u16string dialogMessage; ///< what the page said in a dialog after the click, if anything
    FailReason failReason = FailReason::None; ///< of a failure, where the page showed it
    double latencyMs = -1; ///< from the request to the outcome; -1: not timed
};

/// A finished refresh's outcome: a missed time is neither a success nor a failure.
inline Outcome outcomeOf(const HistoryEntry& entry)
{
    if (entry.skipped)
        return entry.failReason == FailReason::LoggedOut ? Outcome::MissedWaiting : Outcome::Missed;
    return entry.success ? Outcome::Success : Outcome::Failure;
}

/// What the user should be told about a change in how refreshing goes.
enum class Notice {
    None,
    Failing, ///< failing for a while now, first or again after successes
    Recovered, ///< the first success after failures
};

/// The last kCapacity refreshes, in memory only, with their totals, and the changes between
/// success and failure that are worth a notice: refreshing fails once failures have held for
/// kFailuresBeforeNotice refreshes in a row and kFailingBeforeNotice, whichever comes later (one
/// stray failure is no news), and works again at the first success after that notice.
class History {
public:
    static constexpr std::size_t kCapacity = 1000;
    static constexpr int kFailuresBeforeNotice = 2;
    static constexpr std::chrono::milliseconds kFailingBeforeNotice { 60000 };

    /// Records a finished refresh and says whether it changes what the user was last told.
    Notice add(HistoryEntry entry);
    /// The page's dialog after the newest refresh's click.
    void attachDialogMessage(const std::u16string& message);

    /// Newest first: at(0) is the last refresh.
    const HistoryEntry& at(std::size_t newestFirst) const;
    std::size_t size() const { return m_entries.size(); }
    /// Over the entries kept.
    std::size_t successes() const { return m_successes; }
    std::size_t failures() const { return m_entries.size() - m_successes - m_skipped; }
    /// The last success, even if it has dropped out of the entries kept.
    const std::optional<LocalDateTime>& lastSuccess() const { return m_lastSuccess; }
    /// The person has been told, apart from the refreshes, that the site fails (its login was
    /// found lost between refreshes): the failures that follow are no news, the next success is.
    void failingTold() { m_failingNoticed = true; }
    /// What the person was told no longer holds (the login is back by other means than a
    /// refresh): failures from now on are counted and told anew.
    void failingForgotten()
    {
        m_failingNoticed = false;
        m_failuresInARow = 0;
    }
    /// Whether the person was last told that the site fails.
    bool failingNoticed() const { return m_failingNoticed; }
    /// The outcome of the newest refresh; empty before the first.
    std::optional<bool> lastOutcome() const;

private:
    std::deque<HistoryEntry> m_entries; // oldest first
    std::size_t m_successes = 0;
    std::size_t m_skipped = 0;
    std::optional<LocalDateTime> m_lastSuccess;
    bool m_failingNoticed = false;
    int m_failuresInARow = 0;
    std::chrono::milliseconds m_failingSince { 0 };
};

} // namespace refresh
