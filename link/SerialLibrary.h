#pragma once

#include <cstdint>
#include <span>

#include "link/SerialCodes.h"
#include "link/SerialError.h"
#include "link/TransportError.h"
#include "protocol/FrameCodec.h"

namespace ktm {

// The serial library the link drives: ports by number (COM1 is 1), line settings in the codes
// of link/SerialCodes.h. Every call answers 0 on success unless said otherwise; after a call
// that fails, lastErrorDetail(port) tells why.
class SerialLibrary {
public:
    virtual ~SerialLibrary() = default;

    virtual int sio_open(int port) = 0;
    virtual int sio_close(int port) = 0;
    // Speed (baud code) and framing (line mode).
    virtual int sio_ioctl(int port, int baud, int mode) = 0;
    virtual int sio_flowctrl(int port, int mode) = 0;
    virtual int sio_DTR(int port, int mode) = 0;
    virtual int sio_RTS(int port, int mode) = 0;
    // The port's current speed in bits per second; negative on failure.
    virtual long sio_getbaud(int port) = 0;
    virtual int sio_GetWriteTimeouts(int port, std::uint32_t& timeoutMs) = 0;
    virtual int sio_SetWriteTimeouts(int port, std::uint32_t timeoutMs) = 0;
    // Bytes written, negative on failure. Fewer bytes than given (the write time-out passed)
    // counts as a failing call too.
    virtual int sio_write(int port, ByteView data) = 0;
    // Bytes read without waiting; 0 or negative means nothing was read.
    virtual int sio_read(int port, std::span<std::uint8_t> buffer) = 0;
    // Until the port has bytes to read or the time-out (in microseconds) has passed:
    // 1 readable, 0 timed out, negative failed (not open, the device failed or hung up).
    virtual int sio_wait(int port, std::int64_t timeoutUs) = 0;
    // Why the last failing call on that port failed, with the system's error number and the
    // words; nothing failed yet: SerialError::None.
    virtual TransportError lastErrorDetail(int port) const = 0;
    SerialError lastError(int port) const { return lastErrorDetail(port).code; }
};

}  // namespace ktm
