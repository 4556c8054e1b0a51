#include "protocol/ReplyDecoder.h"

namespace ktm {

namespace {

bool isException(ByteView frame)
{
    return frame.size() > 1 && (frame[1] & 0x80) != 0;
}

std::uint16_t word(ByteView frame, std::size_t high)
{
    return static_cast<std::uint16_t>(frame[high] << 8 | frame[high + 1]);
}

}  // namespace

DecodeResult DecodeReply(ByteView frame, const ReplyExpectation& expected, std::uint16_t resetGuard)
{
    DecodeResult out;
    if (isException(frame)) {
        out.exception = true;
        // addr, function | 0x80, code, CRC low, CRC high
        if (frame.size() >= 5) out.exceptionCode = frame[2];
        return out;
    }
    switch (expected.kind) {
        case ReplyExpectation::Kind::Reset:
            out.resetConfirmed = frame.size() > 5 && word(frame, 4) == resetGuard;
            break;
        case ReplyExpectation::Kind::Reading:
            if (const auto value = DecodeRegister(frame, expected.reg)) {
                out.reading = RegisterReading{expected.reg, *value};
            }
            break;
        case ReplyExpectation::Kind::Nothing:
            break;
    }
    return out;
}

std::optional<RegisterValue> DecodeRegister(ByteView frame, RegisterId reg)
{
    if (frame.size() < 5 || isException(frame)) return std::nullopt;
    return RegisterMap::decode(RegisterMap::info(reg), word(frame, 3));
}

}  // namespace ktm
