#pragma once

#include "refresh/Timestamp.h"

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

namespace refresh {

/// One finished refresh.
struct HistoryEntry {
    LocalDateTime when;
    bool success = false;
    bool automatic = false; ///< started by the timer rather than by the button
    std::u16string address; ///< the page's address
    std::u16string dialogMessage; ///< what the page said in a dialog after the click, if anything
};

/// What the user should be told about a change in how refreshing goes.
enum class Notice {
    None,
    Failing, ///< the first failure, or the first after successes
    Recovered, ///< the first success after failures
};

/// The last kCapacity refreshes, in memory only, with their totals, and the changes between
/// success and failure that are worth a notice: the first failure, then every change after it.
class History {
public:
    static constexpr std::size_t kCapacity = 1000;

    /// Records a finished refresh and says whether it changes what the user was last told.
    Notice add(HistoryEntry entry);
    /// The page's dialog after the newest refresh's click.
    void attachDialogMessage(const std::u16string& message);

    /// Newest first: at(0) is the last refresh.
    const HistoryEntry& at(std::size_t newestFirst) const;
    std::size_t size() const { return m_entries.size(); }
    /// Over the entries kept.
    std::size_t successes() const { return m_successes; }
    std::size_t failures() const { return m_entries.size() - m_successes; }
    /// The last success, even if it has dropped out of the entries kept.
    const std::optional<LocalDateTime>& lastSuccess() const { return m_lastSuccess; }
    /// The outcome of the newest refresh; empty before the first.
    std::optional<bool> lastOutcome() const;

private:
    std::deque<HistoryEntry> m_entries; // oldest first
    std::size_t m_successes = 0;
    std::optional<LocalDateTime> m_lastSuccess;
    bool m_failingNoticed = false;
};

} // namespace refresh
