/*
 * Adds up counters and reply times per station and merges them into totals. Sums, extremes and
 * buckets are kept instead of single times, so merging loses nothing that these figures hold.
 */
#include "link/LinkStatistics.h"

#include <algorithm>

namespace ktm {

std::uint64_t StationStatistics::exceptionCount() const
{
    std::uint64_t n = 0;
    for (const auto& [code, count] : exceptions) n += count;
    return n;
}

std::optional<double> StationStatistics::meanUs() const
{
    if (timed == 0) return std::nullopt;
    return static_cast<double>(totalUs) / static_cast<double>(timed);
}

void StationStatistics::addReplyTime(std::int64_t us)
{
    us = std::max<std::int64_t>(us, 0);
    // While timed is 0 the stored extremes are mere defaults, so the first time replaces them;
    // timed must be raised after this.
    minUs = timed == 0 ? us : std::min(minUs, us);
    maxUs = timed == 0 ? us : std::max(maxUs, us);
    totalUs += us;
    ++timed;
    // Finds the first bound not below the time: 1000 us goes into bucket 0, 1001 into bucket 1,
    // and anything above 2'000'000 into the last, index 11.
    const auto bound = std::lower_bound(kBucketBoundsUs.begin(), kBucketBoundsUs.end(), us);
    ++histogram[static_cast<std::size_t>(bound - kBucketBoundsUs.begin())];
}

void StationStatistics::merge(const StationStatistics& other)
{
    requests += other.requests;
    answers += other.answers;
    noAnswer += other.noAnswer;
    crcFailures += other.crcFailures;
    malformed += other.malformed;
    unexpected += other.unexpected;
    for (const auto& [code, count] : other.exceptions) exceptions[code] += count;
    // Without times the other side's minimum is a default 0, which would wrongly become the
    // minimum here.
    if (other.timed > 0) {
        minUs = timed == 0 ? other.minUs : std::min(minUs, other.minUs);
        maxUs = timed == 0 ? other.maxUs : std::max(maxUs, other.maxUs);
        timed += other.timed;
        totalUs += other.totalUs;
    }
    for (std::size_t i = 0; i < kBuckets; ++i) histogram[i] += other.histogram[i];
}

StationStatistics LinkStatistics::total() const
{
    StationStatistics sum;
    for (const auto& [key, station] : stations_) sum.merge(station);
    return sum;
}

void LinkStatistics::merge(const LinkStatistics& other)
{
    for (const auto& [key, station] : other.stations_) stations_[key].merge(station);
}

}  // namespace ktm
