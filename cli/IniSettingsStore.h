#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/SettingsStore.h"

namespace ktm {

// The console's per-user INI file, read without Qt: sections and keys as QSettings writes
// them for plain text (COM1=/dev/ttyUSB0, RestartGuard=5AA5). Read only: the command line
// never changes the console's settings, so setValue() does nothing.
class IniSettingsStore : public SettingsStore {
public:
    // $XDG_CONFIG_HOME/ktm27qx-console.ini, or ~/.config/ktm27qx-console.ini; empty when
    // neither variable is set.
    static std::string consoleFilePath();

    // A file that is missing, unreadable or not a regular file reads as empty.
    static IniSettingsStore fromFile(const std::string& path);
    static IniSettingsStore fromText(const std::string& text);

    std::optional<std::string> value(std::string_view section, std::string_view key) const override;
    void setValue(std::string_view section, std::string_view key, std::string_view value) override;
    std::vector<std::string> keys(std::string_view section) const override;

private:
    std::map<std::pair<std::string, std::string>, std::string, std::less<>> values_;
};

}  // namespace ktm
