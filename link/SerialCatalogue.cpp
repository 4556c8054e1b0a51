/*
 * Looks up a device path among the listed serial devices by comparing device nodes, after
 * following symbolic links.
 */
#include "link/SerialCatalogue.h"

#include <stdlib.h>

#include <climits>

namespace ktm {

std::optional<SerialDeviceInfo> SerialCatalogue::find(const std::string& devicePath)
{
    return find(list(), devicePath);
}

std::optional<SerialDeviceInfo> SerialCatalogue::find(const std::vector<SerialDeviceInfo>& devices,
                                                      const std::string& devicePath)
{
    char resolved[PATH_MAX];
    // A path that cannot be resolved, because nothing exists there, is compared as it was given.
    const std::string node =
        ::realpath(devicePath.c_str(), resolved) != nullptr ? resolved : devicePath;
    for (const SerialDeviceInfo& d : devices) {
        if (d.devnode == node) return d;
    }
    return std::nullopt;
}

}  // namespace ktm
