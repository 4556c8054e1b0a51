/*
 * Keeps a bounded history of temperature readings and works out minimum, maximum and mean over a
 * time range. Readings are appended at the end and the older half is thinned when the store is
 * full; span finds its range by binary search, so readings must be added in ascending time order.
 */
#include "console/TrendSeries.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ktm {

// Thinning frees a place only from 4 points up: with 3, half would be 1 and no point would go.
TrendSeries::TrendSeries(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 4))
{
    points_.reserve(capacity_);
}

bool TrendSeries::add(std::int64_t ms, double celsius)
{
    ++added_;
    bool thinned = false;
    if (points_.size() == capacity_) {
        // Every other point of the older half goes, the first one stays: a quarter is freed.
        const std::size_t half = points_.size() / 2;
        // With 8 points half is 4: points 0 and 2 stay, 1 and 3 go, and the newer four move down
        // to index 2, leaving 6.
        std::size_t kept = 1;
        for (std::size_t i = 2; i < half; i += 2) points_[kept++] = points_[i];
        const auto tail = points_.begin() + static_cast<std::ptrdiff_t>(half);
        std::move(tail, points_.end(), points_.begin() + static_cast<std::ptrdiff_t>(kept));
        points_.resize(kept + (points_.size() - half));
        thinned = true;
    }
    points_.push_back({ms, celsius});
    return thinned;
}

void TrendSeries::clear()
{
    points_.clear();
    added_ = 0;
}

std::optional<TrendSeries::Span> TrendSeries::span(std::int64_t fromMs, std::int64_t toMs) const
{
    const auto first = std::lower_bound(points_.begin(), points_.end(), fromMs,
                                        [](const Point& p, std::int64_t t) { return p.ms < t; });
    // The search starts at first, so a range given backwards comes out empty.
    const auto last = std::upper_bound(first, points_.end(), toMs,
                                       [](std::int64_t t, const Point& p) { return t < p.ms; });
    if (first == last) return std::nullopt;
    Span s{first->celsius, first->celsius, 0.0, 0};
    double sum = 0;
    for (auto p = first; p != last; ++p) {
        s.min = std::min(s.min, p->celsius);
        s.max = std::max(s.max, p->celsius);
        sum += p->celsius;
        ++s.count;
    }
    s.mean = sum / static_cast<double>(s.count);
    return s;
}

std::string TrendSeries::celsiusText(double celsius)
{
    // Readings are tenths of a degree: one decimal at most, none when it is zero.
    const long tenths = std::lround(celsius * 10.0);
    char text[32];
    if (tenths % 10 == 0) {
        std::snprintf(text, sizeof text, "%ld", tenths / 10);
    } else {
        // The sign is written apart because the division loses it: -5 / 10 is 0, so "-" is put
        // before "0.5".
        std::snprintf(text, sizeof text, "%s%ld.%ld", tenths < 0 ? "-" : "", std::labs(tenths) / 10,
                      std::labs(tenths) % 10);
    }
    return text;
}

}  // namespace ktm
