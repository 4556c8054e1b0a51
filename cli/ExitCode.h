#pragma once

namespace ktm {

// The exit statuses a script can act on; the same table is in --help, the man page and the
// README.
enum class ExitCode : int {
    Success = 0,
    Failure = 1,          // anything else (a signal handler could not be set, output failed,
                          // watch --mqtt: no reading reached the broker)
    Usage = 2,            // bad arguments: nothing was sent
    NoAnswer = 3,         // no reply within the time-out
    Exception = 4,        // the module answered with a Modbus exception
    BadReply = 5,         // CRC failure or a reply that does not answer the request
    ReadBackDiffers = 6,  // a written field reads back another value
    PortFailed = 7,       // the port could not be opened, or vanished
    RegisterLocked = 8,   // commission: the module register or the report is in use by another run
    RegisterFailed = 9,   // commission: the register is damaged, too new or cannot be opened
};

constexpr int toStatus(ExitCode code)
{
    return static_cast<int>(code);
}

}  // namespace ktm
