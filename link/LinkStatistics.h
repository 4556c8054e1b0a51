#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>

namespace ktm {

// Counts of one port and station address. Reply times run from the end of the request (the
// write returned) to the end of the reply (its last byte read), in host time: a USB adapter's
// own latency is part of them.
struct StationStatistics {
    // Upper bounds of the histogram's buckets in microseconds; the last bucket has none.
    static constexpr std::array<std::int64_t, 11> kBucketBoundsUs = {
        1'000,   2'000,   5'000,   10'000,    20'000,   50'000,
        100'000, 200'000, 500'000, 1'000'000, 2'000'000};
    static constexpr std::size_t kBuckets = kBucketBoundsUs.size() + 1;

    std::uint64_t requests = 0;
    std::uint64_t answers = 0;      // the answer asked for, decoded
    std::uint64_t noAnswer = 0;     // requests that got no reply at all
    std::uint64_t crcFailures = 0;  // bytes that are no good frame (bad CRC, cut short, noise)
    std::uint64_t malformed = 0;    // CRC-good frames whose length does not fit their function
    std::uint64_t unexpected = 0;   // good frames that do not answer the request in flight
    std::map<std::uint8_t, std::uint64_t> exceptions;  // by exception code
    // Over the answers and exceptions that have both times.
    std::uint64_t timed = 0;
    std::int64_t minUs = 0;
    std::int64_t maxUs = 0;
    std::int64_t totalUs = 0;
    std::array<std::uint64_t, kBuckets> histogram{};

    std::uint64_t exceptionCount() const;
    std::optional<double> meanUs() const;
    void addReplyTime(std::int64_t us);
    void merge(const StationStatistics& other);
};

// The link's statistics per port and station address. Plain counters: a copy is a snapshot.
class LinkStatistics {
public:
    struct Key {
        int port = 0;
        std::uint8_t station = 0;
        auto operator<=>(const Key&) const = default;
    };

    // The entry for a port and station, made on first use.
    StationStatistics& at(Key key) { return stations_[key]; }
    const std::map<Key, StationStatistics>& stations() const { return stations_; }
    // Every port and station added up.
    StationStatistics total() const;
    bool empty() const { return stations_.empty(); }
    void reset() { stations_.clear(); }
    // Adds another link's counts (several ports or sessions in one report).
    void merge(const LinkStatistics& other);

private:
    std::map<Key, StationStatistics> stations_;
};

}  // namespace ktm
