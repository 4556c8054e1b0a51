/*
 * Puts refusals, Modbus exception codes and missing answers into the operator's language. A
 * refusal is worded by its reason first and, for a value out of range, by the register it was
 * meant for. The limits in the text come from the refusal itself, so they follow the protocol's
 * own ranges.
 */
#include "console/ConsoleWording.h"

#include "protocol/NumberText.h"

namespace ktm {

namespace {

// "<what>必须是 <min> 到 <max> 之间的<kind><note>。"
std::string rangeText(const Refusal& r, const std::string& what, const std::string& kind,
                      const std::string& note = "")
{
    // For example, what "偏移值", min 0, max 10 and kind "数" give "偏移值必须是 0 到 10 之间的数。"
    return what + "必须是 " + NumberText::shortest(r.min) + " 到 " + NumberText::shortest(r.max) +
           " 之间的" + kind + note + "。";
}

std::string valueText(const Refusal& r)
{
    // The register is optional and must be tested before the switch reads it; without one the
    // general wording is used.
    if (!r.reg) return rangeText(r, "数值", "数");
    switch (*r.reg) {
        case RegisterId::Address:
            return rangeText(r, "站地址设置", "整数");
        case RegisterId::UpdateTime:
            return rangeText(r, "温度更新时间", "秒数");
        case RegisterId::AutoInterval:
            return rangeText(r, "自动发送时间间隔", "秒数", "（为0时关闭自动发送功能）");
        case RegisterId::Offset:
            return rangeText(r, "偏移值", "数");
        default:
            // The console's lists offer only positions the module takes.
            return rangeText(r, "数值", "数");
    }
}

}  // namespace

ConsoleWording::Message ConsoleWording::refusal(const Refusal& refusal)
{
    switch (refusal.reason) {
        case RefusalReason::NoSelection:
            return {"请先选择\r\n", MessageIcon::None};
        case RefusalReason::BadStationAddress:
            return {rangeText(refusal, "地址", "整数", "（0 为广播地址）"),
                    MessageIcon::Information};
        case RefusalReason::ValueOutOfRange:
            // Leaves the switch for the register wording below, which also catches a reason
            // without a case of its own.
            break;
    }
    return {valueText(refusal), MessageIcon::Information};
}

std::string ConsoleWording::exception(std::uint8_t code)
{
    switch (code) {
        case 0x01:
            return "非法功能";
        case 0x02:
            return "非法数据地址";
        case 0x03:
            return "非法数据值";
        case 0x04:
            return "从站设备故障";
        case 0x05:
            return "确认";
        case 0x06:
            return "从站设备忙";
        case 0x08:
            return "存储奇偶性差错";
        case 0x0A:
            return "网关路径不可用";
        case 0x0B:
            return "网关目标设备响应失败";
        // The list has gaps: 0x07 and 0x09, for instance, end here, as does anything above 0x0B.
        default:
            return "未知异常";
    }
}

std::string ConsoleWording::noAnswer(std::uint8_t station)
{
    // to_string takes the station as an integer, so 1 shows as the digit and not as a control
    // character.
    return "通讯超时: 站地址 = " + std::to_string(station);
}

}  // namespace ktm
