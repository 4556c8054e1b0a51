#pragma once

namespace ktm {

// Why a serial library call failed.
enum class SerialError {
    None,
    NoSuchPort,        // no device behind the port number, or the port is not open
    PermissionDenied,  // the device exists but this user may not open it
    Busy,              // another program (or another open of ours) holds the port
    NotATerminal,      // the path is not a serial device (a plain file, a pipe, ...)
    Unsupported,       // a code the library or the device cannot set (speed, framing, flow)
    Io,                // the device failed or vanished, or a write did not complete in time
};

const char* toString(SerialError error);

}  // namespace ktm
