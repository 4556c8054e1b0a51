#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/SerialDeviceInfo.h"

namespace ktm {

// The serial devices the system knows (libudev on Linux; nothing elsewhere), and a monitor
// that tells when one is plugged in or removed. Only terminals with a device behind them are
// listed: serial ports, USB adapters, modems; not the virtual consoles or pseudo-terminals.
class SerialCatalogue {
public:
    struct Change {
        enum class Action { Added, Removed };
        Action action = Action::Added;
        SerialDeviceInfo device;
    };

    // Every serial device known now, by device node.
    static std::vector<SerialDeviceInfo> list();
    // The entry for a device path (a symbolic link is followed); nothing when it is unknown.
    static std::optional<SerialDeviceInfo> find(const std::string& devicePath);
    // The same among devices listed before.
    static std::optional<SerialDeviceInfo> find(const std::vector<SerialDeviceInfo>& devices,
                                                const std::string& devicePath);

    // Watches from construction until destruction; started() is false where the system
    // cannot tell (no udev, no permission for its socket).
    SerialCatalogue();
    ~SerialCatalogue();
    SerialCatalogue(const SerialCatalogue&) = delete;
    SerialCatalogue& operator=(const SerialCatalogue&) = delete;

    bool started() const;
    // Polls readable when a change is waiting; -1 when not started.
    int pollDescriptor() const;
    // The next change without waiting; nothing when none is waiting.
    std::optional<Change> nextChange();

private:
    struct Monitor;
    std::unique_ptr<Monitor> monitor_;
};

}  // namespace ktm
