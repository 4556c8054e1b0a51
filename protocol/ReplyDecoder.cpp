#include "protocol/ReplyDecoder.h"

#include "protocol/CommandTable.h"
#include "protocol/PendingRequest.h"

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

DecodeResult DecodeReply(ByteView frame, int PendingRequest, std::uint16_t resetGuard)
{
    DecodeResult out;
    if (isException(frame)) {
        out.exception = true;
        // addr, function | 0x80, code, CRC low, CRC high
        if (frame.size() >= 5) out.exceptionCode = frame[2];
        return out;
    }
    if (PendingRequest == codeOf(PendingRequest::Reset)) {
        out.resetConfirmed = frame.size() > 5 && word(frame, 4) == resetGuard;
        return out;
    }
    if (const CommandEntry* read = CommandTable::readerOf(PendingRequest)) {
        if (const auto value = DecodeRegister(frame, read->reg)) {
            out.reading = RegisterReading{read->reg, *value};
        }
    }
    return out;
}

std::optional<RegisterValue> DecodeRegister(ByteView frame, RegisterId reg)
{
    if (frame.size() < 5 || isException(frame)) return std::nullopt;
    return RegisterMap::decode(RegisterMap::info(reg), word(frame, 3));
}

}  // namespace ktm
