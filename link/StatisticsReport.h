#pragma once

#include <string>

#include "link/LinkStatistics.h"

namespace ktm {

// The link's statistics for people (text) and for scripts (JSON). Times are host time in
// microseconds in JSON and milliseconds in the text.
class StatisticsReport {
public:
    // One block per port and station, then the total when there are several.
    static std::string text(const LinkStatistics& statistics);
    // {"time": "host", "stations": [{"port", "station", counters...,
    //  "exceptions": [{"code": 2, "count": n}],
    //  "reply_time_us": {"count", "min", "mean", "max", "histogram": [{"up_to_us", "count"}]}}],
    //  "total": {...}}; the last bucket's "up_to_us" is null.
    static std::string json(const LinkStatistics& statistics, int indent = 2);
    // "<=1 ms", "<=2 ms", ... ">2 s": the histogram's bucket labels, for charts.
    static std::string bucketLabel(std::size_t bucket);
};

}  // namespace ktm
