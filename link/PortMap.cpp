#include "link/PortMap.h"

#include <charconv>

#include "platform/SettingsStore.h"

namespace ktm {

PortMap PortMap::defaults()
{
    struct Range {
        int firstPort;
        int count;
        const char* prefix;
    };
    constexpr Range kRanges[] = {
        {1, 16, "/dev/ttyUSB"}, {17, 16, "/dev/ttyACM"}, {33, 32, "/dev/ttyS"}};
    PortMap map;
    for (const Range& r : kRanges) {
        for (int i = 0; i < r.count; ++i) map.set(r.firstPort + i, r.prefix + std::to_string(i));
    }
    return map;
}

PortMap PortMap::fromSettings(const SettingsStore& settings)
{
    PortMap map = defaults();
    for (const std::string& key : settings.keys(kSection)) {
        const auto port = portOfKey(key);
        if (!port) continue;
        if (const auto path = settings.value(kSection, key)) map.set(*port, *path);
    }
    return map;
}

std::optional<int> PortMap::portOfKey(std::string_view key)
{
    constexpr std::string_view kPrefix = "COM";
    if (!key.starts_with(kPrefix)) return std::nullopt;
    const std::string_view digits = key.substr(kPrefix.size());
    if (digits.empty() || digits.size() > 3 || digits.front() == '0') return std::nullopt;
    int port = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    if (port < kFirstPort || port > kLastPort) return std::nullopt;
    return port;
}

std::optional<std::string> PortMap::devicePath(int port) const
{
    const auto it = paths_.find(port);
    if (it == paths_.end()) return std::nullopt;
    return it->second;
}

void PortMap::set(int port, std::string path)
{
    if (port < kFirstPort || port > kLastPort) return;
    if (path.empty()) {
        paths_.erase(port);
    } else {
        paths_[port] = std::move(path);
    }
}

}  // namespace ktm
