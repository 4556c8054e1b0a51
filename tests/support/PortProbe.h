#pragma once

#include <chrono>
#include <string>

namespace ktm {

// Looks at a device from outside, as the next console would.
class PortProbe {
public:
    // Whether the device is left exclusive (TIOCEXCL), or cannot be opened at all, as for a
    // user who is not root while it is.
    static bool leftExclusive(const std::string& device);
    // Opens it as the console does, through the termios backend, and closes it again.
    static bool opensAsTheConsoleDoes(const std::string& device);
    // Neither exclusive nor held; waits up to the time-out for it.
    static bool waitUntilFree(const std::string& device, std::chrono::milliseconds timeout);
};

}  // namespace ktm
