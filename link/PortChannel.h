#pragma once

#include <functional>
#include <memory>
#include <string>

#include "link/ByteTransport.h"
#include "link/LineControl.h"

namespace ktm {

// What stands behind one port of the serial library: its bytes and its line settings. One
// object may be both (a serial terminal), or two may share a connection (a device server and
// the protocol that sets its line).
struct PortChannel {
    std::shared_ptr<ByteTransport> transport;
    std::shared_ptr<LineControl> line;
};

// Makes the channel for a port's path as the port map gives it; a channel without a transport
// or without line control when it cannot make one for that path.
using TransportFactory = std::function<PortChannel(const std::string& path)>;

}  // namespace ktm
