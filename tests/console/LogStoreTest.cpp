// The monitor's log store: the text given back exactly, lines across chunk boundaries and past
// them, UTF-16 offsets for a text box, entry times, and the memory it takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/LogStore.h"

namespace ktm {
namespace {

// Feeds a LogStore start text and entries, then checks what it gives back against strings built
// beside it. Text and lines are compared for small cases and for a log spanning many chunks, where
// linesOf reads line by line. Other tests cover UTF-16 counts, entry times and heap use. Each
// begins with reset, which sets the start text and drops earlier entries.
std::vector<std::string> linesOf(const LogStore& log)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < log.lineCount(); ++i) out.emplace_back(log.line(i));
    return out;
}

// The expected text is spelled out because it can differ from the input: "a\nb\r\n" comes back as
// "a\r\nb\r\n". Text ending in a line end has one more, empty line, and an empty log still has
// one.
struct TextRow {
    const char* name;
    const char* start;
    std::vector<const char*> appends;
    const char* text;  // as text() gives it back
    std::vector<const char*> lines;
};

void PrintTo(const TextRow& r, std::ostream* os)
{
    *os << r.name;
}

class LogStoreText : public ::testing::TestWithParam<TextRow> {};

TEST_P(LogStoreText, GivesTheTextBackWithItsLines)
{
    const TextRow& r = GetParam();
    LogStore log;
    log.reset(r.start);
    for (const char* a : r.appends) log.appendEntry(a, 0);
    EXPECT_EQ(log.text(), r.text);
    // Counts the bytes given back, not those put in: "a\nb\r\n" is 5 bytes going in and 6 as text.
    EXPECT_EQ(log.textBytes(), std::string(r.text).size());
    EXPECT_EQ(linesOf(log), std::vector<std::string>(r.lines.begin(), r.lines.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogStoreText,
    ::testing::Values(
        TextRow{"StartText",
                "本软件不支持43000波特率\r\n",
                {},
                "本软件不支持43000波特率\r\n",
                {"本软件不支持43000波特率", ""}},
        TextRow{"TwoLineEntry",
                "",
                {"发送: \r\n01 03 00 00 00 01 84 0A\r\n"},
                "发送: \r\n01 03 00 00 00 01 84 0A\r\n",
                {"发送: ", "01 03 00 00 00 01 84 0A", ""}},
        // After the clear button the first entry goes on the single space's line.
        TextRow{"AfterClr", " ", {"发送: \r\nAB\r\n"}, " 发送: \r\nAB\r\n", {" 发送: ", "AB", ""}},
        TextRow{"LoneLineFeedEndsALine", "", {"a\nb\r\n"}, "a\r\nb\r\n", {"a", "b", ""}},
        TextRow{"LoneCarriageReturnIsText", "", {"a\rb\r\n"}, "a\rb\r\n", {"a\rb", ""}},
        TextRow{"EntryWithoutLineEndJoinsTheNext", "", {"a", "b\r\n"}, "ab\r\n", {"ab", ""}},
        TextRow{"Empty", "", {}, "", {""}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogStore, LinesAcrossManyChunksAndLongerThanOneComeBackWhole)
{
    LogStore log;
    log.reset("");
    std::string expected;
    std::vector<std::string> lines;
    const std::string huge(3 * LogStore::kChunkBytes + 7, 'x');
    for (int i = 0; i < 20'000; ++i) {
        std::string entry = "发送: " + std::to_string(i);
        if (i == 5'000) entry = huge;
        if (i == 5'001) entry = "";
        // A long line built of pieces: it moves to a chunk of its own as it grows.
        if (i == 9'000) {
            // Has no line end, so the next append continues the same line.
            log.appendEntry(std::string(LogStore::kChunkBytes - 3, 'y'), i);
            entry = std::string(4 * LogStore::kChunkBytes, 'z');
            lines.push_back(std::string(LogStore::kChunkBytes - 3, 'y') + entry);
            expected += lines.back() + "\r\n";
            log.appendEntry(entry + "\r\n", i);
            // Both pieces are already recorded as one line, which keeps lines[i] matched to round
            // i.
            continue;
        }
        log.appendEntry(entry + "\r\n", i);
        lines.push_back(entry);
        expected += entry + "\r\n";
    }
    // The last entry's line end opens a final empty line.
    lines.emplace_back();
    EXPECT_EQ(log.text(), expected);
    EXPECT_EQ(linesOf(log), lines);
    // Round 9000 made the longest line, five chunks less 3 bytes against three chunks plus 7 for
    // the huge one.
    EXPECT_EQ(log.line(log.longestLine()), lines[9'000]);
}

TEST(LogStore, CountsUtf16UnitsForATextBoxsOffsets)
{
    LogStore log;
    log.reset("");
    // "发送: " is 4 units, "𝄞" (beyond the BMP) 2, each hex line 23.
    for (int i = 0; i < 3'000; ++i) log.appendEntry("发送: \r\n01 03 00 00 00 01 84 0A\r\n", i);
    log.appendEntry("𝄞\r\n", 3'000);
    EXPECT_EQ(log.lineUtf16(0), 4U);
    EXPECT_EQ(log.lineUtf16(1), 23U);
    // The 3000 entries before it take two lines each, so this line has index 6000.
    EXPECT_EQ(log.lineUtf16(6'000), 2U);
    EXPECT_EQ(log.utf16Before(2'001), 1'000U * 27 + 4);
    EXPECT_EQ(log.utf16Total(), 3'000U * 27 + 2);
    // Each line followed by one line end: line 3 starts at 4 + 1 + 23 + 1 + 4 + 1 = 34.
    EXPECT_EQ(log.lineAtOffset(33, 1), 2U);
    EXPECT_EQ(log.lineAtOffset(34, 1), 3U);
    // An offset past the end gives the last line.
    EXPECT_EQ(log.lineAtOffset(1'000'000, 1), log.lineCount() - 1);
}

TEST(LogStore, EachEntryKeepsItsTimeOnTheLineItStarts)
{
    LogStore log;
    log.reset(" ");
    log.appendEntry("发送: \r\n01\r\n", 1'000);
    log.appendEntry("接收: \r\n02\r\n", 2'000);
    EXPECT_EQ(log.entryStartingOn(0), 1'000);
    EXPECT_EQ(log.entryStartingOn(1), std::nullopt);
    EXPECT_EQ(log.entryOf(1), 1'000);
    EXPECT_EQ(log.entryStartingOn(2), 2'000);
    EXPECT_EQ(log.entryCount(), 2U);
    log.reset(" ");
    EXPECT_EQ(log.entryCount(), 0U);
    EXPECT_EQ(log.entryOf(0), std::nullopt);
}

TEST(LogStore, HoldsAHundredThousandEntriesInLessThanTwiceTheirText)
{
    LogStore log;
    log.reset("本软件不支持43000波特率\r\n");
    for (int i = 0; i < 100'000; ++i) {
        log.appendEntry(
            i % 2 ? "发送: \r\n01 03 00 00 00 01 84 0A\r\n" : "接收: \r\n01 03 02 00 EA 39 CB\r\n",
            i);
    }
    EXPECT_LE(log.heapBytes(), 2 * log.textBytes());
    // The lower bound catches a heapBytes that leaves the text itself out.
    EXPECT_GT(log.heapBytes(), log.textBytes() / 2) << "counts what it holds";
}

}  // namespace
}  // namespace ktm
