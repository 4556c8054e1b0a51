#pragma once

#include <sys/stat.h>

#include <string>

namespace ktm {

// Tells, without opening it, whether a device file is a terminal of the kernel's tty
// subsystem (serial ports, USB serial adapters, consoles, pseudo-terminals). Opening other
// character devices can have effects of its own (a watchdog starts counting), so they are
// refused before any open.
class PosixTtyCheck {
public:
    // path: the device file; st: what stat said about it.
    static bool isTty(const std::string& path, const struct stat& st);
    // Whether an open terminal is a pseudo-terminal's slave (it lives on a devpts file system).
    static bool isPseudoTerminal(int fd);
};

}  // namespace ktm
