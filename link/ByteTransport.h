#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "link/TransportError.h"
#include "protocol/FrameCodec.h"

namespace ktm {

// A stream of bytes to and from one device: a serial terminal, later a device server on the
// network. Made for one place (a device path, an address) and opened and closed as often as
// wanted; line settings are not its business (LineControl). After a call that fails,
// lastError() tells why; a call that succeeds leaves it alone.
class ByteTransport {
public:
    enum class Wait { Readable, TimedOut, Failed };

    virtual ~ByteTransport() = default;

    // False when it cannot be opened (or is open already); nothing is created on the way.
    virtual bool open() = 0;
    // Lets go of the device; nothing happens when it is not open.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    // Bytes read without waiting: 0 when nothing is waiting, negative when the read failed
    // (not open, the device failed or is gone).
    virtual int read(std::span<std::uint8_t> buffer) = 0;
    // Bytes written before the time-out passed; negative when nothing could be written. Fewer
    // bytes than given is a failure too, and says why in lastError(). A zero time-out writes
    // what the device takes at once.
    virtual int write(ByteView data, std::chrono::milliseconds timeout) = 0;
    // Until bytes can be read or the time-out has passed. Failed: not open, or the device
    // failed or hung up with nothing left to read.
    virtual Wait waitReadable(std::chrono::microseconds timeout) = 0;
    // A descriptor that polls readable when read() has something, or -1 (not open, or the
    // transport has none).
    virtual int pollDescriptor() const = 0;

    virtual const TransportError& lastError() const = 0;
    // Where it leads, for people: the device path, the address.
    virtual std::string description() const = 0;
};

}  // namespace ktm
