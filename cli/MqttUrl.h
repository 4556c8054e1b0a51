#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace ktm {

// Where watch --mqtt publishes: mqtt://HOST[:PORT]/TOPIC, nothing else. HOST is a name, an
// IPv4 address or an IPv6 address in brackets; PORT 1-65535 (default 1883); TOPIC a topic
// to publish to (levels split by '/', no wildcards). No user or password in it, no query.
struct MqttUrl {
    static constexpr int kDefaultPort = 1883;

    std::string host;
    int port = kDefaultPort;
    std::string topic;

    // The URL's parts, or why it is refused.
    static std::variant<MqttUrl, std::string> parse(std::string_view text);
};

}  // namespace ktm
