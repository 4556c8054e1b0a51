// Arbitrary bytes through the hex parser, the CRC test, the register map's encoding, the
// request builder and the decoder as every expectation; aborts on any broken
// invariant.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/FrameCodec.h"
#include "protocol/RegisterMap.h"
#include "protocol/ReplyDecoder.h"
#include "protocol/RequestBuilder.h"

namespace {

void require(bool ok)
{
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace ktm;
    const ByteView bytes(data, size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // Parsing: whatever parses survives the round trip through the display text.
    if (const auto parsed = GetByteArrForHexString(text, " ")) {
        require(!parsed->empty());
        require(GetByteArrForHexString(GetHEXString(*parsed), " ") == parsed);
    }

    // CRC: any count, any data; a frame of one byte or more closed with AppendCRC checks.
    const auto count = size >= 2 ? static_cast<std::int16_t>(data[0] | (data[1] << 8)) : 0;
    (void)CheckCRC(bytes, count);
    Bytes closed(bytes.begin(), bytes.end());
    AppendCRC(closed);
    if (closed.size() >= 3 && closed.size() <= 32767)
        require(CheckCRC(closed, static_cast<std::int16_t>(closed.size())));

    // Decoding as every expectation: a reading only from a frame that holds one, and of the
    // register read; a reset confirmed only when the reset was expected.
    std::vector<ReplyExpectation> expectations{ReplyExpectation{}, ReplyExpectation::reset()};
    for (const RegisterInfo& info : RegisterMap::all()) {
        expectations.push_back(ReplyExpectation::reading(info.id));
    }
    for (const ReplyExpectation& expected : expectations) {
        const DecodeResult r = DecodeReply(bytes, expected, size > 1 ? data[1] * 256 + data[0] : 0);
        require(!(r.exception && r.reading));
        require(!(r.exception && r.resetConfirmed));
        require(!r.resetConfirmed || expected.kind == ReplyExpectation::Kind::Reset);
        if (r.reading) {
            require(size >= 5);
            require(expected.kind == ReplyExpectation::Kind::Reading &&
                    expected.reg == r.reading->reg);
            if (const auto* entry = std::get_if<ListEntry>(&r.reading->value)) {
                require(entry->position >= 0 && entry->position <= 0xFF);
            }
        }
    }

    // Encoding: whatever a register takes decodes back within its range.
    if (size >= 8) {
        double value = 0;
        std::memcpy(&value, data, sizeof value);
        for (const RegisterInfo& info : RegisterMap::all()) {
            const auto bits = RegisterMap::encode(info, value);
            if (!bits) continue;
            const RegisterValue back = RegisterMap::decode(info, *bits);
            if (const auto* t = std::get_if<Tenths>(&back)) {
                require(t->tenths >= info.min && t->tenths <= info.max);
            }
        }
    }

    // Building: typed text is either refused or becomes one closed eight-byte frame, for
    // every kind of command on every register.
    const std::size_t cut = size / 2;
    const CommandInput input{
        text.substr(0, cut), text.substr(cut), size > 0 ? data[0] % 14 - 1 : -1, {}};
    for (const RegisterInfo& info : RegisterMap::all()) {
        for (const CommandKind kind :
             {CommandKind::Read, CommandKind::FixedWrite, CommandKind::ListWrite,
              CommandKind::ValueWrite, CommandKind::GuardedWrite}) {
            const BuiltRequest out = RequestBuilder::build({kind, info.id, 1, Guard::Reset}, input);
            if (const auto* frame = std::get_if<Bytes>(&out)) {
                require(frame->size() == 8);
                require(CheckCRC(*frame, 8));
            }
        }
    }
    return 0;
}
