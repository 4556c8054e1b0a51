#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "protocol/LineParameters.h"
#include "protocol/RegisterMap.h"

namespace ktm {

// What one request on the line came to.
struct LineReply {
    enum class Kind {
        Answered,    // value holds the register (a read) or the echoed value (a write)
        NoAnswer,    // nothing within the time-out
        Exception,   // the module refused: reason names the exception
        BadReply,    // a CRC failure, or a reply that does not answer the request
        PortFailed,  // the port is closed, failed or vanished
    };
    Kind kind = Kind::NoAnswer;
    std::uint16_t value = 0;
    std::string reason;  // empty for Answered

    bool answered() const { return kind == Kind::Answered; }
};

// The one port a commissioning run drives, one request at a time at line speed. The command
// line implements it over its own client; SessionModuleLine over the link's session;
// tests over a fake on virtual time.
class ModuleLine {
public:
    // How long a request waits beyond its own and its reply's time on the wire, unless the
    // operator sets it.
    static constexpr std::chrono::milliseconds kDefaultReplyTimeout{200};

    virtual ~ModuleLine() = default;

    // Opens the port at the given settings, closing it first when it is open; the reason
    // when it cannot.
    virtual std::optional<std::string> open(const LineParameters& line) = 0;
    virtual void close() = 0;
    // Station 0 is a broadcast read, which the KTM27QX answers (a search relies on it).
    virtual LineReply read(std::uint8_t station, RegisterId reg) = 0;
    // Answered only when the echo carries the value written.
    virtual LineReply write(std::uint8_t station, RegisterId reg, std::uint16_t bits) = 0;
    // Writes the restart guard into the restart register: the module echoes, then restarts
    // with its stored line settings.
    virtual LineReply restart(std::uint8_t station) = 0;
    // Host time in microseconds, for the waits; and a wait between polls.
    virtual std::int64_t nowUs() const = 0;
    virtual void pause(std::chrono::microseconds time) = 0;
};

}  // namespace ktm
