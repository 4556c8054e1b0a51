/*
 * Prints the serial devices the system knows or, when watching, reports each one as it comes and
 * goes. run() picks one of the two paths, and both turn a device into the same row through
 * cells(), which asks portsOf() for its COMn names. The listing gathers its rows first so that it
 * can size the columns, while a watch prints changes as they arrive. Records go to out_, hints and
 * errors to err_.
 */
#include "cli/PortsCommand.h"

#include <algorithm>
#include <csignal>

#include "cli/ExitCode.h"
#include "platform/posix/PollLoop.h"

namespace ktm {

namespace {

// The order must match the cells returned by cells(): names, widths and values are paired by index
// alone.
const std::vector<std::string> kColumns{"port",       "device", "by-id",   "vendor-id",
                                        "product-id", "vendor", "product", "serial"};

std::string joined(const std::vector<std::string>& words, const char* between)
{
    std::string text;
    for (const auto& w : words) text += (text.empty() ? "" : between) + w;
    return text;
}

}  // namespace

PortsCommand::PortsCommand(const CliOptions& options, PortMap map, std::FILE* out, std::FILE* err)
    : o_(options), map_(std::move(map)), out_(out), err_(err), writer_(options.format, out)
{
}

std::vector<std::string> PortsCommand::portsOf(const PortMap& map, const SerialDeviceInfo& device)
{
    std::vector<std::string> ports;
    // find() searches a list, so the device is wrapped in a list of one.
    const std::vector<SerialDeviceInfo> only{device};
    for (int port = PortMap::kFirstPort; port <= PortMap::kLastPort; ++port) {
        const auto path = map.devicePath(port);
        if (!path) continue;
        // A removed device's links are gone already: its names are compared as written.
        if (*path == device.devnode || (!device.byId.empty() && *path == device.byId) ||
            SerialCatalogue::find(only, *path)) {
            ports.push_back("COM" + std::to_string(port));
        }
    }
    return ports;
}

std::vector<RecordWriter::Cell> PortsCommand::cells(const SerialDeviceInfo& d) const
{
    const std::vector<std::string> ports = portsOf(map_, d);
    // People get commas, CSV gets spaces so that the list adds no comma to the field, and JSON
    // gets an array. Ports 3 and 7 give "COM3,COM7", "COM3 COM7" and ["COM3","COM7"]; no port
    // gives "-", an empty field and [].
    RecordWriter::Cell port{ports.empty() ? "-" : joined(ports, ","), joined(ports, " "),
                            nlohmann::json(ports)};
    const auto text = &RecordWriter::textCell;
    return {port,           text(d.devnode), text(d.byId),  text(d.vendorId), text(d.productId),
            text(d.vendor), text(d.product), text(d.serial)};
}

void PortsCommand::printList(const std::vector<SerialDeviceInfo>& devices)
{
    std::vector<std::vector<RecordWriter::Cell>> rows;
    for (const auto& d : devices) rows.push_back(cells(d));
    // Only text output replaces an empty listing with a hint; CSV still gets its header line.
    if (rows.empty() && o_.format == OutputFormat::Text) {
        if (!o_.quiet) std::fputs("no serial device known to the system\n", err_);
        return;
    }
    // Text columns as wide as their widest value.
    std::vector<int> widths;
    for (std::size_t c = 0; c < kColumns.size(); ++c) {
        // The heading is the minimum width. Bytes are counted here but characters when padding, so
        // a non-ASCII value only widens its column.
        std::size_t w = kColumns[c].size();
        for (const auto& row : rows) w = std::max(w, row[c].text.size());
        widths.push_back(static_cast<int>(w) + 2);
    }
    writer_.columns(kColumns, widths);
    for (const auto& row : rows) writer_.row(row);
}

void PortsCommand::printChange(const SerialCatalogue::Change& change)
{
    const bool added = change.action == SerialCatalogue::Change::Action::Added;
    std::vector<RecordWriter::Cell> row = cells(change.device);
    const std::string event = added ? "added" : "removed";
    if (o_.format == OutputFormat::Text) {
        // One line an event, its values in the listing's order, the unknown ones left out.
        std::string line = event;
        for (const auto& cell : row) {
            if (cell.text != "-") line += "  " + cell.text;
        }
        std::fprintf(out_, "%s\n", line.c_str());
        std::fflush(out_);
        return;
    }
    // The header waits for the first change and is written once. The empty width list does no
    // harm, because text output has already returned above.
    if (!changesBegun_) {
        std::vector<std::string> names{"event"};
        names.insert(names.end(), kColumns.begin(), kColumns.end());
        writer_.columns(names, {});
        changesBegun_ = true;
    }
    row.insert(row.begin(), {event, event, event});
    writer_.row(row);
}

int PortsCommand::run()
{
    if (o_.watchPorts) return watch();
    printList(SerialCatalogue::list());
    return toStatus(ExitCode::Success);
}

int PortsCommand::watch()
{
    SerialCatalogue catalogue;
    if (!catalogue.started()) {
        std::fputs(
            "ktm27qx: cannot watch for serial adapters: the system's device manager (udev) "
            "does not tell this program\n",
            err_);
        return toStatus(ExitCode::Failure);
    }
    PollLoop loop;
    // An interrupt is the normal end of a watch, hence the 0.
    if (!loop.onSignal({SIGINT, SIGTERM, SIGHUP}, [&](int) { loop.quit(0); })) {
        std::fputs("ktm27qx: cannot catch the interrupt signal\n", err_);
        return toStatus(ExitCode::Failure);
    }
    // One wake-up can stand for several changes, so they are taken until none is left.
    loop.watch(catalogue.pollDescriptor(), PollLoop::Readable, [&](PollLoop::IoEvents) {
        while (const auto change = catalogue.nextChange()) printChange(*change);
    });
    if (!o_.quiet) {
        std::fputs("waiting for serial adapters to be plugged in or removed; Ctrl-C ends\n", err_);
    }
    return loop.run();
}

}  // namespace ktm
