#pragma once

#include <string>

#include "platform/SettingsStore.h"
#include "platform/settings/IniDocument.h"

namespace ktm {

// The console's settings file, which the command line reads too, read as QSettings reads it
// (IniDocument) and written so that QSettings reads back what was set.
//
// A missing file reads as empty and is made at the first write. Anything at the path that is
// not a regular file (a FIFO, a device, a socket, a folder), or a file that cannot be read,
// reads as empty and is never opened for writing. A value is written only when it differs from
// the one in the file: the file is read again, the one line edited (comments and every other
// line kept), and the whole written to a new file in the same folder that then replaces it,
// with the old file's mode. A link is written through only when the user owns it and the
// regular file it leads to; otherwise nothing is written. Writers take turns (a lock on the
// folder), so that two consoles keep each other's changes.
class SettingsFile : public SettingsStore {
public:
    // $XDG_CONFIG_HOME/ktm27qx-console.ini (when that is an absolute path), else
    // ~/.config/ktm27qx-console.ini; empty when neither variable says where.
    static std::string consolePath();

    explicit SettingsFile(std::string path);

    const std::string& path() const { return path_; }

    std::optional<std::string> value(std::string_view section, std::string_view key) const override;
    void setValue(std::string_view section, std::string_view key, std::string_view value) override;
    std::vector<std::string> keys(std::string_view section) const override;

private:
    std::string path_;
    IniDocument document_;  // the file as last read or written
    bool writable_ = false;
};

}  // namespace ktm
