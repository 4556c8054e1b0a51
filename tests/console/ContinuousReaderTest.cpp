// Continuous reading on virtual time with a console that answers as the test says: rounds at
// the interval, one read at a time, pauses while another command runs, stops when nothing
// can go out; and the bounded trend series behind the chart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/ContinuousReader.h"
#include "console/TrendSeries.h"
#include "platform/fake/VirtualScheduler.h"
#include "platform/fake/VirtualTimer.h"

namespace ktm {
namespace {

// A console whose every read stays open until the test answers it.
struct FakeConsole {
    bool busy = false;
    bool open = true;
    bool refuse = false;
    std::vector<std::pair<std::int64_t, std::string>> reads;
};

class Reader : public ::testing::Test {
protected:
    void answer()
    {
        console.busy = false;
        reader.idle();
    }
    std::vector<std::string> buttonsRead() const
    {
        std::vector<std::string> out;
        for (const auto& [at, b] : console.reads) out.push_back(b);
        return out;
    }

    VirtualScheduler time;
    FakeConsole console;
    ContinuousReader reader{[this] { return std::unique_ptr<Timer>(time.createTimer()); },
                            {[this] { return console.busy; }, [this] { return console.open; },
                             [this](const std::string& button) {
                                 // Whatever the reader does, it never sends over a request.
                                 EXPECT_FALSE(console.busy) << "a read over a request in flight";
                                 console.reads.emplace_back(time.now(), button);
                                 console.busy = !console.refuse;
                             }}};
};

TEST_F(Reader, IntervalOutOfRangeOrNoFieldsStartsNothing)
{
    EXPECT_FALSE(reader.start(499, {"Command8"}));
    EXPECT_FALSE(reader.start(3'600'001, {"Command8"}));
    EXPECT_FALSE(reader.start(1000, {}));
    EXPECT_FALSE(reader.running());
    EXPECT_TRUE(reader.start(500, {"Command8"}));
    EXPECT_TRUE(reader.start(3'600'000, {"Command8"}));
}

TEST_F(Reader, EachIntervalReadsEveryFieldOneAfterTheOther)
{
    const auto started = time.now();
    ASSERT_TRUE(reader.start(1000, {"Command8", "Command29"}));
    EXPECT_EQ(buttonsRead(), (std::vector<std::string>{"Command8"})) << "the first goes at once";
    time.advance(300);
    EXPECT_EQ(console.reads.size(), 1U) << "the second waits for the first's answer";
    answer();
    EXPECT_EQ(buttonsRead(), (std::vector<std::string>{"Command8", "Command29"}));
    answer();
    time.advance(700);  // the next round, a second after the first
    answer();
    answer();
    time.advance(1000);
    answer();
    EXPECT_EQ(buttonsRead(), (std::vector<std::string>{"Command8", "Command29", "Command8",
                                                       "Command29", "Command8", "Command29"}));
    EXPECT_EQ(console.reads[2].first - started, 1000);
    EXPECT_EQ(console.reads[4].first - started, 2000);
}

TEST_F(Reader, AnotherCommandPausesTheReadingUntilItIsDone)
{
    ASSERT_TRUE(reader.start(500, {"Command8"}));
    answer();
    console.busy = true;  // the operator's own command went out
    time.advance(2'000);
    EXPECT_EQ(console.reads.size(), 1U) << "nothing while it runs";
    answer();  // done: the round that was due goes now
    EXPECT_EQ(console.reads.size(), 2U);
    answer();
    time.advance(500);
    EXPECT_EQ(console.reads.size(), 3U);
}

TEST_F(Reader, RoundStillRunningLetsTheNextOnePass)
{
    ASSERT_TRUE(reader.start(500, {"Command8", "Command29"}));
    time.advance(1'400);  // the first read is still unanswered: two rounds fall due meanwhile
    EXPECT_EQ(console.reads.size(), 1U);
    answer();
    answer();
    EXPECT_EQ(console.reads.size(), 2U) << "the round finished, no second one at once";
    time.advance(100);
    EXPECT_EQ(console.reads.size(), 3U) << "the next round at its tick";
}

TEST_F(Reader, StopsWhenThePortClosesOrAReadCannotGoOut)
{
    ASSERT_TRUE(reader.start(500, {"Command8"}));
    answer();
    console.open = false;
    time.advance(500);
    EXPECT_FALSE(reader.running());
    EXPECT_EQ(console.reads.size(), 1U);

    console.open = true;
    console.refuse = true;  // a refused station address: its click said so once
    ASSERT_TRUE(reader.start(500, {"Command8"}));
    EXPECT_FALSE(reader.running());
    time.advance(5'000);
    EXPECT_EQ(console.reads.size(), 2U);
}

TEST_F(Reader, StoppedReaderReadsNoMore)
{
    int changes = 0;
    reader.changed = [&] { ++changes; };
    ASSERT_TRUE(reader.start(500, {"Command8"}));
    reader.stop();
    answer();
    time.advance(5'000);
    EXPECT_EQ(console.reads.size(), 1U);
    EXPECT_EQ(changes, 2);
}

TEST(TrendSeries, KeepsAtMostItsCapacityTheNewestWholeAndTheFirstAlways)
{
    TrendSeries trend(1'000);
    int thinnings = 0;
    for (int i = 0; i < 100'000; ++i) thinnings += trend.add(i * 500, 20.0 + (i % 50) / 10.0);
    EXPECT_LE(trend.points().size(), 1'000U);
    EXPECT_GT(thinnings, 0);
    EXPECT_EQ(trend.added(), 100'000U);
    EXPECT_EQ(trend.points().front().ms, 0) << "the first reading stays";
    EXPECT_EQ(trend.points().back().ms, 99'999 * 500);
    // In time order, and the newest quarter at the full step.
    for (std::size_t i = 1; i < trend.points().size(); ++i) {
        EXPECT_LT(trend.points()[i - 1].ms, trend.points()[i].ms);
    }
    const auto& p = trend.points();
    for (std::size_t i = p.size() - 250; i < p.size(); ++i) EXPECT_EQ(p[i].ms - p[i - 1].ms, 500);
}

TEST(TrendSeries, SpanOfTheShownTimesAndCsv)
{
    TrendSeries trend;
    trend.add(1'000, 20.5);
    trend.add(2'000, 22.0);
    trend.add(3'000, -0.5);
    const auto all = trend.span(0, 10'000);
    ASSERT_TRUE(all);
    EXPECT_DOUBLE_EQ(all->min, -0.5);
    EXPECT_DOUBLE_EQ(all->max, 22.0);
    EXPECT_DOUBLE_EQ(all->mean, 14.0);
    EXPECT_EQ(all->count, 3U);
    const auto two = trend.span(1'000, 2'000);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->count, 2U);
    EXPECT_FALSE(trend.span(4'000, 5'000));
    EXPECT_EQ(trend.csv([](std::int64_t ms) { return std::to_string(ms); }),
              "time,temperature_c\r\n1000,20.5\r\n2000,22\r\n3000,-0.5\r\n");
}

}  // namespace
}  // namespace ktm
