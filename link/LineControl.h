#pragma once

#include <optional>

#include "link/TransportError.h"

namespace ktm {

// The line settings of one open port, in the serial library's codes (link/SerialCodes.h). A
// serial terminal sets them on its device; a device server on the network answers them its
// own way. Every setter answers false when the setting was not taken, and lastError() tells
// why.
class LineControl {
public:
    virtual ~LineControl() = default;

    // Speed (baud code) and framing (line mode: parity | data bits | stop bits).
    virtual bool setLine(int baudCode, int lineMode) = 0;
    // Flow mode bits (sio::kFlowHardware, sio::kFlowSoftware, ...).
    virtual bool setFlowControl(int flowMode) = 0;
    virtual bool setDtr(bool on) = 0;
    virtual bool setRts(bool on) = 0;
    // The speed in bits per second as the line runs now; nothing when it cannot be told.
    virtual std::optional<long> speed() = 0;

    virtual const TransportError& lastError() const = 0;
};

}  // namespace ktm
