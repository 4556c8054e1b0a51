/*
 * Splits an MQTT URL by hand and checks it from left to right: the scheme, host and port up to the
 * first slash, then the topic. The first broken rule ends parse() with a sentence that quotes the
 * input, so a returned MqttUrl has passed every check. libmosquitto's own validators have the last
 * word on the topic.
 */
#include "cli/MqttUrl.h"

#include <mosquitto.h>

#include <algorithm>
#include <cctype>

namespace ktm {

namespace {

bool hostCharacter(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_';
}

}  // namespace

std::variant<MqttUrl, std::string> MqttUrl::parse(std::string_view text)
{
    const auto refuse = [&](const std::string& why) {
        return "not an MQTT URL mqtt://HOST:PORT/TOPIC (" + why + "): '" + std::string(text) + "'";
    };
    constexpr std::string_view kScheme = "mqtt://";
    if (text.substr(0, kScheme.size()) != kScheme) {
        return refuse(text.starts_with("mqtts://") ? "TLS (mqtts) is not supported"
                                                   : "it must begin with mqtt://");
    }
    std::string_view rest = text.substr(kScheme.size());
    // Only the first slash divides: broker:1884/plant/a gives the authority broker:1884 and the
    // topic plant/a.
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return refuse("no topic");
    std::string_view authority = rest.substr(0, slash);
    const std::string_view topic = rest.substr(slash + 1);
    if (authority.find('@') != std::string_view::npos) {
        return refuse("a user or password does not belong in it");
    }

    MqttUrl url;
    std::string_view portText;
    // The brackets keep the colons of an IPv6 address apart from the one before the port; what
    // follows the closing bracket must be empty or begin with a colon.
    if (authority.starts_with("[")) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return refuse("an IPv6 address without its ']'");
        url.host = std::string(authority.substr(1, close - 1));
        const bool ipv6 =
            !url.host.empty() && std::all_of(url.host.begin(), url.host.end(), [](char c) {
                return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
            });
        if (!ipv6) return refuse("a bad IPv6 address");
        authority.remove_prefix(close + 1);
        if (!authority.empty() && !authority.starts_with(":")) return refuse("a bad host");
        if (!authority.empty()) portText = authority.substr(1);
        if (!authority.empty() && portText.empty()) return refuse("an empty port");
    } else {
        const auto colon = authority.find(':');
        // Without a colon find() gives npos, and substr() then takes the whole authority as the
        // host.
        url.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) {
            portText = authority.substr(colon + 1);
            if (portText.empty()) return refuse("an empty port");
        }
        if (url.host.empty()) return refuse("no host");
        if (!std::all_of(url.host.begin(), url.host.end(), hostCharacter) ||
            url.host.front() == '-' || url.host.front() == '.') {
            return refuse("a bad host name");
        }
    }
    // Empty here means that no port was written, as a colon with nothing after it was refused
    // above; url.port then keeps its default.
    if (!portText.empty()) {
        // At most five digits, so std::stoi() can neither throw nor overflow: 99999 passes here
        // and fails the range check.
        if (portText.size() > 5 || !std::all_of(portText.begin(), portText.end(),
                                                [](char c) { return c >= '0' && c <= '9'; })) {
            return refuse("the port is no number");
        }
        url.port = std::stoi(std::string(portText));
        if (url.port < 1 || url.port > 65535) return refuse("the port is not in 1-65535");
    }

    if (topic.empty()) return refuse("no topic");
    // Nothing here decodes escapes, so a % sequence would end up in the topic as written.
    if (topic.find_first_of("?%") != std::string_view::npos) {
        return refuse("a query or an escape in the topic");
    }
    // The cast matters for UTF-8: where char is signed, bytes from 0x80 up are negative and would
    // count as below a space.
    if (std::any_of(topic.begin(), topic.end(),
                    [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7F; })) {
        return refuse("a space or control character in the topic");
    }
    url.topic = std::string(topic);
    // The length is tested first, which keeps the cast to int in range.
    if (topic.size() > 65535 ||
        mosquitto_validate_utf8(url.topic.data(), static_cast<int>(url.topic.size())) !=
            MOSQ_ERR_SUCCESS) {
        return refuse("the topic is no UTF-8 text of at most 65535 bytes");
    }
    if (mosquitto_pub_topic_check2(url.topic.data(), url.topic.size()) != MOSQ_ERR_SUCCESS) {
        return refuse("wildcards + and # are for subscribers");
    }
    return url;
}

}  // namespace ktm
