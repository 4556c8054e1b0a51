#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/CliOptions.h"
#include "cli/RecordWriter.h"
#include "link/PortMap.h"
#include "link/SerialCatalogue.h"

namespace ktm {

// ktm27qx ports: every serial device the system knows (SerialCatalogue), with its stable
// /dev/serial/by-id name, its USB vendor, product and serial number, and the COMn the
// console's port map gives it; with --watch, the adapters plugged in and removed until
// interrupted instead.
class PortsCommand {
public:
    PortsCommand(const CliOptions& options, PortMap map, std::FILE* out, std::FILE* err);

    int run();

    // The listing and one change, as run() prints them.
    void printList(const std::vector<SerialDeviceInfo>& devices);
    void printChange(const SerialCatalogue::Change& change);

    // "COMn" for every port of the map whose path names the device, lowest first.
    static std::vector<std::string> portsOf(const PortMap& map, const SerialDeviceInfo& device);

private:
    std::vector<RecordWriter::Cell> cells(const SerialDeviceInfo& device) const;
    int watch();

    const CliOptions& o_;
    PortMap map_;
    std::FILE* out_;
    std::FILE* err_;
    RecordWriter writer_;
    bool changesBegun_ = false;
};

}  // namespace ktm
