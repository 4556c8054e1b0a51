/*
 * Checks how a CSV commissioning plan is turned into register values per module, and how it is
 * refused. A parse gives either a plan or a list of errors, and the tests compare the full error
 * texts, so wording, order and row numbers are all fixed here. Rows are counted as in the file,
 * with the header as row 1. Valid cells are checked as the raw values a module takes, not as the
 * text in the plan.
 */
#include <gtest/gtest.h>

#include "commission/Plan.h"

namespace ktm {
namespace {

using R = RegisterId;

// Whole texts in their order, so that a comparison also catches an extra, missing or moved error.
std::vector<std::string> errorTexts(const Plan::Parsed& parsed)
{
    std::vector<std::string> texts;
    for (const auto& e : parsed.errors) texts.push_back(e.text());
    return texts;
}

TEST(Plan, TakesAnySubsetInAnyOrderInTheWriteCommandsUnits)
{
    // Covers CRLF line ends, a column order of its own, and a cell padded with blanks, which are
    // trimmed.
    const auto parsed = Plan::parse(
        "offset,baud,parity,led-mode,address,stop-bits,update-time\r\n"
        "-1.5,19200,even,2,10,2,300\r\n"
        ",,,, 11 ,,\r\n");
    // The streamed part runs only when the assertion fails, so front() is not called on the empty
    // error list of a good plan.
    ASSERT_TRUE(parsed.plan) << parsed.errors.front().text();
    const auto& rows = parsed.plan->rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].row, 2);
    // Text becomes register codes: -1.5 is -15 tenths, 0xFFF1 in 16 bits; 19200 baud is code 6;
    // even parity is 2; two stop bits are stored as 1. Address and update time go in as they are.
    const std::map<R, std::uint16_t> first{{R::Offset, 0xFFF1}, {R::Baud, 6},     {R::Parity, 2},
                                           {R::LedMode, 2},     {R::Address, 10}, {R::StopBits, 1},
                                           {R::UpdateTime, 300}};
    EXPECT_EQ(rows[0].settings, first);
    // Empty cells keep the module's value: only the address is planned.
    EXPECT_EQ(rows[1].settings, (std::map<R, std::uint16_t>{{R::Address, 11}}));
}

TEST(Plan, IsRefusedWholeWithEveryBadCellNamed)
{
    // Parsing goes on after an error, so one pass names the faults of all rows. Row 2 is bad for
    // its baud, yet its address 10 still counts as taken and row 4 is refused for repeating it.
    // That clash comes after the errors in row 4's own cells. A row with the wrong number of cells
    // gets one error and no cell checks.
    const auto parsed = Plan::parse(
        "address,baud,colour,offset,baud\n"
        "10,9601,red,-1.5,\n"
        "0,19200,,12.8,\n"
        "10,19200,,0.05,\n"
        "12,19200\n"
        "13,unsupported-0,,x,\n"
        "10.5,9600,,,\n");
    EXPECT_FALSE(parsed.plan);
    const auto texts = errorTexts(parsed);
    const std::vector<std::string> expected{
        "row 1, column colour: unknown column; the plan takes address, baud, parity, "
        "stop-bits, update-time, offset and led-mode",
        "row 1, column baud: the column is given twice",
        "row 2, column baud: baud takes one of 1200, 2400, 4800, 9600, 19200, 38400, 43000, "
        "56000, 57600, 115200, not '9601'",
        "row 3, column address: address takes 1 to 247, not '0'",
        "row 3, column offset: offset takes -12.8 to 12.7 °C in steps of 0.1, not '12.8'",
        "row 4, column offset: offset takes -12.8 to 12.7 °C in steps of 0.1, not '0.05'",
        "row 4, column address: address 10 is already the target of row 2",
        "row 5: 2 cells where the header has 5",
        "row 6, column baud: baud takes one of 1200, 2400, 4800, 9600, 19200, 38400, 43000, "
        "56000, 57600, 115200, not 'unsupported-0'",
        "row 6, column offset: offset takes -12.8 to 12.7 °C in steps of 0.1, not 'x'",
        "row 7, column address: address takes 1 to 247, not '10.5'",
    };
    EXPECT_EQ(texts, expected);
}

// A module commissioned at a rate the PC has no code for could not be reached again.
TEST(Plan, ARateThePcCannotRunIsRefused)
{
    // All three are rates the module knows, so the refusal is about the PC alone. Row 3 with 57600
    // raises no error.
    const auto parsed = Plan::parse("address,baud\n5,43000\n6,57600\n7,56000\n");
    EXPECT_FALSE(parsed.plan);
    const auto texts = errorTexts(parsed);
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "row 2, column baud: this PC cannot run 43000 baud: the module would be "
                         "out of its reach",
                         "row 4, column baud: this PC cannot run 56000 baud: the module would be "
                         "out of its reach"}));
}

TEST(Plan, OffsetTakesOneDecimalInEitherSign)
{
    // Rounding would commission another offset than the plan's: the row is refused.
    const auto parsed = Plan::parse("offset\n0.05\n-12.85\n12.75\n");
    EXPECT_FALSE(parsed.plan);
    const auto texts = errorTexts(parsed);
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "row 2, column offset: offset takes -12.8 to 12.7 °C in steps of 0.1, "
                         "not '0.05'",
                         "row 3, column offset: offset takes -12.8 to 12.7 °C in steps of 0.1, "
                         "not '-12.85'",
                         "row 4, column offset: offset takes -12.8 to 12.7 °C in steps of 0.1, "
                         "not '12.75'"}));
    // A trailing zero changes nothing in value and is accepted. -12.80 is the lower limit, -128
    // tenths, or 0xFF80 in 16 bits.
    const auto tenths = Plan::parse("offset\n-12.80\n1.50\n");
    ASSERT_TRUE(tenths.plan);
    EXPECT_EQ(tenths.plan->rows()[0].settings.at(R::Offset), 0xFF80);
    EXPECT_EQ(tenths.plan->rows()[1].settings.at(R::Offset), 15);
}

TEST(Plan, EmptyOrUnreadablePlansAreOneError)
{
    // A header with no rows under it is refused like an empty file, as it plans no module.
    for (const char* text : {"", "\n", "address\n"}) {
        const auto parsed = Plan::parse(text);
        EXPECT_FALSE(parsed.plan) << text;
        EXPECT_EQ(parsed.errors.size(), 1u) << text;
    }
    // Blank lines are no modules, but count as rows.
    const auto blanks = Plan::parse("address\n\n5\n\n");
    ASSERT_TRUE(blanks.plan);
    ASSERT_EQ(blanks.plan->rows().size(), 1u);
    // The header is row 1 and the blank line row 2, so the module is at row 3, where an editor
    // shows it.
    EXPECT_EQ(blanks.plan->rows()[0].row, 3);
    EXPECT_EQ(Plan::parse("address\n\"5\n").errors.front().text(),
              "not a CSV file: line 2: a quoted field is not closed");
    // An unreadable file comes back through the same error list as a bad cell, with the system's
    // own reason, so a caller needs one way to report both.
    const auto missing = Plan::load("/nonexistent/plan.csv");
    ASSERT_EQ(missing.errors.size(), 1u);
    EXPECT_EQ(missing.errors.front().text(),
              "cannot read /nonexistent/plan.csv: No such file or directory");
}

}  // namespace
}  // namespace ktm
