// The console's Chinese words for refusals and Modbus exceptions, exactly as it shows them.
#include <gtest/gtest.h>

#include "console/CommandOutcome.h"
#include "console/CommandTable.h"
#include "console/ConsoleWording.h"

namespace ktm {
namespace {

// Sends refused inputs down the path a click takes and checks the words that come out. Each row
// names a button and its inputs, CommandOutcome::of turns them into a refusal, and ConsoleWording
// turns that into a message text and icon. Two plain tests call the wording directly, for a list
// range and for Modbus exception codes.
struct WordingRow {
    const char* name;
    const char* button;
    const char* address;
    const char* source;
    int list;
    const char* text;
    MessageIcon icon;
};

void PrintTo(const WordingRow& r, std::ostream* os)
{
    *os << r.name;
}

class RefusalWording : public ::testing::TestWithParam<WordingRow> {};

TEST_P(RefusalWording, IsTheConsolesMessage)
{
    const WordingRow& row = GetParam();
    // The lookup result is dereferenced at once, so a row must name a button that CommandTable
    // knows.
    const CommandOutcome out = CommandOutcome::of(*CommandTable::find(row.button),
                                                  {row.address, row.source, row.list, {}});
    // Asserted because the next check dereferences the optional; an input accepted by mistake ends
    // the test here.
    ASSERT_TRUE(out.refusal);
    EXPECT_EQ(ConsoleWording::refusal(*out.refusal), (ConsoleWording::Message{row.text, row.icon}));
}

constexpr auto kInfo = MessageIcon::Information;

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusalWording,
    ::testing::Values(
        WordingRow{"NoSelection", "Command6", "1", "", -1, "请先选择\r\n", MessageIcon::None},
        WordingRow{"StationAddress", "Command8", "256", "", -1,
                   "地址必须是 0 到 255 之间的整数（0 为广播地址）。", kInfo},
        WordingRow{"ModuleAddress", "Command21", "1", "0", -1,
                   "站地址设置必须是 1 到 247 之间的整数。", kInfo},
        WordingRow{"UpdateTime", "Command16", "1", "65536", -1,
                   "温度更新时间必须是 0 到 65535 之间的秒数。", kInfo},
        WordingRow{"Interval", "Command27", "1", "ten", -1,
                   "自动发送时间间隔必须是 0 到 65535 之间的秒数（为0时关闭自动发送功能）。",
                   kInfo},
        WordingRow{"Offset", "Command3", "1", "12.8", -1, "偏移值必须是 -12.8 到 12.7 之间的数。",
                   kInfo}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConsoleWording, ARefusedListPositionIsWordedAsARange)
{
    // Built by hand with the bounds 0 and 3.
    const Refusal past{RefusalReason::ValueOutOfRange, RegisterId::Sensor, 0, 3};
    EXPECT_EQ(ConsoleWording::refusal(past).text, "数值必须是 0 到 3 之间的数。");
}

TEST(ConsoleWording, NamesModbusExceptions)
{
    EXPECT_EQ(ConsoleWording::exception(0x01), "非法功能");
    EXPECT_EQ(ConsoleWording::exception(0x02), "非法数据地址");
    EXPECT_EQ(ConsoleWording::exception(0x04), "从站设备故障");
    EXPECT_EQ(ConsoleWording::exception(0x7F), "未知异常");
}

}  // namespace
}  // namespace ktm
