#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/FrameCodec.h"

namespace ktm {

// Turns a reply into what actually goes on the wire when a fault is switched on: nothing,
// damaged bytes, bursts at other times, extra bytes, or an exit halfway through.
class FaultInjector {
public:
    enum class Kind {
        None,
        Silent,
        CorruptByte,
        Truncate,
        Double,
        Split,
        Noise,
        Flood,
        Delay,
        ExitMidReply
    };

    struct Fault {
        Kind kind = Kind::None;
        int value = 0;  // gap or delay in ms, byte count for a flood
    };

    static constexpr int kMaxMs = 60000;
    static constexpr int kMaxFlood = 1000000;
    static constexpr int kDefaultNoiseGapMs = 500;
    static constexpr std::size_t kMaxNoiseBytes = 16;

    // "silent", "corrupt-byte", "truncate", "double", "split:GAP_MS", "noise[:GAP_MS]",
    // "flood:N", "delay:MS", "exit-mid-reply"; nothing for anything else.
    static std::optional<Fault> parse(std::string_view text);
    static std::string name(const Fault& fault);

    struct Burst {
        int offsetMs = 0;  // after the time the reply was due
        Bytes bytes;
        bool exitAfter = false;
    };
    struct Shaped {
        std::vector<Burst> bursts;  // empty: the reply is dropped
        std::string note;           // the fault applied, empty when none
    };

    // count: how many replies the fault applies to, then none; nothing means all of them.
    FaultInjector(Fault fault, std::optional<unsigned> count, std::uint32_t seed);

    // transmissionMs: the reply's own time on the wire, so that a second copy follows it.
    Shaped shape(const Bytes& reply, int transmissionMs);

    const Fault& fault() const { return fault_; }

private:
    Bytes randomBytes(std::size_t n);

    Fault fault_;
    std::optional<unsigned> remaining_;
    std::mt19937 random_;
};

}  // namespace ktm
