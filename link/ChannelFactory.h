#pragma once

#include <string>

#include "link/PortChannel.h"
#include "platform/EventPump.h"

namespace ktm {

// The one place where a port's path picks its transport: "tcp://HOST:PORT" is a device
// server's raw TCP port (TcpTransport), "rfc2217://HOST:PORT" one with Telnet Com Port
// Control (Rfc2217Port), anything else the device file of a serial terminal (TermiosPort).
// The console's port map and the command line's port argument both come through here.
class ChannelFactory {
public:
    // An empty channel for a network path written wrong. A network port lets the events of
    // whileWaiting run while it connects and waits for its server's answers.
    static PortChannel make(const std::string& path, EventPump* whileWaiting = nullptr);
    // False when the line settings asked for are the server's business (raw TCP).
    static bool setsLine(const std::string& path);
};

}  // namespace ktm
