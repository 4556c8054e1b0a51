// The monitor's context menu on the scripted serial library and virtual time: the saves equal
// the monitor and the frames sent, and the statistics window follows the session.
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <QAction>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QHeaderView>
#include <QMenu>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <sstream>

#include "console/ReplyTimeChart.h"
#include "console/frmStatistics.h"
#include "link/FrameRecord.h"
#include "tests/console/ConsoleRig.h"

namespace ktm {
namespace {

using test::qs;
using Export = frmMain::MonitorExport;

// Binary mode keeps the "\r\n" line ends as they were written, so the callers can compare and
// split on them. A file that cannot be opened gives an empty string, which then fails the caller's
// comparison.
std::string slurp(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Empty parts between separators are kept, but nothing follows a final separator: "a\r\nb\r\n"
// gives two parts, "a,,b" three, and empty text none. The separator must not be empty, since the
// position would then never advance.
std::vector<std::string> split(const std::string& text, const std::string& by)
{
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (std::size_t next; (next = text.find(by, at)) != std::string::npos; at = next + by.size()) {
        parts.push_back(text.substr(at, next - at));
    }
    if (at < text.size()) parts.push_back(text.substr(at));
    return parts;
}

class MonitorMenu : public ::testing::Test, protected test::ConsoleRig {
protected:
    // The chooser stands in for the file dialog. It reads saveTo when a save asks for a name, so a
    // test can change the name between two saves, and an unset saveTo plays the cancelled dialog.
    // The format is recorded before that decision, so cancelled saves are in the list too.
    void SetUp() override
    {
        load();
        openPort();
        box("Slaveaddr").setText("1");
        // The process id keeps test processes running at the same time out of each other's folder,
        // which TearDown deletes whole.
        dir = std::filesystem::temp_directory_path() / ("ktm-menu-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        window->setSaveFileChooser([this](Export format) -> std::optional<std::string> {
            asked.push_back(format);
            if (!saveTo) return std::nullopt;
            return (dir / *saveTo).string();
        });
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // A read of the temperature answered with these bytes, waited out.
    void readAnswered(Bytes reply)
    {
        // The reply is scripted before the click that sends the request. The virtual clock then
        // runs on far enough for the exchange to finish, so a test can look at its results at
        // once.
        answerRaw(std::move(reply));
        button("Command8").click();
        time.advance(1'000);
    }

    // Triggers the entry of the monitor's context menu with this text.
    void choose(const char* entry)
    {
        // The menu is built anew for each choice and deleted on return, so no state of an earlier
        // menu carries over.
        std::unique_ptr<QMenu> menu(window->createMonitorMenu(window.get()));
        for (QAction* action : menu->actions()) {
            if (action->text() == qs(entry)) {
                action->trigger();
                return;
            }
        }
        // This failure is not fatal: the test runs on, and its later checks may fail as well.
        ADD_FAILURE() << "no entry " << entry;
    }

    std::filesystem::path dir;
    // A file name relative to dir; unset, as at the start of each test, it means the dialog is
    // cancelled.
    std::optional<std::string> saveTo;
    // The formats the window asked a file name for, in order.
    std::vector<Export> asked;
};

// Takes the frame without its checksum: "01 03 02 00 EA" becomes 01 03 02 00 EA 39 CB. The text
// must be valid hex, because the parsed result is dereferenced unchecked.
Bytes withCrc(const char* hex)
{
    Bytes b = *GetByteArrForHexString(hex);
    AppendCRC(b);
    return b;
}

// Three exchanges cover the kinds of reply that matter here: a good one, one with a wrong checksum
// and an exception reply (function 03 with its high bit set, 83).
TEST_F(MonitorMenu, TextIsTheMonitorAndCsvHoldsEveryFrameSentAndReceived)
{
    readAnswered(withCrc("01 03 02 00 EA"));
    Bytes corrupt = withCrc("01 03 02 00 EB");
    // Flipped after the checksum was appended, so byte 3 is FF instead of 00 and the checksum no
    // longer fits the frame.
    corrupt[3] ^= 0xFF;
    readAnswered(corrupt);
    readAnswered(withCrc("01 83 02"));

    saveTo = "monitor.txt";
    choose("保存为文本...");
    saveTo = "frames.csv";
    choose("保存为 CSV...");
    EXPECT_EQ(asked, (std::vector<Export>{Export::Text, Export::Csv}));
    EXPECT_EQ(slurp(dir / "monitor.txt"), monitor());

    // Sent rows are the frames written, in order; received rows that were not rejected are
    // the monitor's "接收: " entries; the corrupted reply is there too, marked.
    std::vector<std::string> sent, shown, rejected;
    const auto rows = split(slurp(dir / "frames.csv"), "\r\n");
    // The header, three requests and three replies; split yields no eighth part for the final line
    // end.
    ASSERT_EQ(rows.size(), 7U);
    EXPECT_EQ(rows[0], "frame,host_time_us,direction,port,hex,status,note");
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const auto cells = split(rows[i], ",");
        // Split drops an empty last cell, so this also requires a note in the row. A comma inside
        // a note would only add cells, hence "at least".
        ASSERT_GE(cells.size(), 7U) << rows[i];
        EXPECT_EQ(cells[0], std::to_string(i));
        if (cells[2] == "sent") sent.push_back(cells[4]);
        if (cells[2] == "received")
            (cells[5] == "crc-failure" ? rejected : shown).push_back(cells[4]);
    }
    std::vector<std::string> written, logged;
    for (const auto& call : writes()) written.push_back(GetHEXString(call.data));
    const auto lines = split(monitor(), "\r\n");
    // An entry is a heading line followed by its hex line. Stopping one line early keeps the look
    // at i + 1 inside the list.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] == "接收: ") logged.push_back(lines[i + 1]);
    }
    EXPECT_EQ(sent, written);
    EXPECT_EQ(shown, logged);
    EXPECT_EQ(rejected, std::vector<std::string>{GetHEXString(corrupt)});
    EXPECT_EQ(monitor().find(GetHEXString(corrupt)), std::string::npos);
}

// Reads the capture back with libpcap itself, so the file is judged by a reader that is
// independent of the code that wrote it.
TEST_F(MonitorMenu, PcapHoldsTheSameFramesAndClrEmptiesEverySave)
{
    readAnswered(withCrc("01 03 02 00 EA"));
    saveTo = "frames.pcap";
    choose("保存为 pcap...");
    char errbuf[PCAP_ERRBUF_SIZE];
    pcap_t* in = pcap_open_offline((dir / "frames.pcap").c_str(), errbuf);
    ASSERT_NE(in, nullptr) << errbuf;
    EXPECT_EQ(pcap_datalink(in), 147);
    std::vector<Bytes> packets;
    // The header and data belong to libpcap and hold only until the next read, so the loop copies
    // each packet. It ends on any result but 1, which covers both the end of the file and an
    // error.
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    while (pcap_next_ex(in, &header, &data) == 1) packets.emplace_back(data, data + header->caplen);
    pcap_close(in);
    EXPECT_EQ(packets, (std::vector<Bytes>{writes().at(0).data, withCrc("01 03 02 00 EA")}));

    // Clearing must drop the recorded frames as well as the text, or a later save would bring back
    // frames the operator has cleared.
    button("Command23").click();
    EXPECT_TRUE(window->frames()->frames().empty());
    saveTo = "after.csv";
    choose("保存为 CSV...");
    EXPECT_EQ(split(slurp(dir / "after.csv"), "\r\n").size(), 1U) << "the header alone";
}

TEST_F(MonitorMenu, CancelledDialogSavesNothingAndAFailedSaveSaysWhy)
{
    choose("保存为文本...");
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    EXPECT_TRUE(boxes.shown.empty());
    // The parent folder does not exist, so the file cannot be created.
    saveTo = "no-such-folder/monitor.txt";
    choose("保存为 CSV...");
    ASSERT_EQ(boxes.shown.size(), 1U);
    // Searching backwards from position 0 tests for a prefix; what follows it is the reason for
    // the failure.
    EXPECT_EQ(boxes.shown[0].text.rfind("保存失败: ", 0), 0U) << boxes.shown[0].text;
}

TEST_F(MonitorMenu, MenuKeepsTheStandardEntriesBeforeItsOwn)
{
    std::unique_ptr<QMenu> menu(window->createMonitorMenu(window.get()));
    QStringList texts;
    for (QAction* action : menu->actions()) texts << action->text();
    EXPECT_TRUE(texts.contains(qs("统计...")));
    // An index above 2 means at least three entries come first. A missing entry has index -1 and
    // fails too.
    EXPECT_GT(texts.indexOf(qs("保存为文本...")), 2) << texts.join(", ").toStdString();
}

// Four requests go out: two get data, one an exception reply with code 02 and one no answer. They
// share a port and station and so make one row, with 4 in column 2 and "1 (02×1)" in column 8.
TEST_F(MonitorMenu, StatisticsWindowFollowsEveryExchangeWhileOpenAndResets)
{
    choose("统计...");
    frmStatistics* stats = window->statisticsWindow();
    ASSERT_NE(stats, nullptr);
    ASSERT_TRUE(stats->isVisible());
    auto& table = test::child<QTreeWidget>(*stats, "stations");
    EXPECT_EQ(table.topLevelItemCount(), 0);

    readAnswered(withCrc("01 03 02 00 EA"));
    readAnswered(withCrc("01 83 02"));
    button("Command8").click();  // unanswered until the next request goes out
    time.advance(1'000);
    readAnswered(withCrc("01 03 02 00 EA"));
    ASSERT_EQ(table.topLevelItemCount(), 1);
    const QTreeWidgetItem* row = table.topLevelItem(0);
    const std::map<int, const char*> expected = {{0, "COM1"}, {1, "1"}, {2, "4"},       {3, "2"},
                                                 {4, "1"},    {5, "0"}, {8, "1 (02×1)"}};
    for (const auto& [column, text] : expected) EXPECT_EQ(row->text(column), qs(text)) << column;
    const auto& counts = test::child<ReplyTimeChart>(*stats, "chart").counts();
    // The histogram counts replies, so the exception reply is in it and the unanswered request is
    // not: 2 + 1 = 3. The 64-bit start value makes the sum 64-bit as well.
    EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), std::uint64_t{0}), 3U);
    EXPECT_FALSE(stats->grab().isNull());

