/*
 * Tells whether a serial device has been let go, by opening it briefly in two ways, and can poll
 * until both ways succeed or the time runs out.
 */
#include "tests/support/PortProbe.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <thread>

#include "link/PosixSerialLibrary.h"

namespace ktm {

bool PortProbe::leftExclusive(const std::string& device)
{
    // O_NONBLOCK keeps the open from waiting for carrier; O_NOCTTY keeps the device from becoming
    // the controlling terminal.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return true;
    int exclusive = 0;
    const bool known = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0;
    ::close(fd);
    // When the flag could not be read, the answer is the cautious one: still exclusive.
    return !known || exclusive != 0;
}

bool PortProbe::opensAsTheConsoleDoes(const std::string& device)
{
    PortMap map;
    map.set(1, device);
    PosixSerialLibrary library(map);
    if (library.sio_open(1) != 0) return false;
    library.sio_close(1);
    return true;
}

bool PortProbe::waitUntilFree(const std::string& device, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The second open is tried only once the first finds the device not exclusive.
    while (leftExclusive(device) || !opensAsTheConsoleDoes(device)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace ktm
