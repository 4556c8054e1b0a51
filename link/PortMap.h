#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ktm {

class SettingsStore;

// Which device file stands behind each port number of the serial library (COM1 is 1).
class PortMap {
public:
    static constexpr int kFirstPort = 1;
    static constexpr int kLastPort = 100;
    static constexpr std::string_view kSection = "Ports";

    // COM1-COM16 -> /dev/ttyUSB0-15, COM17-COM32 -> /dev/ttyACM0-15,
    // COM33-COM64 -> /dev/ttyS0-31; nothing behind COM65-COM100.
    static PortMap defaults();
    // The defaults, overridden by section "Ports", keys "COM1" to "COM100"
    // (COM1=/dev/ttyUSB0); an empty value removes the port, other keys are ignored.
    static PortMap fromSettings(const SettingsStore& settings);
    // "COM" and a number from 1 to 100 without leading zeros; nothing otherwise.
    static std::optional<int> portOfKey(std::string_view key);

    std::optional<std::string> devicePath(int port) const;
    // An empty path removes the port; numbers outside 1..100 are ignored.
    void set(int port, std::string path);

private:
    std::map<int, std::string> paths_;
};

}  // namespace ktm
