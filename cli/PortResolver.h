#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "link/PortMap.h"

namespace ktm {

// What -p (or KTM27QX_PORT) names: COMn through the console's port map, a device path, a
// network port (tcp://HOST:PORT, rfc2217://HOST:PORT), a name in /dev/serial/by-id, or a
// device name in /dev (ttyUSB0).
class PortResolver {
public:
    struct Device {
        std::string path;
    };
    // The argument is no port name at all: a usage error.
    struct Malformed {
        std::string reason;
    };
    // A well-formed COMn with no device behind it in the map.
    struct Unmapped {
        int port;
    };
    using Result = std::variant<Device, Malformed, Unmapped>;

    explicit PortResolver(PortMap map) : map_(std::move(map)) {}

    Result resolve(std::string_view argument) const;

private:
    PortMap map_;
};

}  // namespace ktm
