// What a click on each of the console's buttons does: the request, the code it leaves behind
// and the fields it prepares.
#include <gtest/gtest.h>

#include <string>

#include "console/CommandOutcome.h"
#include "console/CommandTable.h"
#include "protocol/FrameCodec.h"

namespace ktm {
namespace {

// The request's bytes before the CRC, as hex text; the CRC must close the frame.
std::string requestText(const CommandOutcome& out)
{
    // Two CRC bytes and at least one before them make three. Anything shorter, or no request,
    // gives an empty text that matches no row, and the subtraction below cannot wrap around.
    if (!out.request || out.request->size() < 3) return "";
    // CheckCRC gets the whole frame, CRC included. The check is non-fatal, so the caller still
    // compares the text when the CRC is wrong.
    EXPECT_TRUE(CheckCRC(*out.request, static_cast<std::int16_t>(out.request->size())));
    return GetHEXString(ByteView(*out.request).first(out.request->size() - 2));
}

int pendingCode(const CommandOutcome& out)
{
    // -99 stands for no code at all. It must differ from the real ones, and -1 is already taken by
    // the search.
    return out.pendingRequest ? codeOf(*out.pendingRequest) : -99;
}

// Clicks one button with the default guards. The defaults for source and list position fit
// commands that take neither a typed value nor a selection.
CommandOutcome run(std::string_view button, std::string_view address, std::string_view source = "",
                   int listPosition = -1)
{
    const CommandEntry* entry = CommandTable::find(button);
    // A fatal ASSERT cannot be used in a function that returns a value, so an unknown button is
    // recorded here and a default outcome returned, instead of dereferencing null.
    EXPECT_NE(entry, nullptr) << button;
    if (entry == nullptr) return {};
    return CommandOutcome::of(*entry, {address, source, listPosition, GuardSettings{}});
}

// A click and what it must yield. Some rows are about how typed text is read: the address " 007 "
// gives byte 07, the value " 2.5 " rounds to the even 2, and "+0.05", half a tenth, rounds to 0.
struct RequestRow {
    const char* button;
    const char* address;
    const char* source;
    int list;
    // Address, function, register and count or value, without the CRC, which requestText checks
    // and strips.
    const char* request;
    int pending;
};

void PrintTo(const RequestRow& r, std::ostream* os)
{
    *os << r.button;
}

class EveryButton : public ::testing::TestWithParam<RequestRow> {};

TEST_P(EveryButton, BuildsItsRequestTextAndPendingCode)
{
    const auto& row = GetParam();
    const CommandOutcome out = run(row.button, row.address, row.source, row.list);
    // Comes first so that an unexpected refusal is reported in its own words. The streamed text is
    // evaluated only on failure, that is, when there is a refusal to dereference.
    ASSERT_FALSE(out.refusal) << out.refusal->english();
    ASSERT_TRUE(out.request);
    EXPECT_EQ(requestText(out), row.request);
    EXPECT_EQ(pendingCode(out), row.pending);
}

// Guards: the defaults A55A (reset) and 5AA5 (restart).
INSTANTIATE_TEST_SUITE_P(
    Commands, EveryButton,
    ::testing::Values(RequestRow{"Command8", "1", "", -1, "01 03 00 00 00 01", 2},
                      RequestRow{"Command20", "12", "", -1, "0C 03 00 01 00 01", 9},
                      RequestRow{"Command12", "1", "", -1, "01 03 00 02 00 01", 32},
                      RequestRow{"Command7", "1", "", -1, "01 03 00 03 00 01", 10},
                      RequestRow{"Command2", "1", "", -1, "01 03 00 04 00 01", 31},
                      RequestRow{"Command15", "1", "", -1, "01 03 00 06 00 01", 33},
                      RequestRow{"Command11", "1", "", -1, "01 03 00 07 00 01", 34},
                      RequestRow{"Command65", "1", "", -1, "01 03 00 08 00 01", 50},
                      RequestRow{"Command55", "1", "", -1, "01 03 00 09 00 01", 51},
                      RequestRow{"Command30", "1", "", -1, "01 03 00 0E 00 01", 35},
                      RequestRow{"Command26", "1", "", -1, "01 03 00 0F 00 01", 37},
                      RequestRow{"Command28", "1", "", -1, "01 03 00 10 00 01", 36},
                      RequestRow{"Command9", "1", "", -1, "01 03 00 11 00 01", 52},
                      RequestRow{"Command29", "255", "", -1, "FF 03 00 21 00 01", 8},
                      RequestRow{"Command13", "1", "", -1, "01 06 00 06 00 01", 0},
                      RequestRow{"Command14", "1", "", -1, "01 06 00 06 00 00", 0},
                      RequestRow{"Command32", "1", "", -1, "01 06 00 0E 00 01", 0},
                      RequestRow{"Command31", "1", "", -1, "01 06 00 0E 00 00", 0},
                      RequestRow{"Command6", "1", "", 5, "01 06 00 03 00 05", 0},
                      RequestRow{"Command10", "1", "", 2, "01 06 00 07 00 02", 0},
                      RequestRow{"Command64", "1", "", 1, "01 06 00 08 00 01", 0},
                      RequestRow{"Command60", "1", "", 0, "01 06 00 09 00 00", 0},
                      RequestRow{"Command25", "1", "", 1, "01 06 00 10 00 01", 0},
                      RequestRow{"Command17", "1", "", 3, "01 06 00 11 00 03", 0},
                      RequestRow{"Command21", "1", "247", -1, "01 06 00 01 00 F7", 0},
                      RequestRow{"Command21", "0", " 2.5 ", -1, "00 06 00 01 00 02", 0},
                      RequestRow{"Command16", "1", "300", -1, "01 06 00 02 01 2C", 0},
                      RequestRow{"Command16", "1", "65535", -1, "01 06 00 02 FF FF", 0},
                      RequestRow{"Command3", "1", "-1.5", -1, "01 06 00 04 FF F1", 0},
                      RequestRow{"Command3", "1", "12.7", -1, "01 06 00 04 00 7F", 0},
                      RequestRow{"Command3", "1", "-12.8", -1, "01 06 00 04 FF 80", 0},
                      RequestRow{"Command3", "1", "+0.05", -1, "01 06 00 04 00 00", 0},
                      RequestRow{"Command27", "1", "0", -1, "01 06 00 0F 00 00", 0},
                      RequestRow{"Command38", "1", "", -1, "01 06 00 25 5A A5", 0},
                      RequestRow{"Command61", "0", "", -1, "00 06 01 09 A5 5A", 7},
                      RequestRow{"Command8", "0", "", -1, "00 03 00 00 00 01", 2},
                      RequestRow{"Command8", " 007 ", "", -1, "07 03 00 00 00 01", 2}),
    [](const auto& info) {
        return std::string(info.param.button) + "_" + std::to_string(info.index);
    });

TEST(CommandOutcome, GuardsComeFromSettings)
{
    // run() passes the default guards, so the outcomes are built directly here. The two values
    // differ from each other and have unequal bytes, so swapped guards or a swapped byte order
    // would show: 0x1234 must go out as 12 34.
    GuardSettings guards;
    guards.resetGuard = 0x1234;
    guards.restartGuard = 0xBEEF;
    const auto reset = CommandOutcome::of(*CommandTable::find("Command61"), {"1", "", -1, guards});
    const auto restart =
        CommandOutcome::of(*CommandTable::find("Command38"), {"1", "", -1, guards});
    EXPECT_EQ(requestText(reset), "01 06 01 09 12 34");
    EXPECT_EQ(requestText(restart), "01 06 00 25 BE EF");
}

TEST(CommandOutcome, ReadsPrepareTheirFieldByKind)
{
    // What a read puts into its field depends on the field's kind: a single blank for text,
    // position -1 for a list, a default FillColour for LEDEN. The old value thus gives way before
    // a reply arrives, and a failed read cannot pass it off as new.
    EXPECT_EQ(run("Command8", "1").fieldUpdates,
              (std::vector<FieldUpdate>{{Field::CH1, std::string(" ")}}));
    EXPECT_EQ(run("Command7", "1").fieldUpdates,
              (std::vector<FieldUpdate>{{Field::bt, ListPosition{-1}}}));
    EXPECT_EQ(run("Command15", "1").fieldUpdates,
              (std::vector<FieldUpdate>{{Field::LEDEN, FillColour{}}}));
    EXPECT_TRUE(run("Command13", "1").fieldUpdates.empty());
}

TEST(CommandOutcome, LocalResetOnlyPutsZeroIntoTheOffset)
{
    // This address would get a read refused; a command that sends nothing must not look at it.
    const auto out = run("Command24", "not an address");
    EXPECT_FALSE(out.request);
    EXPECT_FALSE(out.refusal);
    EXPECT_FALSE(out.pendingRequest);
    EXPECT_EQ(out.fieldUpdates, (std::vector<FieldUpdate>{{Field::just1, std::string("0")}}));
}

using RR = RefusalReason;

// A click with one bad input. Several rows lie right beside accepted values: Command16 takes 65535
// but not 65536, Command3 takes 12.7 and -12.8 but not 12.8, and Command17 takes position 3 but
// not 4.
struct RefusalRow {
    // Becomes the test's name as it stands, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    const char* button;
    const char* address;
    const char* source;
    int list;
    RefusalReason reason;
};

void PrintTo(const RefusalRow& r, std::ostream* os)
{
    *os << r.name;
}

class Refusals : public ::testing::TestWithParam<RefusalRow> {};

// The words and ranges of each refusal are the request builder's (tests/protocol); here the
// click that is refused sets no code and touches no field.
TEST_P(Refusals, SendNothingChangeNothingAndSayWhy)
{
    const auto& row = GetParam();
    const CommandOutcome out = run(row.button, row.address, row.source, row.list);
    ASSERT_TRUE(out.refusal);
    EXPECT_EQ(out.refusal->reason, row.reason) << out.refusal->english();
    EXPECT_FALSE(out.request);
    EXPECT_FALSE(out.pendingRequest);
    // Blanking a field without sending would lose the shown value with no reply to replace it.
    EXPECT_TRUE(out.fieldUpdates.empty());
}

// An address must be a whole number, while a typed value may have a fraction. A word in place of a
// number is BadStationAddress for an address and ValueOutOfRange for a value.
INSTANTIATE_TEST_SUITE_P(
    BadInput, Refusals,
    ::testing::Values(
        RefusalRow{"ListWithoutSelection", "Command6", "1", "", -1, RR::NoSelection},
        RefusalRow{"ReadAtAddressWord", "Command8", "abc", "", -1, RR::BadStationAddress},
        RefusalRow{"FixedWriteAtNegativeAddress", "Command13", "-1", "", -1, RR::BadStationAddress},
        RefusalRow{"GuardedWriteAtFractionAddress", "Command61", "1.5", "", -1,
                   RR::BadStationAddress},
        RefusalRow{"ListPositionPastTheList", "Command17", "1", "", 4, RR::ValueOutOfRange},
        RefusalRow{"ModuleAddressZero", "Command21", "1", "0", -1, RR::ValueOutOfRange},
        RefusalRow{"UpdateTimeTooLarge", "Command16", "1", "65536", -1, RR::ValueOutOfRange},
        RefusalRow{"IntervalWord", "Command27", "1", "ten", -1, RR::ValueOutOfRange},
        RefusalRow{"OffsetTooHigh", "Command3", "1", "12.8", -1, RR::ValueOutOfRange}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ktm
