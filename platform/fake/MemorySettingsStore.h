#pragma once

#include <map>
#include <string>

#include "platform/SettingsStore.h"

namespace ktm {

// Settings held in memory, for tests and for tools that must not touch the user's file.
class MemorySettingsStore : public SettingsStore {
public:
    std::optional<std::string> value(std::string_view section, std::string_view key) const override;
    void setValue(std::string_view section, std::string_view key, std::string_view value) override;
    std::vector<std::string> keys(std::string_view section) const override;

private:
    std::map<std::pair<std::string, std::string>, std::string, std::less<>> values_;
};

}  // namespace ktm
