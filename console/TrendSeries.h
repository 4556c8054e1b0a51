#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ktm {

// The temperature readings of a continuous reading, bounded: at most `capacity` points are
// kept. When the series is full its older half is thinned to every other point, so that the
// newest readings stay whole and the oldest are shown at a coarser step; the first reading
// is always kept. Times are wall-clock milliseconds since the epoch.
//
//   TrendSeries trend(10'000);
//   trend.add(nowMs, 23.4);
//   trend.span(fromMs, toMs);  // min, max and mean of the readings shown
class TrendSeries {
public:
    struct Point {
        std::int64_t ms;
        double celsius;
        bool operator==(const Point&) const = default;
    };
    struct Span {
        double min;
        double max;
        double mean;
        std::size_t count;
    };

    static constexpr std::size_t kDefaultCapacity = 4'000;

    explicit TrendSeries(std::size_t capacity = kDefaultCapacity);

    // Answers true when the older points were thinned to make room.
    bool add(std::int64_t ms, double celsius);
    void clear();
    const std::vector<Point>& points() const { return points_; }
    std::size_t capacity() const { return capacity_; }
    // Every reading ever added, thinned or not.
    std::uint64_t added() const { return added_; }

    // The readings from fromMs to toMs, both included; nothing when none lies there.
    std::optional<Span> span(std::int64_t fromMs, std::int64_t toMs) const;

    // "time,temperature_c" and one row a point, the time in ISO 8601 with its offset as the
    // given formatter writes it; CR LF line ends.
    template <typename FormatTime>
    std::string csv(FormatTime&& formatTime) const
    {
        std::string out = "time,temperature_c\r\n";
        for (const Point& p : points_) {
            out += formatTime(p.ms);
            out += ',';
            out += celsiusText(p.celsius);
            out += "\r\n";
        }
        return out;
    }
    // The reading as the console shows it: 23.4, -0.5, 23.
    static std::string celsiusText(double celsius);

private:
    std::size_t capacity_;
    std::vector<Point> points_;
    std::uint64_t added_ = 0;
};

}  // namespace ktm
