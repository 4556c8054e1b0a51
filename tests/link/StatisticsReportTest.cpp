// The statistics as text and JSON, and merging the counts of several links.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "link/StatisticsReport.h"

namespace ktm {
namespace {

// Station 1's four requests are split into two answers, one silence and one exception with code 2.
// Its three reply times are added apart from those counts, so they need not match the two answers.
// at() makes a station on first use and finds the same one afterwards, which is how station 7 gets
// both its counts.
LinkStatistics sample()
{
    LinkStatistics stats;
    StationStatistics& one = stats.at({1, 1});
    one.requests = 4;
    one.answers = 2;
    one.noAnswer = 1;
    one.exceptions[0x02] = 1;
    one.addReplyTime(3'000);
    one.addReplyTime(9'000);
    one.addReplyTime(2'500'000);
    stats.at({1, 7}).requests = 1;
    stats.at({1, 7}).crcFailures = 1;
    return stats;
}

TEST(StatisticsReport, TextNamesEveryStationTheirCountsAndTheTotal)
{
    // The mean is (3000 + 9000 + 2500000) / 3 = 837333 us, shown as 837.3 ms. Empty buckets are
    // left out of the histogram line, and a station without reply times gets neither of the two
    // indented lines.
    EXPECT_EQ(StatisticsReport::text(sample()),
              "port 1 station 1: 4 requests, 2 answers, 1 no answer, 0 CRC failures, 0 malformed, "
              "0 unexpected, 1 exceptions (02 x1)\n"
              "  reply time (host): min 3.0 ms, mean 837.3 ms, max 2500.0 ms over 3\n"
              "  histogram: <=5 ms 1 <=10 ms 1 >2 s 1\n"
              "port 1 station 7: 1 requests, 0 answers, 0 no answer, 1 CRC failures, 0 malformed, "
              "0 unexpected, 0 exceptions\n"
              "total: 5 requests, 2 answers, 1 no answer, 1 CRC failures, 0 malformed, "
              "0 unexpected, 1 exceptions (02 x1)\n"
              "  reply time (host): min 3.0 ms, mean 837.3 ms, max 2500.0 ms over 3\n"
              "  histogram: <=5 ms 1 <=10 ms 1 >2 s 1\n");
    EXPECT_EQ(StatisticsReport::text({}), "no traffic\n");
}

TEST(StatisticsReport, JsonCarriesTheSameCountsForScripts)
{
    const auto doc = nlohmann::json::parse(StatisticsReport::json(sample()));
    EXPECT_EQ(doc["time"], "host");
    ASSERT_EQ(doc["stations"].size(), 2U);
    const auto& one = doc["stations"][0];
    EXPECT_EQ(one["port"], 1);
    EXPECT_EQ(one["station"], 1);
    EXPECT_EQ(one["answers"], 2);
    EXPECT_EQ(one["no_answer"], 1);
    EXPECT_EQ(one["exceptions"], nlohmann::json::parse(R"([{"code": 2, "count": 1}])"));
    EXPECT_EQ(one["reply_time_us"]["min"], 3'000);
    EXPECT_EQ(one["reply_time_us"]["max"], 2'500'000);
    EXPECT_EQ(one["reply_time_us"]["histogram"].size(), StationStatistics::kBuckets);
    // The last bucket has no upper bound, so its limit is null; the 2.5 s reply lands there.
    EXPECT_TRUE(one["reply_time_us"]["histogram"].back()["up_to_us"].is_null());
    EXPECT_EQ(one["reply_time_us"]["histogram"].back()["count"], 1);
    // Station 7 was never timed, so its mean is null and not a misleading 0.
    EXPECT_TRUE(doc["stations"][1]["reply_time_us"]["mean"].is_null());
    EXPECT_EQ(doc["total"]["requests"], 5);
}

TEST(StatisticsReport, MergingAddsCountsAndKeepsTheExtremes)
{
    LinkStatistics a = sample();
    LinkStatistics b;
    b.at({2, 1}).addReplyTime(1'000);
    b.at({1, 1}).addReplyTime(500);
    b.at({1, 1}).answers = 1;
    // Port and station together form the key: {1, 1} is added to, while {2, 1} comes in as a third
    // entry. Timed replies become 3 + 1 for {1, 1}, and 5 in total with the one from {2, 1}.
    a.merge(b);
    const StationStatistics& one = a.stations().at({1, 1});
    EXPECT_EQ(one.answers, 3U);
    EXPECT_EQ(one.timed, 4U);
    EXPECT_EQ(one.minUs, 500);
    EXPECT_EQ(one.maxUs, 2'500'000);
    EXPECT_EQ(a.stations().size(), 3U);
    EXPECT_EQ(a.total().timed, 5U);
}

}  // namespace
}  // namespace ktm
