/*
 * Checks the CSV reader and writer on texts held in memory. A table of named cases feeds one
 * parameterized test, which demands a parse without error and the exact cells. The plain tests
 * cover what the table leaves out: the wording of errors, the line and end kept with a record, and
 * a record written and then parsed back.
 */
#include <gtest/gtest.h>

#include "commission/CsvReader.h"
#include "link/CsvWriter.h"

namespace ktm {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Drops the line and the terminated flag of each record, so that a case can be compared with plain
// nested lists.
Rows fieldsOf(const CsvReader::Result& result)
{
    Rows out;
    for (const auto& r : result.records) out.push_back(r.fields);
    return out;
}

struct CsvCase {
    // Becomes the end of the test's name, so it has to be unique in the table and hold only
    // letters, digits or underscores.
    const char* name;
    std::string text;
    Rows rows;
};

class CsvReads : public testing::TestWithParam<CsvCase> {};

TEST_P(CsvReads, AsRfc4180Has)
{
    const auto result = CsvReader::parse(GetParam().text);
    ASSERT_FALSE(result.error) << *result.error;
    EXPECT_EQ(fieldsOf(result), GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(
    Records, CsvReads,
    testing::Values(CsvCase{"Lf", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
                    CsvCase{"CrLf", "a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}},
                    CsvCase{"NoLastLineEnd", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
                    CsvCase{"EmptyCells", ",\n,x,\n", {{"", ""}, {"", "x", ""}}},
                    CsvCase{"QuotedComma", "\"a,b\",c\n", {{"a,b", "c"}}},
                    CsvCase{"DoubledQuote", "\"say \"\"hi\"\"\"\n", {{"say \"hi\""}}},
                    CsvCase{"QuotedLineBreaks", "\"1\r\n2\n3\",x\n", {{"1\r\n2\n3", "x"}}},
                    CsvCase{"EmptyQuoted", "\"\",\"\"\n", {{"", ""}}},
                    CsvCase{"ByteOrderMark",
                            "\xEF\xBB\xBF"
                            "address\n",
                            {{"address"}}},
                    CsvCase{"LoneCarriageReturnIsData", "a\rb\n", {{"a\rb"}}},
                    CsvCase{"BlankLine", "a\n\nb\n", {{"a"}, {""}, {"b"}}},
                    CsvCase{"TrailingComma", "a,", {{"a", ""}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CsvReader, FaultsNameTheirLine)
{
    const auto open = CsvReader::parse("a\nb\n\"never\nclosed\n");
    ASSERT_TRUE(open.error);
    EXPECT_EQ(*open.error, "line 3: a quoted field is not closed");
    EXPECT_EQ(open.records.size(), 2u);

    const auto stray = CsvReader::parse("a,b\n1,2\"3\n");
    ASSERT_TRUE(stray.error);
    EXPECT_EQ(*stray.error, "line 2: a quote inside an unquoted field");

    const auto after = CsvReader::parse("\"a\"b\n");
    ASSERT_TRUE(after.error);
    EXPECT_EQ(*after.error, "line 1: text after a closing quote");
}

TEST(CsvReader, RecordsKnowTheirLineAndWhetherTheyEnded)
{
    const auto result = CsvReader::parse("a\n\"x\ny\"\nlast");
    ASSERT_EQ(result.records.size(), 3u);
    EXPECT_EQ(result.records[1].line, 2);
    EXPECT_EQ(result.records[2].line, 4);
    EXPECT_TRUE(result.records[1].terminated);
    EXPECT_FALSE(result.records[2].terminated);
}

TEST(CsvWriter, QuotesWhatNeedsItAndReadsBack)
{
    // The last field is empty: it is written as nothing after the final comma and has to come back
    // as a fifth cell.
    const std::vector<std::string> fields{"plain", "a,b", "say \"hi\"", "two\nlines", ""};
    const std::string text = CsvWriter::record(fields);
    EXPECT_EQ(text, "plain,\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",\r\n");
    const auto back = CsvReader::parse(text);
    ASSERT_EQ(back.records.size(), 1u);
    EXPECT_EQ(back.records[0].fields, fields);
}

}  // namespace
}  // namespace ktm
