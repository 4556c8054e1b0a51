#include "protocol/RequestBuilder.h"

#include <cstdint>

#include "protocol/FrameCodec.h"
#include "protocol/NumberText.h"

namespace ktm {

const std::string RequestBuilder::kSelectFirst = "请先选择\r\n";
const std::string RequestBuilder::kBadStationAddress =
    "地址必须是 0 到 255 之间的整数（0 为广播地址）。";
const std::string RequestBuilder::kBadModuleAddress = "站地址设置必须是 1 到 247 之间的整数。";
const std::string RequestBuilder::kBadUpdateTime = "温度更新时间必须是 0 到 65535 之间的秒数。";
const std::string RequestBuilder::kBadSendInterval =
    "自动发送时间间隔必须是 0 到 65535 之间的秒数（为0时关闭自动发送功能）。";
const std::string RequestBuilder::kBadOffset = "偏移值必须是 -12.8 到 12.7 之间的数。";

namespace {

CommandOutcome refuse(const std::string& message, MessageIcon icon)
{
    CommandOutcome out;
    out.refusal = message;
    out.refusalIcon = icon;
    return out;
}

// The 16 bits a value write sends; nothing when the text is not a number in range.
std::optional<std::uint16_t> encodeValue(ValueEncoding encoding, std::string_view text)
{
    const auto number = NumberText::parseNumber(text);
    if (!number) return std::nullopt;
    switch (encoding) {
        case ValueEncoding::StationAddress: {
            const double v = NumberText::roundHalfEven(*number);
            if (v < RequestBuilder::kMinModuleAddress || v > RequestBuilder::kMaxModuleAddress) {
                return std::nullopt;
            }
            return static_cast<std::uint16_t>(v);
        }
        case ValueEncoding::Seconds: {
            const double v = NumberText::roundHalfEven(*number);
            if (v < 0 || v > 65535) return std::nullopt;
            return static_cast<std::uint16_t>(v);
        }
        case ValueEncoding::OffsetTenths: {
            // 12.7 * 10 is 126.99999999999999 in binary; rounding makes it 127.
            const double v = NumberText::roundHalfEven(*number * 10);
            if (v < -128 || v > 127) return std::nullopt;
            return static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
        }
        case ValueEncoding::None:
            break;
    }
    return std::nullopt;
}

const std::string& badValueMessage(Field field)
{
    switch (field) {
        case Field::fhGPRSaddr:
            return RequestBuilder::kBadModuleAddress;
        case Field::zhsj:
            return RequestBuilder::kBadUpdateTime;
        case Field::SNEDTIME:
            return RequestBuilder::kBadSendInterval;
        default:
            return RequestBuilder::kBadOffset;
    }
}

std::string byteText(std::uint16_t bits)
{
    return Hex2(bits >> 8) + " " + Hex2(bits & 0xFF);
}

}  // namespace

CommandOutcome RequestBuilder::build(const CommandEntry& command, const CommandInput& input)
{
    if (command.kind == CommandKind::LocalReset) {
        CommandOutcome out;
        out.fieldUpdates.push_back({command.field, std::string("0")});
        return out;
    }
    if (command.kind == CommandKind::ListWrite && input.listPosition < 0) {
        return refuse(kSelectFirst, MessageIcon::None);
    }
    const auto address = NumberText::parseWholeNumber(input.stationAddress);
    if (!address || *address > 255) return refuse(kBadStationAddress, MessageIcon::Information);

    std::string text = Hex2(static_cast<double>(*address));
    CommandOutcome out;
    out.pendingRequest = command.pendingRequest;
    switch (command.kind) {
        case CommandKind::Read: {
            const FieldKind kind = InfoOf(command.field).kind;
            if (kind == FieldKind::Text) {
                out.fieldUpdates.push_back({command.field, std::string(" ")});
            } else if (kind == FieldKind::List) {
                out.fieldUpdates.push_back({command.field, ListPosition{-1}});
            } else if (kind == FieldKind::Shape) {
                out.fieldUpdates.push_back({command.field, FillColour{}});
            }
            text += command.templateText;
            break;
        }
        case CommandKind::FixedWrite:
            text += command.templateText;
            break;
        case CommandKind::ListWrite:
            text += command.templateText;
            text += Hex2(input.listPosition);
            break;
        case CommandKind::ValueWrite: {
            const auto bits = encodeValue(command.encoding, input.sourceText);
            if (!bits) return refuse(badValueMessage(command.field), MessageIcon::Information);
            text += command.templateText;
            text += byteText(*bits);
            break;
        }
        case CommandKind::GuardedWrite: {
            const std::uint16_t guard =
                command.guard == Guard::Reset ? input.guards.resetGuard : input.guards.restartGuard;
            text += command.templateText;
            text += " " + byteText(guard);
            break;
        }
        case CommandKind::LocalReset:
            break;
    }
    out.request = std::move(text);
    return out;
}

}  // namespace ktm
