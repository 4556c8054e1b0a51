// Arbitrary bytes through the hex parser, the CRC test, the request builder and the decoder
// under every PendingRequest code; aborts on any broken invariant.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol/CommandTable.h"
#include "protocol/FrameCodec.h"
#include "protocol/ReplyDecoder.h"
#include "protocol/RequestBuilder.h"

namespace {

constexpr int kCodes[] = {-1, 0, 2, 7, 8, 9, 10, 31, 32, 33, 34, 35, 36, 37, 50, 51, 52, 99};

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

    // Decoding under every code: list positions stay inside their lists.
    for (const int code : kCodes) {
        const DecodeResult r = DecodeReply(bytes, code, size > 1 ? data[1] * 256 + data[0] : 0);
        for (const FieldUpdate& u : r.updates) {
            if (const auto* pos = std::get_if<ListPosition>(&u.value)) {
                require(pos->position >= -1 && pos->position < InfoOf(u.field).listEntries);
            }
        }
        require(!(r.exception && !r.updates.empty()));
    }

    // Building: typed text is either refused or becomes request text that parses.
    const std::size_t cut = size / 2;
    for (const CommandEntry& c : CommandTable::all()) {
        const CommandOutcome out = RequestBuilder::build(
            c, {text.substr(0, cut), text.substr(cut), size > 0 ? data[0] % 14 - 1 : -1, {}});
        require(!(out.request && out.refusal));
        if (out.request) require(GetByteArrForHexString(*out.request, " ").has_value());
    }
    return 0;
}
