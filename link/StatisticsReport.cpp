#include "link/StatisticsReport.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "protocol/FrameCodec.h"

namespace ktm {

namespace {

using Json = nlohmann::ordered_json;

std::string ms(double us)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", us / 1000.0);
    return text;
}

std::string block(const std::string& title, const StationStatistics& s)
{
    std::string out = title + ": " + std::to_string(s.requests) + " requests, " +
                      std::to_string(s.answers) + " answers, " + std::to_string(s.noAnswer) +
                      " no answer, " + std::to_string(s.crcFailures) + " CRC failures, " +
                      std::to_string(s.malformed) + " malformed, " + std::to_string(s.unexpected) +
                      " unexpected, " + std::to_string(s.exceptionCount()) + " exceptions";
    if (!s.exceptions.empty()) {
        std::string codes;
        for (const auto& [code, count] : s.exceptions) {
            codes += (codes.empty() ? "" : ", ") + Hex2(code) + " x" + std::to_string(count);
        }
        out += " (" + codes + ")";
    }
    out += "\n";
    if (const auto mean = s.meanUs()) {
        out += "  reply time (host): min " + ms(static_cast<double>(s.minUs)) + ", mean " +
               ms(*mean) + ", max " + ms(static_cast<double>(s.maxUs)) + " over " +
               std::to_string(s.timed) + "\n  histogram:";
        for (std::size_t i = 0; i < StationStatistics::kBuckets; ++i) {
            if (s.histogram[i] == 0) continue;
            out += " " + StatisticsReport::bucketLabel(i) + " " + std::to_string(s.histogram[i]);
        }
        out += "\n";
    }
    return out;
}

Json toJson(const StationStatistics& s)
{
    // Codes as numbers, as in Modbus Application Protocol V1.1b3, 7: [{"code": 2, "count": 1}].
    Json exceptions = Json::array();
    for (const auto& [code, count] : s.exceptions) {
        exceptions.push_back({{"code", code}, {"count", count}});
    }
    Json histogram = Json::array();
    for (std::size_t i = 0; i < StationStatistics::kBuckets; ++i) {
        const bool bounded = i < StationStatistics::kBucketBoundsUs.size();
        histogram.push_back(
            {{"up_to_us", bounded ? Json(StationStatistics::kBucketBoundsUs[i]) : Json(nullptr)},
             {"count", s.histogram[i]}});
    }
    const auto mean = s.meanUs();
    return {{"requests", s.requests},
            {"answers", s.answers},
            {"no_answer", s.noAnswer},
            {"crc_failures", s.crcFailures},
            {"malformed", s.malformed},
            {"unexpected", s.unexpected},
            {"exceptions", exceptions},
            {"reply_time_us",
             {{"count", s.timed},
              {"min", mean ? Json(s.minUs) : Json(nullptr)},
              {"mean", mean ? Json(*mean) : Json(nullptr)},
              {"max", mean ? Json(s.maxUs) : Json(nullptr)},
              {"histogram", histogram}}}};
}

}  // namespace

std::string StatisticsReport::text(const LinkStatistics& statistics)
{
    if (statistics.empty()) return "no traffic\n";
    std::string out;
    for (const auto& [key, station] : statistics.stations()) {
        out += block("port " + std::to_string(key.port) + " station " + std::to_string(key.station),
                     station);
    }
    if (statistics.stations().size() > 1) out += block("total", statistics.total());
    return out;
}

std::string StatisticsReport::json(const LinkStatistics& statistics, int indent)
{
    Json stations = Json::array();
    for (const auto& [key, station] : statistics.stations()) {
        Json entry = {{"port", key.port}, {"station", key.station}};
        entry.update(toJson(station));
        stations.push_back(std::move(entry));
    }
    const Json out = {
        {"time", "host"}, {"stations", stations}, {"total", toJson(statistics.total())}};
    return out.dump(indent);
}

std::string StatisticsReport::bucketLabel(std::size_t bucket)
{
    const auto& bounds = StationStatistics::kBucketBoundsUs;
    const auto label = [](std::int64_t us) {
        return us >= 1'000'000 ? std::to_string(us / 1'000'000) + " s"
                               : std::to_string(us / 1'000) + " ms";
    };
    if (bucket < bounds.size()) return "<=" + label(bounds[bucket]);
    return ">" + label(bounds.back());
}

}  // namespace ktm
