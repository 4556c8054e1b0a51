// The console's buttons: what each reads or writes, and the codes its reads leave behind.
#include <gtest/gtest.h>

#include <set>
#include <string_view>

#include "console/CommandTable.h"

namespace ktm {
namespace {

TEST(CommandTable, EveryButtonOnceAndEveryRegisterReadableWhereTheMapSays)
{
    std::set<std::string_view> names;
    // insert() reports false for a name already present, so a duplicate button fails here.
    for (const CommandEntry& c : CommandTable::all()) EXPECT_TRUE(names.insert(c.button).second);
    EXPECT_EQ(names.size(), 31u);
    for (const RegisterInfo& r : RegisterMap::all()) {
        const CommandEntry* reader = CommandTable::readerOf(r.id);
        // Checked both ways: a readable register needs a reader, and an unreadable one must have
        // none.
        EXPECT_EQ(reader != nullptr, r.readable()) << r.name;
        if (reader == nullptr) continue;
        ASSERT_TRUE(reader->pendingRequest) << r.name;
        // Looking the code up again must lead back to the same entry, so two reads cannot share a
        // code.
        EXPECT_EQ(CommandTable::readerOf(codeOf(*reader->pendingRequest)), reader) << r.name;
    }
    // Codes that exist without being reads, such as 7 for the reset, must find no reader, and
    // neither must the unknown 99.
    for (const int notARead : {-1, 0, 7, 99}) EXPECT_EQ(CommandTable::readerOf(notARead), nullptr);
}

TEST(CommandTable, APendingCodeSaysWhatItsReplyIsDecodedAs)
{
    using E = ReplyExpectation;
    EXPECT_EQ(CommandTable::expectationOf(2), E::reading(RegisterId::Temperature));
    EXPECT_EQ(CommandTable::expectationOf(37), E::reading(RegisterId::AutoInterval));
    EXPECT_EQ(CommandTable::expectationOf(52), E::reading(RegisterId::Sensor));
    EXPECT_EQ(CommandTable::expectationOf(7), E::reset());
    EXPECT_EQ(CommandTable::expectationOf(0), E{});
    EXPECT_EQ(CommandTable::expectationOf(99), E{});
    // Having no expectation at all differs from the empty E{} that 0 and 99 give.
    EXPECT_EQ(CommandTable::expectationOf(-1), std::nullopt) << "the search takes the replies";
}

// A list write sends a position of its list: the register's entries are the field's entries.
TEST(CommandTable, ListRegistersHaveAsManyEntriesAsTheirLists)
{
    for (const CommandEntry& c : CommandTable::all()) {
        if (InfoOf(c.field).kind != FieldKind::List) continue;
        ASSERT_TRUE(c.sends) << c.button;
        const RegisterInfo& info = RegisterMap::info(c.sends->reg);
        EXPECT_EQ(info.kind, ValueKind::ListPosition) << c.button;
        EXPECT_EQ(static_cast<int>(info.entries.size()), InfoOf(c.field).listEntries) << c.button;
        // Positions count from zero, so max is the last of them: a list of four entries has a max
        // of 3.
        EXPECT_EQ(info.max + 1, InfoOf(c.field).listEntries) << c.button;
    }
}

}  // namespace
}  // namespace ktm
