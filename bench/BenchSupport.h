/*
 * Header-only output helpers for the bench: a nearest-rank percentile over a copy of the samples,
 * and one printed table row setting a figure beside its goal.
 */
#pragma once

#include <QString>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace bench {

/// The value below which `fraction` of the samples lie (nearest rank).
inline double percentile(std::vector<double> samples, double fraction)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    // Rounds fraction × size up to a 1-based rank: 0.5 of 10 samples gives rank 5, 0.99 of 10
    // gives 10; fraction 0 gives 0, which the clamp raises to 1.
    auto rank = static_cast<std::size_t>(fraction * double(samples.size()) + 0.999999);
    rank = std::clamp<std::size_t>(rank, 1, samples.size());
    return samples[rank - 1];
}

inline void row(const char* figure, double value, const char* unit, const char* goal, bool met)
{
    std::printf(
        "%-34s %12.3f %-4s  goal %-10s %s\n", figure, value, unit, goal, met ? "met" : "NOT MET");
}

} // namespace bench
