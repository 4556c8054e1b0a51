#include "link/NetEndpoint.h"

#include <charconv>

namespace ktm {

bool NetEndpoint::isNetworkPath(std::string_view path)
{
    return path.starts_with(kTcpPrefix) || path.starts_with(kRfc2217Prefix);
}

std::optional<NetEndpoint> NetEndpoint::parse(std::string_view path)
{
    NetEndpoint e;
    if (path.starts_with(kTcpPrefix)) {
        path.remove_prefix(kTcpPrefix.size());
    } else if (path.starts_with(kRfc2217Prefix)) {
        e.scheme = Scheme::Rfc2217;
        path.remove_prefix(kRfc2217Prefix.size());
    } else {
        return std::nullopt;
    }
    std::string_view host;
    std::string_view rest;
    if (path.starts_with('[')) {
        const auto close = path.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = path.substr(1, close - 1);
        rest = path.substr(close + 1);
    } else {
        const auto colon = path.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        host = path.substr(0, colon);
        rest = path.substr(colon);
        // An IPv6 address needs its brackets: "tcp://::1:4001" is ambiguous.
        if (host.find(':') != std::string_view::npos) return std::nullopt;
    }
    if (host.empty() || !rest.starts_with(':')) return std::nullopt;
    const std::string_view digits = rest.substr(1);
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    unsigned port = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (ec != std::errc{} || end != digits.data() + digits.size() || port < 1 || port > 65535) {
        return std::nullopt;
    }
    for (const char c : host) {
        // Whitespace, a control character or a URL delimiter is no host name: a user name
        // ("user@host"), a path, a query or a fragment have no place in a port's address.
        if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '[' || c == ']' || c == '@' ||
            c == '?' || c == '#') {
            return std::nullopt;
        }
    }
    e.host = std::string(host);
    e.port = static_cast<std::uint16_t>(port);
    return e;
}

std::string NetEndpoint::hostAndPort() const
{
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace ktm
