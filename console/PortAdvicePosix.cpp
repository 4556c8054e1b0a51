/*
 * Turns a PortDiagnosis into the Chinese sentence the operator reads, with the remedy in it.
 * forDiagnosis chooses by the kind of failure and leaves the longer wordings to the helpers above
 * it; forSendFailure puts its own prefix before that same advice. Nothing is kept between calls,
 * so a text depends only on the diagnosis and the name passed in.
 */
#include "console/PortAdvice.h"

namespace ktm {

namespace {

// Serial devices belong to the dialout group on Debian and its relatives; membership takes
// effect at the next login.
std::string joinGroup(const std::string& device, const std::string& group)
{
    // An empty group still has to yield a usable command, so dialout stands in for it.
    const std::string g = group.empty() ? "dialout" : group;
    return "没有权限打开串口 " + device + "。请将当前用户加入 " + g + " 组（sudo usermod -aG " + g +
           " $USER），然后重新登录。";
}

std::string heldBy(const std::string& device, const PortDiagnosis::Holder& holder)
{
    // A pid of 0 means no holder is known: the bracketed program and number are then left out and
    // the sentence still reads whole.
    const std::string who =
        holder.pid == 0 ? ""
                        : "（" + holder.program + "，进程号 " + std::to_string(holder.pid) + "）";
    return "串口 " + device + " 正被其他程序占用" + who + "。请先关闭使用该串口的程序，然后重试。";
}

// The setting and its values in the window's own words: the parity as its list shows it.
std::string settingName(LineRefusal::Setting setting)
{
    using S = LineRefusal::Setting;
    switch (setting) {
        case S::Rate:
            return "波特率";
        case S::DataBits:
            return "数据位";
        case S::Parity:
            return "校验位";
        case S::StopBits:
            return "停止位";
    }
    // Reached only by a value outside the four cases; the sentence then has no setting name.
    return {};
}

std::string valueText(LineRefusal::Setting setting, std::uint32_t value)
{
    static constexpr const char* kParities[] = {"None", "Odd", "Even", "MASK", "SPACE"};
    // Parity values count from 1 and the table from 0: 3 gives kParities[2], "Even". A value such
    // as 0 or 6 skips the table and is shown as a number.
    if (setting == LineRefusal::Setting::Parity && value >= 1 && value <= 5) {
        return kParities[value - 1];
    }
    if (setting == LineRefusal::Setting::StopBits) {
        const std::string text = LineRefusal::stopBitsText(value);
        // An empty text means there is no wording for this value, which then falls through to the
        // plain number.
        if (!text.empty()) return text;
    }
    return std::to_string(value);
}

std::string refused(const PortDiagnosis& d, const std::string& name)
{
    const LineRefusal& r = d.refusal;
    const std::string setting = settingName(r.setting);
    // Both values go through valueText, so the one asked for and the one answered are worded
    // alike.
    return "串口 " + name + " 无法打开：网络串口服务器 " + d.hostAndPort + " 不接受" + setting +
           " " + valueText(r.setting, r.asked) + "，它应答的是 " +
           valueText(r.setting, r.answered) + "。请按服务器串口的设置选择" + setting +
           "，或在服务器上修改该串口的设置。";
}

}  // namespace

std::optional<std::string> PortAdvice::forDiagnosis(const PortDiagnosis& d, const std::string& name)
{
    using K = PortDiagnosis::Kind;
    // The shared opening for Refused, TimedOut and UnknownHost; the other kinds word their own.
    const std::string server = "串口 " + name + " 无法连接：网络串口服务器 " + d.hostAndPort;
    switch (d.kind) {
        case K::PermissionDenied:
            // Joining a group helps only where the group may open the device, so this test comes
            // before joinGroup.
            if (!d.groupMayOpen) {
                return "没有权限打开串口 " + name + "：任何组都无法打开它（权限 " + d.mode +
                       "，组 " + d.group +
                       "）。请由管理员通过 udev 规则为它指定一个组（例如 dialout）。";
            }
            return joinGroup(name, d.group);
        case K::Held:
            return heldBy(name, d.holder);
        // The program's name doubles as the service name in the stop command.
        case K::HeldByProber:
            return "串口 " + name + " 正被 " + d.holder.program + "（进程号 " +
                   std::to_string(d.holder.pid) +
                   "）占用：它会探测刚插入的串口设备。请稍等几秒后重试，" +
                   "或停止该服务（sudo systemctl stop " + d.holder.program + "）。";
        case K::Vanished:
            return "串口 " + name +
                   " 已断开（设备被拔出？）。重新接上设备后，下一条命令会自动重新打开串口。";
        case K::Refused:
            return server + " 拒绝连接。请检查地址和端口，并确认服务器正在运行。";
        case K::TimedOut:
            return server + " 无应答（连接超时）。请检查地址、端口和网络。";
        case K::ServerClosed:
            return "串口 " + name + "：网络串口服务器 " + d.hostAndPort +
                   " 断开了连接（其串口可能正被其他客户端使用）。下一条命令会重新连接。";
        case K::UnknownHost:
            return server + " 的主机名无法解析。请检查地址。";
        case K::LineRefused:
            return refused(d, name);
        case K::None:
            break;
    }
    return std::nullopt;
}

std::string PortAdvice::forSendFailure(const PortDiagnosis& d, const std::string& name)
{
    // The advice is looked up first; a diagnosis that yields none gets the general text below.
    if (const auto why = forDiagnosis(d, name)) return "发送失败: " + *why;
    return "发送失败: 数据未能写入串口。请检查串口设备是否已断开，然后关闭并重新打开串口。";
}

}  // namespace ktm
