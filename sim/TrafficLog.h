#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "protocol/FrameCodec.h"

namespace ktm {

class TickClock;

// One line per frame: milliseconds since the simulator started, a mark, the bytes as
// uppercase hex and, after " # ", a note. Marks: RX a frame received, TX bytes sent,
// IGN bytes received and ignored (bad CRC, wrong line settings, no frame), DROP a reply
// that a fault kept back. Nothing else is written, so no traffic means an empty log.
//   1520 RX 01 03 00 00 00 01 84 0A
//   1533 TX 01 03 02 00 EA 39 CB
//   1790 IGN 01 03 00 00 00 01 84 0B # bad CRC
class TrafficLog {
public:
    enum class Mark { Received, Sent, Ignored, Dropped };

    // Writes nowhere when out is null. The stream and the clock must outlive the log.
    TrafficLog(std::ostream* out, const TickClock& clock);

    void write(Mark mark, ByteView bytes, std::string_view note = {});
    // Frames received, ignored or sent so far (kept back ones aside), logged or not, and the
    // mark of the last of them.
    std::uint64_t frames() const { return frames_; }
    Mark lastFrame() const { return lastFrame_; }

    static std::string_view markText(Mark mark);
    static std::string formatLine(std::uint32_t ms, Mark mark, ByteView bytes,
                                  std::string_view note);

private:
    std::ostream* out_;
    const TickClock* clock_;
    std::uint32_t startTick_;
    std::uint64_t frames_ = 0;
    Mark lastFrame_ = Mark::Received;
};

}  // namespace ktm
