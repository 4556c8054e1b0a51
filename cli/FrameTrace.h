#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "protocol/FrameCodec.h"

namespace ktm {

// -v: every frame in hex on standard error, stamped with the host's monotonic time in
// microseconds: "host time 81234567890 us  TX  01 03 00 00 00 01 84 0A".
class FrameTrace {
public:
    explicit FrameTrace(std::FILE* out) : out_(out) {}

    void frame(std::int64_t hostUs, std::string_view direction, ByteView bytes,
               std::string_view note = {}) const;
    void note(std::string_view text) const;

private:
    std::FILE* out_;
};

}  // namespace ktm
