/*
 * Checks the CSV report of a commissioning run as a file that must survive being cut off, resumed
 * and fought over. Rows are appended through a report that create or resume hands out, and read
 * turns the file back into records, passed rows and passed IDs. The report holds its file for as
 * long as it lives, so the tests close it by scope before opening the path again. Expected rows
 * come from two helpers, so the written and the read values share one source.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "TempDir.h"
#include "commission/CsvReader.h"
#include "commission/ReportFile.h"
#include "commission/SettingText.h"
#include "link/CsvWriter.h"

namespace ktm {
namespace {

using R = RegisterId;
using State = StepResult::State;

// The offset 0xFFF1 is -1.5 in the file, and reading must bring back the same 16 bits.
CommissionRecord passedRecord(int row, std::uint16_t id)
{
    CommissionRecord r;
    r.time = "2026-12-31T10:00:00+00:00";
    r.planRow = row;
    r.randomId = id;
    r.foundAt = "9600 8N1 address 1";
    for (auto& s : r.steps) s.state = State::Passed;
    r.before = {{R::Address, 1}, {R::Baud, 5}, {R::Offset, 0}};
    r.after = {{R::Address, 10}, {R::Baud, 6}, {R::Offset, 0xFFF1}};
    return r;
}

// The reason holds a comma and quotes, so it survives only if the field is quoted in the CSV.
// Clearing ReadBack returns it to not reached, and with no read-back there are no after values.
CommissionRecord failedRecord(int row, std::uint16_t id)
{
    CommissionRecord r = passedRecord(row, id);
    r.step(CommissionStep::Reopen) = {State::Failed, FailureKind::NoAnswer,
                                      "no answer at 19200 8N1, \"address\" 10"};
    r.step(CommissionStep::ReadBack) = {};
    r.after.clear();
    return r;
}

TEST(ReportFile, RowsReadBackAsWritten)
{
    TempDir dir;
    const std::string path = dir.file("report.csv");
    {
        // A report is handed out only on success; otherwise the error text says why, and the
        // assertion prints it.
        auto opened = ReportFile::create(path);
        ASSERT_TRUE(opened.report) << opened.error;
        ASSERT_FALSE(opened.report->append(passedRecord(2, 0x1111)));
        ASSERT_FALSE(opened.report->append(failedRecord(3, 0x2222)));
    }
    const std::string text = TempDir::read(path);
    EXPECT_TRUE(
        text.starts_with("time,plan-row,random-id,result,find,identify,duplicate-check,"
                         "write,restart,reopen,read-back,found-at,before-address,"
                         "before-baud,"));
    // Settings are written in the plan's units: baud code 6 as 19200 and 0xFFF1 as -1.5.
    EXPECT_NE(text.find(",19200,"), std::string::npos);
    EXPECT_NE(text.find(",-1.5,"), std::string::npos);

    const auto contents = ReportFile::read(path);
    ASSERT_FALSE(contents.error) << *contents.error;
    ASSERT_EQ(contents.records.size(), 2u);
    // Only the passed record counts here, so row 3 is missing from the set. The ID map leads from
    // a random ID to the plan row that passed with it.
    EXPECT_EQ(contents.passedRows, std::set<int>{2});
    EXPECT_EQ(contents.passedIds, (std::map<std::uint16_t, int>{{0x1111, 2}}));
    const CommissionRecord& failed = contents.records[1];
    EXPECT_EQ(failed.step(CommissionStep::Reopen).state, State::Failed);
    EXPECT_EQ(failed.step(CommissionStep::Reopen).reason, "no answer at 19200 8N1, \"address\" 10");
    EXPECT_EQ(failed.step(CommissionStep::ReadBack).state, State::NotReached);
    // The way back from text to registers: the map equals the raw values that went in.
    EXPECT_EQ(contents.records[0].after, passedRecord(2, 0x1111).after);
}

TEST(ReportFile, AnIntentGoesInBeforeTheWritesAndReadsBackApart)
{
    TempDir dir;
    const std::string path = dir.file("report.csv");
    // Made from a passed record by undoing the steps from Write on, which leaves Find, Identify
    // and DuplicateCheck passed. The planned values tell what was about to be written.
    CommissionRecord intent = passedRecord(2, 0x1111);
    for (const auto s : {CommissionStep::Write, CommissionStep::Restart, CommissionStep::Reopen,
                         CommissionStep::ReadBack}) {
        intent.step(s) = {};
    }
    intent.after.clear();
    intent.writing = true;
    intent.planned = {{R::Address, 10}, {R::Baud, 6}, {R::Offset, 0xFFF1}};
    {
        auto opened = ReportFile::create(path);
        ASSERT_TRUE(opened.report) << opened.error;
        ASSERT_FALSE(opened.report->append(intent));
    }
    const auto csv = CsvReader::parse(TempDir::read(path));
    ASSERT_EQ(csv.records.size(), 2u);
    const auto& header = csv.records[0].fields;
    const auto& row = csv.records[1].fields;
    EXPECT_EQ(header.back(), "planned-led-mode");
    // Index 3 is the result column, after time, plan row and random ID. It holds a word of its own
    // for an intent, neither passed nor failed.
    EXPECT_EQ(row[3], "writing");
    EXPECT_EQ(row[std::find(header.begin(), header.end(), "planned-address") - header.begin()],
              "10");

    const auto cut = ReportFile::read(path);
    ASSERT_FALSE(cut.error) << *cut.error;
    // An intent with no result after it appears in rows but not in records, so counting records
    // does not take it for a finished module. It is unsettled, and its plan row is not among the
    // passed ones.
    EXPECT_TRUE(cut.records.empty());
    ASSERT_EQ(cut.rows.size(), 1u);
    EXPECT_TRUE(cut.rows[0].writing);
    EXPECT_EQ(cut.rows[0].planned, intent.planned);
    EXPECT_TRUE(cut.rows[0].unsettled());
    EXPECT_TRUE(cut.passedRows.empty());
}

// A report of the version before the planned columns: resumed, it gets them, its rows kept.
TEST(ReportFile, AReportOfTheFirstFormatIsResumedWithThePlannedColumns)
{
    TempDir dir;
    const std::string path = dir.file("report.csv");
    auto header = ReportFile::header();
    // The planned columns are the last ones, one per setting, so cutting that many off the end
    // gives the older header. The row is cut to the same length.
    header.resize(header.size() - SettingText::kSettings.size());
    auto old = ReportFile::fields(passedRecord(2, 0x1111));
    old.resize(header.size());
    TempDir::write(path, CsvWriter::record(header) + CsvWriter::record(old));
    // Reading alone copes with the shorter header; the columns are added on resume.
    EXPECT_EQ(ReportFile::read(path).passedRows, std::set<int>{2});
    {
        auto opened = ReportFile::resume(path);
        ASSERT_TRUE(opened.report) << opened.error;
        EXPECT_EQ(opened.contents.passedRows, std::set<int>{2});
        ASSERT_FALSE(opened.report->append(failedRecord(3, 0x2222)));
    }
    const auto csv = CsvReader::parse(TempDir::read(path));
    ASSERT_FALSE(csv.error);
    ASSERT_EQ(csv.records.size(), 3u);
    EXPECT_EQ(csv.records[0].fields, ReportFile::header());
    // The header, the old row and the appended one must all have the new width. A row left short
    // would no longer match the header above it.
    for (const auto& record : csv.records)
        EXPECT_EQ(record.fields.size(), ReportFile::header().size());
    const auto both = ReportFile::read(path);
    ASSERT_FALSE(both.error) << *both.error;
    // The appended row failed, so the passed set stays at row 2 while the records grow to two.
    EXPECT_EQ(both.passedRows, std::set<int>{2});
    EXPECT_EQ(both.records.size(), 2u);
    EXPECT_EQ(both.records[0].after, passedRecord(2, 0x1111).after);
}

TEST(ReportFile, AReportInARunsHandsIsRefusedToAnother)
{
    TempDir dir;
    const std::string path = dir.file("report.csv");
    {
        auto first = ReportFile::create(path);
        ASSERT_TRUE(first.report) << first.error;
        // Both reports live in one process, and the second is still refused. A POSIX fcntl lock
        // would not do that, since it belongs to the process as a whole.
        const auto second = ReportFile::resume(path);
        EXPECT_FALSE(second.report);
        EXPECT_TRUE(second.inUse);
        EXPECT_EQ(second.error,
                  "the report " + path + " is in use by another run; try again when it has ended");
        // The refused attempt has not harmed the first report, which still appends.
        ASSERT_FALSE(first.report->append(passedRecord(2, 0x1111)));
    }
    // Works now because the first report went with its scope. The line after the assertion shows
    // that a resumed report holds the file just as a created one does.
    auto again = ReportFile::resume(path);
    ASSERT_TRUE(again.report) << again.error;
    EXPECT_TRUE(ReportFile::resume(path).inUse);
    EXPECT_EQ(again.contents.passedRows, std::set<int>{2});
}

TEST(ReportFile, NoReportIsOverwritten)
{
    TempDir dir;
    const std::string path = dir.file("report.csv");
    // Any existing file blocks create, whether it is a report or not, and its content must stay as
    // it was.
    TempDir::write(path, "something\n");
    const auto opened = ReportFile::create(path);
    EXPECT_FALSE(opened.report);
    EXPECT_EQ(opened.error,
              "the report " + path + " already exists; resume it or choose another name");
    EXPECT_EQ(TempDir::read(path), "something\n");
    // Neither is a file that is no report resumed.
    EXPECT_EQ(ReportFile::resume(path).error, "the report " + path + " has no report header");
}

TEST(ReportFile, ResumeDropsARowCutOffAndAppendsWholeOnes)
{
    TempDir dir;
    const std::string path = dir.file("report.csv");
    {
        auto opened = ReportFile::create(path);
        ASSERT_TRUE(opened.report);
        ASSERT_FALSE(opened.report->append(passedRecord(2, 0x1111)));
    }
    // What a writer killed halfway through a row leaves.
    std::ofstream(path, std::ios::app) << "2026-12-31T10:01:00+00:00,3,87";
    // The cut row has 3 fields and no line end. Reading skips it without an error and keeps the
    // whole row before it.
    EXPECT_EQ(ReportFile::read(path).records.size(), 1u);
    {
        auto opened = ReportFile::resume(path);
        ASSERT_TRUE(opened.report) << opened.error;
        // Had resume left the cut row in place, the new one would run on from it, as
        // 3,872026-12-31T10:00:00, and both would be lost.
        ASSERT_FALSE(opened.report->append(passedRecord(3, 0x2222)));
    }
    const auto csv = CsvReader::parse(TempDir::read(path));
    ASSERT_FALSE(csv.error);
    ASSERT_EQ(csv.records.size(), 3u);
    for (const auto& record : csv.records)
        EXPECT_EQ(record.fields.size(), ReportFile::header().size());
    // Row 3 counts as passed through the new record alone; the cut row for it left no trace.
    EXPECT_EQ(ReportFile::read(path).passedRows, (std::set<int>{2, 3}));
}

TEST(ReportFile, AnEmptyReportIsOneOfNothingDone)
{
    TempDir dir;
    const std::string path = dir.file("report.csv");
    // A file of no bytes is what a run stopped before writing its header would leave. It reads as
    // a report without records, unlike a file with other content and no header, which is an error.
    TempDir::write(path, "");
    const auto contents = ReportFile::read(path);
    EXPECT_FALSE(contents.error);
    EXPECT_TRUE(contents.records.empty());
    {
        auto opened = ReportFile::resume(path);
        ASSERT_TRUE(opened.report) << opened.error;
        ASSERT_FALSE(opened.report->append(passedRecord(2, 0x1111)));
    }
    // The row can be read back by its columns, so the header was put in ahead of it when the empty
    // file was resumed.
    EXPECT_EQ(ReportFile::read(path).passedRows, std::set<int>{2});
}

}  // namespace
}  // namespace ktm
