// The window's words for each diagnosed port failure: the same facts as the command line's.
#include <gtest/gtest.h>

#include "console/PortAdvice.h"

namespace ktm {
namespace {

using K = PortDiagnosis::Kind;

struct AdviceCase {
    // Becomes the end of the test's name, so it must be unique among the cases and hold only
    // letters, digits or underscores.
    const char* name;
    // The cases fill this by position, so they depend on the order of the members of
    // PortDiagnosis.
    PortDiagnosis d;
    const char* text;  // empty: nothing is said
};

// One test runs for each case in the list below, so a new kind of failure needs just another entry
// there.
class Advice : public ::testing::TestWithParam<AdviceCase> {};

TEST_P(Advice, SaysTheFactsInTheWindowsWords)
{
    const AdviceCase& c = GetParam();
    // The port is named as the operator sees it, with the path in brackets: "COM3 (/dev/ttyUSB0)".
    const auto text = PortAdvice::forDiagnosis(c.d, "COM3 (" + c.d.path + ")");
    // Missing advice counts as empty text, which lets a case with empty text expect that nothing
    // is said. The comparison is by content and exact, so a change of wording or punctuation must
    // be made here too.
    EXPECT_EQ(text.value_or(""), c.text);
}

// Some kinds appear twice because their details change the words. For a denied permission, the
// flag set to true gives the advice to join the group; false gives the text that no group can open
// the port, with its mode 0600 and group root. For a refused line setting, the pair is the value
// asked for and the value answered: parity 3 and 2 are worded as Even and Odd, while the rates
// 19200 and 9600 appear as numbers. The last case has no failure and so no text.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Advice,
    ::testing::Values(
        AdviceCase{"Group",
                   {K::PermissionDenied, "/dev/ttyUSB0", "uucp", {}, "", "", "", true, {}},
                   "没有权限打开串口 COM3 (/dev/ttyUSB0)。请将当前用户加入 uucp 组（sudo usermod "
                   "-aG uucp $USER），然后重新登录。"},
        AdviceCase{"NoGroup",
                   {K::PermissionDenied, "/dev/ttyS0", "root", {}, "", "", "0600", false, {}},
                   "没有权限打开串口 COM3 (/dev/ttyS0)：任何组都无法打开它（权限 0600，组 "
                   "root）。请由管理员通过 udev 规则为它指定一个组（例如 dialout）。"},
        AdviceCase{"Holder",
                   {K::Held, "/dev/ttyUSB0", "", {"minicom", 4321}, "", "", "", true, {}},
                   "串口 COM3 (/dev/ttyUSB0) 正被其他程序占用（minicom，进程号 "
                   "4321）。请先关闭使用该串口的程序，然后重试。"},
        AdviceCase{
            "Prober",
            {K::HeldByProber, "/dev/ttyACM0", "", {"ModemManager", 812}, "", "", "", true, {}},
            "串口 COM3 (/dev/ttyACM0) 正被 ModemManager（进程号 "
            "812）占用：它会探测刚插入的串口设备。请稍等几秒后重试，或停止该服务（sudo "
            "systemctl stop ModemManager）。"},
        AdviceCase{"Vanished",
                   {K::Vanished, "/dev/ttyUSB0", "", {}, "", "", "", true, {}},
                   "串口 COM3 (/dev/ttyUSB0) "
                   "已断开（设备被拔出？）。重新接上设备后，下一条命令会自动重新打开串口。"},
        AdviceCase{"Refused",
                   {K::Refused, "tcp://10.0.0.7:4001", "", {}, "10.0.0.7:4001", "", "", true, {}},
                   "串口 COM3 (tcp://10.0.0.7:4001) 无法连接：网络串口服务器 10.0.0.7:4001 "
                   "拒绝连接。请检查地址和端口，并确认服务器正在运行。"},
        AdviceCase{"TimedOut",
                   {K::TimedOut, "rfc2217://box:2217", "", {}, "box:2217", "", "", true, {}},
                   "串口 COM3 (rfc2217://box:2217) 无法连接：网络串口服务器 box:2217 "
                   "无应答（连接超时）。请检查地址、端口和网络。"},
        AdviceCase{"LineRefused",
                   {K::LineRefused,
                    "rfc2217://box:2217",
                    "",
                    {},
                    "box:2217",
                    "",
                    "",
                    true,
                    {LineRefusal::Setting::Parity, 3, 2}},
                   "串口 COM3 (rfc2217://box:2217) 无法打开：网络串口服务器 box:2217 不接受校验位 "
                   "Even，它应答的是 Odd。请按服务器串口的设置选择校验位，或在服务器上修改该串口"
                   "的设置。"},
        AdviceCase{"RateRefused",
                   {K::LineRefused,
                    "rfc2217://box:2217",
                    "",
                    {},
                    "box:2217",
                    "",
                    "",
                    true,
                    {LineRefusal::Setting::Rate, 19200, 9600}},
                   "串口 COM3 (rfc2217://box:2217) 无法打开：网络串口服务器 box:2217 不接受波特率 "
                   "19200，它应答的是 9600。请按服务器串口的设置选择波特率，或在服务器上修改该串口"
                   "的设置。"},
        AdviceCase{"Nothing", {K::None, "/dev/ttyUSB9", "", {}, "", "", "", true, {}}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ktm
