#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "protocol/RtuFramer.h"
#include "sim/FaultInjector.h"
#include "sim/SimBus.h"
#include "sim/TrafficLog.h"

namespace ktm {

class TickClock;

// The simulator without its I/O: received bytes go in, the bytes to write come out when
// they are due, all on the given clock, so that framing, replies, their timing and the
// faults run under test on virtual time.
//
// The framer cuts requests as soon as they are whole, but a module answers only once the
// line's silence has confirmed the request's end: a reply is due after that silence, plus the
// turnaround, plus the reply's own transmission time at the replying module's line settings
// (10 to 12 bits per character). Frames that came back to back are handled together at the
// silence after the last of them; what the framer had to cut from an endless burst is handled
// at once.
class SimEngine {
public:
    using LineProbe = std::function<LineSettings()>;

    struct Transmission {
        Bytes bytes;
        bool exitAfter = false;  // the simulator ends once these bytes are out
    };

    // Everything passed in must outlive the engine. The probe is asked for the line's
    // current settings whenever bytes arrive and for every request.
    SimEngine(SimBus& bus, FaultInjector& faults, TrafficLog& log, const TickClock& clock,
              LineProbe probe, int turnaroundMs);

    void receive(ByteView bytes);
    // Handles the frames whose silence has passed and returns what is due for writing now.
    std::vector<Transmission> poll();
    // Milliseconds until poll() has something more to do; nothing when idle.
    std::optional<int> msUntilNextEvent();

private:
    struct Scheduled {
        std::int64_t due;
        std::uint64_t sequence;
        Transmission transmission;
        std::string note;
    };

    std::int64_t now();
    void collect(std::int64_t nowMs);
    void handle(const Bytes& frame);
    void schedule(std::int64_t due, Transmission t, std::string note);

    SimBus& bus_;
    FaultInjector& faults_;
    TrafficLog& log_;
    const TickClock& clock_;
    LineProbe probe_;
    int turnaroundMs_;
    RtuFramer framer_;
    std::vector<Bytes> held_;    // cut by the framer, not yet handled
    std::size_t confirmed_ = 0;  // how many of held_ may be handled now
    std::int64_t lastRxMs_ = 0;
    int silenceMs_ = kPtyJitterFloorMs;
    std::vector<Scheduled> queue_;
    std::uint64_t nextSequence_ = 0;
    std::uint32_t lastTick_;
    std::int64_t nowMs_ = 0;
    std::int64_t lineFreeAt_ = 0;  // end of the last reply on the wire
};

}  // namespace ktm
