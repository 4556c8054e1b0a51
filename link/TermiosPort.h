#pragma once

#include <termios.h>

#include <chrono>
#include <optional>
#include <string>

#include "link/ByteTransport.h"
#include "link/LineControl.h"

namespace ktm {

// A serial terminal (termios): the bytes and the line settings of one device file. The device
// is taken exclusively (TIOCEXCL and an flock), so two programs never share a line; only
// devices of the tty subsystem are opened, nothing is ever created. Opening and closing
// changes nothing about the device: the line is made raw by the first call that configures or
// uses it, and closing puts back the settings found at open and clears the exclusive flag
// again. Closed with the object.
//
// A device that vanished (unplugged adapter, pseudo-terminal master gone) fails reads and
// waits with Io once nothing is left to read, and its writes fail with Io.
class TermiosPort : public ByteTransport, public LineControl {
public:
    explicit TermiosPort(std::string devicePath);
    ~TermiosPort() override;
    TermiosPort(const TermiosPort&) = delete;
    TermiosPort& operator=(const TermiosPort&) = delete;

    bool open() override;
    void close() override;
    bool isOpen() const override { return fd_ >= 0; }
    int read(std::span<std::uint8_t> buffer) override;
    int write(ByteView data, std::chrono::milliseconds timeout) override;
    Wait waitReadable(std::chrono::microseconds timeout) override;
    int pollDescriptor() const override { return fd_; }
    std::string description() const override { return path_; }

    bool setLine(int baudCode, int lineMode) override;
    bool setFlowControl(int flowMode) override;
    bool setDtr(bool on) override;
    bool setRts(bool on) override;
    std::optional<long> speed() override;

    const TransportError& lastError() const override { return error_; }

    // The errno values of the calls above as the library's reasons.
    static SerialError errorFromErrno(int err);
    // Whether termios has a speed for this rate of the library's table (7200 has none).
    static bool hasSpeed(long rate);

private:
    // Keeps why with "<path>: <what>"; false, for the callers to return.
    bool fail(SerialError why, std::string_view what);
    // "<what> <path>: <the system's text>".
    bool failErrno(int err, std::string_view what);
    bool failErrno(int err, std::string_view what, SerialError why);
    bool failNotOpen();
    bool setModemLine(int line, bool on, std::string_view name);
    // The first call that configures or uses the line switches it to raw mode
    // (no echo, no line editing, reads that never wait).
    bool makeRaw();

    std::string path_;
    int fd_ = -1;
    termios found_{};       // the settings at open, put back at close
    bool changed_ = false;  // raw mode was set, so found_ must be put back
    bool pseudoTerminal_ = false;
    TransportError error_;
};

}  // namespace ktm