    test::child<QPushButton>(*stats, "cmdReset").click();
    EXPECT_EQ(table.topLevelItemCount(), 0);
    // The table and window are still used after this, so closing must hide the window and not
    // delete it.
    stats->close();
    readAnswered(withCrc("01 03 02 00 EA"));
    EXPECT_EQ(table.topLevelItemCount(), 0) << "a closed window is left alone";
    choose("统计...");
    EXPECT_EQ(table.topLevelItemCount(), 1) << "and brought up to date when opened again";
}

// The header's short Chinese words stand apart, each with room on both sides, and the chart's
// bars (Qt Charts) hold the histogram.
TEST_F(MonitorMenu, StatisticsHeaderCellsStandApartAndTheBarsHoldTheCounts)
{
    // Both exchanges end before the window is first opened, so it must show what the session
    // gathered earlier.
    readAnswered(withCrc("01 03 02 00 EA"));
    readAnswered(withCrc("01 03 02 00 EA"));
    choose("统计...");
    auto& table = test::child<QTreeWidget>(*window->statisticsWindow(), "stations");
    const QFontMetrics heads(table.header()->font());
    for (int column = 0; column < table.columnCount(); ++column) {
        const QString head = table.headerItem()->text(column);
        // The 16 pixels are the spare width for both sides together, on top of the text measured
        // in the header's own font.
        EXPECT_GE(table.columnWidth(column), heads.horizontalAdvance(head) + 16)
            << head.toStdString();
    }
    auto& chart = test::child<ReplyTimeChart>(*window->statisticsWindow(), "chart");
    const auto bars = chart.chart()->series();
    ASSERT_EQ(bars.size(), 1);
    // The cast is unchecked and relies on the chart's single series being a bar series.
    const QBarSet* set = static_cast<QBarSeries*>(bars[0])->barSets().at(0);
    double total = 0;
    for (qsizetype i = 0; i < set->count(); ++i) total += set->at(i);
    EXPECT_EQ(total, 2.0);
    // One bar for each histogram class, including those that are empty.
    EXPECT_EQ(set->count(), static_cast<qsizetype>(chart.counts().size()));
}

}  // namespace
}  // namespace ktm
