/*
 * Picks a transport from the path and fills both places of the returned channel with the same
 * shared object.
 */
#include "link/ChannelFactory.h"

#include "link/NetEndpoint.h"
#include "link/Rfc2217Port.h"
#include "link/TcpTransport.h"
#include "link/TermiosPort.h"

namespace ktm {

PortChannel ChannelFactory::make(const std::string& path, EventPump* whileWaiting)
{
    if (!NetEndpoint::isNetworkPath(path)) {
        auto port = std::make_shared<TermiosPort>(path);
        return PortChannel{port, port};
    }
    auto endpoint = NetEndpoint::parse(path);
    if (!endpoint) return {};
    if (endpoint->scheme == NetEndpoint::Scheme::Rfc2217) {
        auto port = std::make_shared<Rfc2217Port>(std::move(*endpoint));
        port->setWaitPump(whileWaiting);
        return PortChannel{port, port};
    }
    auto port = std::make_shared<TcpTransport>(std::move(*endpoint));
    port->setWaitPump(whileWaiting);
    return PortChannel{port, port};
}

bool ChannelFactory::setsLine(const std::string& path)
{
    const auto endpoint = NetEndpoint::parse(path);
    // A path that does not parse counts as a serial one, so it answers true.
    return !endpoint || endpoint->scheme != NetEndpoint::Scheme::Tcp;
}

}  // namespace ktm
