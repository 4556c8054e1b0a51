#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ktm {

// Where a port on the network is: a port path "tcp://HOST:PORT" (raw bytes, a device server's
// TCP server mode) or "rfc2217://HOST:PORT" (Telnet Com Port Control, RFC 2217). HOST is a
// name, an IPv4 address or an IPv6 address in brackets ("[::1]").
struct NetEndpoint {
    enum class Scheme { Tcp, Rfc2217 };

    Scheme scheme = Scheme::Tcp;
    std::string host;  // without the brackets
    std::uint16_t port = 0;

    static constexpr std::string_view kTcpPrefix = "tcp://";
    // How the network transports' errors word a name that does not resolve (they begin so)
    // and a connection the server closed (they hold it): the diagnosis tells them apart so.
    static constexpr std::string_view kResolveWords = "resolve ";
    static constexpr std::string_view kClosedByWords = "connection closed by";
    static constexpr std::string_view kRfc2217Prefix = "rfc2217://";

    // True when the path names a network port at all, even one written wrong.
    static bool isNetworkPath(std::string_view path);
    // Nothing for a path of another scheme, an empty host or a port outside 1..65535.
    static std::optional<NetEndpoint> parse(std::string_view path);

    // "HOST:PORT" ("[::1]:4001"), for messages.
    std::string hostAndPort() const;
};

}  // namespace ktm
