#include "cli/IniSettingsStore.h"

#include <sys/stat.h>

#include <CLI/Config.hpp>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace ktm {

std::string IniSettingsStore::consoleFilePath()
{
    // The console's QStandardPaths::GenericConfigLocation.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && *xdg == '/') return std::string(xdg) + "/ktm27qx-console.ini";
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') return std::string(home) + "/.config/ktm27qx-console.ini";
    return {};
}

IniSettingsStore IniSettingsStore::fromFile(const std::string& path)
{
    // A FIFO or a device would block the read or feed it for ever.
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return fromText(text.str());
}

IniSettingsStore IniSettingsStore::fromText(const std::string& text)
{
    // No arrays and no trailing comments: a device path keeps its commas and semicolons.
    CLI::ConfigINI reader;
    reader.arrayBounds('\0', '\0')->arrayDelimiter('\0')->comment('\0');
    std::istringstream in(text);
    IniSettingsStore store;
    for (const CLI::ConfigItem& item : reader.from_config(in)) {
        // "++" and "--" mark where sections begin and end.
        if (item.parents.size() != 1 || item.name == "++" || item.name == "--") continue;
        std::string value;
        for (const std::string& part : item.inputs) {
            // The reader cuts an unquoted value at its spaces.
            if (!value.empty()) value += ' ';
            value += part;
        }
        store.values_[{item.parents.front(), item.name}] = value;
    }
    return store;
}

std::optional<std::string> IniSettingsStore::value(std::string_view section,
                                                   std::string_view key) const
{
    const auto it = values_.find(std::pair<std::string, std::string>(section, key));
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void IniSettingsStore::setValue(std::string_view, std::string_view, std::string_view) {}

std::vector<std::string> IniSettingsStore::keys(std::string_view section) const
{
    std::vector<std::string> out;
    for (const auto& [where, value] : values_) {
        if (where.first == section) out.push_back(where.second);
    }
    return out;
}

}  // namespace ktm
