#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ktm {

// The per-user settings store of one application: text values by section and key.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    virtual std::optional<std::string> value(std::string_view section,
                                             std::string_view key) const = 0;
    virtual void setValue(std::string_view section, std::string_view key,
                          std::string_view value) = 0;
    // The keys present in a section, in no particular order.
    virtual std::vector<std::string> keys(std::string_view section) const = 0;
};

}  // namespace ktm
