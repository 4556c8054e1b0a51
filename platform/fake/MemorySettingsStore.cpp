/*
 * Keeps text values in an ordered map keyed by the pair of section and key; setValue() inserts or
 * overwrites, value() looks up one pair and keys() scans the whole map.
 */
#include "platform/fake/MemorySettingsStore.h"

namespace ktm {

std::optional<std::string> MemorySettingsStore::value(std::string_view section,
                                                      std::string_view key) const
{
    const auto it = values_.find(std::pair{std::string(section), std::string(key)});
    // A missing pair gives nullopt, which stays distinct from a stored empty text.
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void MemorySettingsStore::setValue(std::string_view section, std::string_view key,
                                   std::string_view value)
{
    values_[std::pair{std::string(section), std::string(key)}] = std::string(value);
}

std::vector<std::string> MemorySettingsStore::keys(std::string_view section) const
{
    std::vector<std::string> out;
    for (const auto& [name, v] : values_) {
        if (name.first == section) out.push_back(name.second);
    }
    return out;
}

}  // namespace ktm
