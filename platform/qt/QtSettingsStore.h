#pragma once

#include <QString>
#include <memory>

#include "platform/SettingsStore.h"

class QSettings;

namespace ktm {

// The per-user settings as an INI file named after the application, in the user's config
// folder ($XDG_CONFIG_HOME, else ~/.config): ~/.config/ktm27qx-console.ini for the console.
// A damaged or unreadable file reads as if it held nothing; every write reaches the disk at once,
// and only a value that differs from the stored one is written. A path that holds anything but
// a regular file (a FIFO, a device, a socket) reads as empty and is never opened nor written.
class QtSettingsStore : public SettingsStore {
public:
    explicit QtSettingsStore(const QString& applicationName = defaultApplicationName());
    ~QtSettingsStore() override;
    QtSettingsStore(const QtSettingsStore&) = delete;
    QtSettingsStore& operator=(const QtSettingsStore&) = delete;

    // The executable's file name without its extension.
    static QString defaultApplicationName();
    static QString filePathFor(const QString& applicationName);
    QString fileName() const;

    std::optional<std::string> value(std::string_view section, std::string_view key) const override;
    void setValue(std::string_view section, std::string_view key, std::string_view value) override;
    std::vector<std::string> keys(std::string_view section) const override;

private:
    QString fileName_;
    std::unique_ptr<QSettings> settings_;  // none when the path is not a regular file
};

}  // namespace ktm
