/*
 * Keeps a bounded log of refresh entries with running tallies of successes and skips, and turns
 * each outcome into a notice: Failing once per failing run, Recovered on the success that ends it.
 */
#include "refresh/History.h"

#include <utility>

namespace refresh {

Notice History::add(HistoryEntry entry)
{
    const bool success = entry.success;
    const std::chrono::milliseconds at = entry.steady;
    if (entry.address.size() > kMaxAddressLength)
        entry.address.resize(kMaxAddressLength);
    if (success)
        m_lastSuccess = entry.when;
    // At capacity the oldest entry leaves, and its tallies are taken back first so they match the
    // entries held.
    if (m_entries.size() == kCapacity) {
        m_successes -= m_entries.front().success ? 1 : 0;
        m_skipped -= m_entries.front().skipped ? 1 : 0;
        m_entries.pop_front();
    }
    const bool skipped = entry.skipped;
    m_successes += success ? 1 : 0;
    m_skipped += skipped ? 1 : 0;
    m_entries.push_back(std::move(entry));
    if (skipped)
        return Notice::None; // no refresh: how refreshing goes is as it was

    if (success) {
        m_failuresInARow = 0;
        return std::exchange(m_failingNoticed, false) ? Notice::Recovered : Notice::None;
    }
    // The first failure of a run marks when the run began, on the entry's steady time.
    if (m_failuresInARow++ == 0)
        m_failingSince = at;
    // Both the count and the span must be reached, and the flag keeps Failing to one notice until
    // a success clears it.
    if (!m_failingNoticed && m_failuresInARow >= kFailuresBeforeNotice
        && at - m_failingSince >= kFailingBeforeNotice) {
        m_failingNoticed = true;
        return Notice::Failing;
    }
    return Notice::None;
}

void History::attachDialogMessage(const std::u16string& message)
{
    if (!m_entries.empty())
        m_entries.back().dialogMessage = message;
}

const HistoryEntry& History::at(std::size_t newestFirst) const
{
    // Index 0 is the newest; there is no bounds check, so newestFirst must be below the entry
    // count.
    return m_entries[m_entries.size() - 1 - newestFirst];
}

std::optional<bool> History::lastOutcome() const
{
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it)
        if (!it->skipped)
            return it->success;
    return std::nullopt;
}

} // namespace refresh
