#pragma once

#include <termios.h>

#include <cstdint>
#include <map>

#include "link/PortMap.h"
#include "link/SerialLibrary.h"

namespace ktm {

// The serial library on POSIX terminals (termios). Port numbers become device paths through
// the PortMap. A port is taken exclusively (TIOCEXCL and an flock), so two programs never
// share a line; only devices of the tty subsystem are opened, nothing is ever created.
// Opening and closing a port changes nothing about it: the line is made raw by the first
// call that configures or uses it, and closing puts back the settings found at open and
// clears the exclusive flag again. Ports left open are closed with the library.
//
// The write time-out bounds one sio_write; 0 writes only what the device takes at once.
// A device that vanished (unplugged adapter, pseudo-terminal master gone) reads as nothing,
// and its writes fail with Io.
class PosixSerialLibrary : public SerialLibrary {
public:
    static constexpr std::uint32_t kInitialWriteTimeoutMs = 1000;

    explicit PosixSerialLibrary(PortMap map);
    ~PosixSerialLibrary() override;
    PosixSerialLibrary(const PosixSerialLibrary&) = delete;
    PosixSerialLibrary& operator=(const PosixSerialLibrary&) = delete;

    int sio_open(int port) override;
    int sio_close(int port) override;
    int sio_ioctl(int port, int baud, int mode) override;
    int sio_flowctrl(int port, int mode) override;
    int sio_DTR(int port, int mode) override;
    int sio_RTS(int port, int mode) override;
    long sio_getbaud(int port) override;
    int sio_GetWriteTimeouts(int port, std::uint32_t& timeoutMs) override;
    int sio_SetWriteTimeouts(int port, std::uint32_t timeoutMs) override;
    int sio_write(int port, ByteView data) override;
    int sio_read(int port, std::span<std::uint8_t> buffer) override;
    int sio_wait(int port, std::int64_t timeoutUs) override;
    TransportError lastErrorDetail(int port) const override;

    // The errno values of the calls above as the library's reasons.
    static SerialError errorFromErrno(int err);

private:
    struct OpenPort {
        int fd;
        std::uint32_t writeTimeoutMs;
        termios found;  // the settings at open, put back at close
        bool changed;   // raw mode was set, so found must be put back
    };

    OpenPort* find(int port);
    int fail(int port, SerialError why);
    int failErrno(int port, int err);
    int setModemLine(int port, int line, int mode);
    // The first call that configures or uses the line switches it to raw mode
    // (no echo, no line editing, reads that never wait).
    int makeRaw(int port, OpenPort& p);

    PortMap map_;
    std::map<int, OpenPort> open_;
    std::map<int, SerialError> errors_;
};

}  // namespace ktm
