#pragma once

#include <string>

#include "link/FrameRecord.h"
#include "protocol/FrameCodec.h"

namespace ktm {

// Short English words for the frame record: what a request asks, what a reply decoded to, or
// why it was rejected. Names and units come from the register map.
class FrameDescription {
public:
    // "read temperature (0x0000)", "write update-time (0x0002) = 3600 s".
    static std::string request(ByteView frame);
    // request: the request in flight, empty when there was none.
    static std::string reply(ByteView request, ByteView reply, CapturedFrame::Status status);
};

}  // namespace ktm
