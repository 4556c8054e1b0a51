#pragma once

#include "protocol/FrameCodec.h"

namespace ktm::fuzz {

inline bool crcGood(ByteView f)
{
    return f.size() <= 32767 && CheckCRC(f, static_cast<std::int16_t>(f.size()));
}

// Whether a reply answers a request, the rule written out once more by hand for the two
// functions the programs send: the station asked (any for a broadcast), the function asked
// with its length (and for a write its echo), or the 5-byte exception.
inline bool answersByHand(ByteView q, ByteView r)
{
    if (q.size() != 8 || !crcGood(r)) return false;
    if (q[0] != 0 && r[0] != q[0]) return false;
    if (r.size() == 5 && r[1] == (q[1] | 0x80)) return true;
    if (q[1] == 0x03 && r[1] == 0x03) {
        const unsigned n = q[4] * 256u + q[5];
        return n >= 1 && n <= 125 && r[2] == 2 * n && r.size() == 5 + 2 * n;
    }
    if (q[1] == 0x06 && r[1] == 0x06) {
        return r.size() == 8 && r[2] == q[2] && r[3] == q[3] && r[4] == q[4] && r[5] == q[5];
    }
    return false;
}

}  // namespace ktm::fuzz
