#include "protocol/ReplyMatch.h"

#include "protocol/RtuFramer.h"

namespace ktm {

namespace {

constexpr std::uint8_t kRead = 0x03;
constexpr std::uint8_t kWrite = 0x06;
constexpr std::uint8_t kExceptionBit = 0x80;
constexpr std::size_t kRequestSize = 8;  // addr, function, 2 x 16 bits, CRC
constexpr std::size_t kWriteEchoSize = 8;
constexpr std::size_t kExceptionSize = 5;       // addr, function | 0x80, code, CRC
constexpr std::size_t kReadOverhead = 5;        // addr, function, byte count, CRC
constexpr std::size_t kMaxReadRegisters = 125;  // Modbus Application Protocol V1.1b3, 6.3
constexpr std::size_t kMaxCount = 32767;        // CheckCRC counts in 16 bits

bool crcGood(ByteView frame)
{
    return frame.size() <= kMaxCount && CheckCRC(frame, static_cast<std::int16_t>(frame.size()));
}

}  // namespace

bool ReplyMatch::answers(ByteView request, ByteView reply)
{
    if (request.size() != kRequestSize || !crcGood(reply) || reply.size() < kExceptionSize) {
        return false;
    }
    const std::uint8_t station = request[0];
    const std::uint8_t function = request[1];
    if (station != 0 && reply[0] != station) return false;
    if (reply[1] == (function | kExceptionBit)) return reply.size() == kExceptionSize;
    if (reply[1] != function) return false;

    if (function == kRead) {
        const std::size_t registers = request[4] * 256u + request[5];
        if (registers == 0 || registers > kMaxReadRegisters) return false;
        const std::size_t dataBytes = 2 * registers;
        return reply[2] == dataBytes && reply.size() == kReadOverhead + dataBytes;
    }
    if (function == kWrite) {
        return reply.size() == kWriteEchoSize && reply[2] == request[2] && reply[3] == request[3] &&
               reply[4] == request[4] && reply[5] == request[5];
    }
    return false;  // the console asks nothing else
}

std::optional<std::vector<ByteView>> ReplyMatch::wholeFrames(ByteView burst)
{
    std::vector<ByteView> frames;
    std::size_t at = 0;
    while (at < burst.size()) {
        const ByteView rest = burst.subspan(at);
        const auto length = RtuFramer::frameLength(FrameSide::Replies, rest);
        if (!length || *length > rest.size() || !crcGood(rest.first(*length))) return std::nullopt;
        frames.push_back(rest.first(*length));
        at += *length;
    }
    if (frames.empty()) return std::nullopt;
    return frames;
}

ReplyMatch::Verdict ReplyMatch::judge(const std::optional<Bytes>& request, ByteView burst,
                                      bool predatesRequest)
{
    // One frame as a whole first, as the CRC test always took it; only a burst that fails it
    // is looked at as several frames joined.
    if (crcGood(burst)) {
        const bool ours = !predatesRequest && request && answers(*request, burst);
        return ours ? Verdict::Answers : Verdict::DoesNotAnswer;
    }
    return wholeFrames(burst) ? Verdict::DoesNotAnswer : Verdict::Corrupt;
}

}  // namespace ktm
