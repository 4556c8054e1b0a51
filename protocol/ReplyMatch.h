#pragma once

#include <optional>
#include <vector>

#include "protocol/FrameCodec.h"

namespace ktm {

// Whether the bytes taken from the link answer the request in flight. Reads' replies carry no
// register number, so a reply is the request's only if it comes from the station asked, with
// the function asked and the length that function's reply has, and arrived after the request
// went out.
class ReplyMatch {
public:
    enum class Verdict {
        Corrupt,        // not made of whole frames with a good CRC: dropped without a trace
        Answers,        // one frame that answers the request: decoded
        DoesNotAnswer,  // good frames, but not the request's answer: shown, not decoded
    };

    // request: the frame sent, CRC included; none when nothing is in flight.
    // predatesRequest: some of the bytes were collected before the request was written.
    static Verdict judge(const std::optional<Bytes>& request, ByteView burst, bool predatesRequest);

    // A CRC-good reply that answers the request: same station (a broadcast request, address
    // 0, takes any), and either the function asked with its reply's length (a read: byte
    // count twice the registers asked, 5 + byte count bytes; a write: the 8-byte echo of the
    // register and value written) or the 5-byte exception reply (function | 0x80).
    static bool answers(ByteView request, ByteView reply);

    // The burst cut by the Modbus reply lengths (03: 5 + byte count, 06: 8, exception: 5),
    // when it is made of whole frames that each pass CheckCRC; nothing otherwise.
    static std::optional<std::vector<ByteView>> wholeFrames(ByteView burst);
};

}  // namespace ktm
