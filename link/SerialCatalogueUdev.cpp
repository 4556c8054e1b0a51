/*
 * Lists the terminals udev knows and watches for ones added or removed. Both list() and
 * nextChange() turn a udev device into a SerialDeviceInfo through infoOf(), which turns away
 * terminals without a node or a parent. The constructor sets the monitor up in full or leaves
 * monitor_ null, and that one pointer tells the other methods whether watching works. A caller
 * waits on pollDescriptor(), then calls nextChange() until it returns nothing.
 */
#include <libudev.h>

#include <algorithm>
#include <map>

#include "link/SerialCatalogue.h"

namespace ktm {

namespace {

// Each handle drops its one reference on every way out, early returns included; unique_ptr skips
// the call for a null handle.
struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
    void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
};
template <typename T>
using Owned = std::unique_ptr<T, UdevDeleter>;

std::optional<SerialDeviceInfo> infoOf(udev_device* device)
{
    const char* node = udev_device_get_devnode(device);
    // A terminal without a parent device is virtual (tty1, ptmx, console).
    if (node == nullptr || udev_device_get_parent(device) == nullptr) return std::nullopt;
    std::map<std::string, std::string> properties;
    for (udev_list_entry* e = udev_device_get_properties_list_entry(device); e != nullptr;
         e = udev_list_entry_get_next(e)) {
        // A property without a value is stored as empty text, which later reads the same as a
        // missing one.
        const char* value = udev_list_entry_get_value(e);
        properties[udev_list_entry_get_name(e)] = value != nullptr ? value : "";
    }
    return SerialDeviceInfo::fromProperties(node, properties);
}

}  // namespace

// Members are destroyed in reverse order, so the monitor is released before the context it was
// made from.
struct SerialCatalogue::Monitor {
    Owned<udev> context;
    Owned<udev_monitor> monitor;
};

std::vector<SerialDeviceInfo> SerialCatalogue::list()
{
    std::vector<SerialDeviceInfo> found;
    const Owned<udev> u(udev_new());
    if (!u) return found;
    const Owned<udev_enumerate> e(udev_enumerate_new(u.get()));
    if (!e || udev_enumerate_add_match_subsystem(e.get(), "tty") < 0 ||
        udev_enumerate_scan_devices(e.get()) < 0) {
        return found;
    }
    for (udev_list_entry* entry = udev_enumerate_get_list_entry(e.get()); entry != nullptr;
         entry = udev_list_entry_get_next(entry)) {
        const Owned<udev_device> d(
            udev_device_new_from_syspath(u.get(), udev_list_entry_get_name(entry)));
        // The device may have been unplugged since the scan.
        if (!d) continue;
        if (auto info = infoOf(d.get())) found.push_back(std::move(*info));
    }
    // Plain text order: /dev/ttyUSB10 comes before /dev/ttyUSB2.
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.devnode < b.devnode; });
    return found;
}

SerialCatalogue::SerialCatalogue()
{
    Owned<udev> u(udev_new());
    if (!u) return;
    Owned<udev_monitor> m(udev_monitor_new_from_netlink(u.get(), "udev"));
    // The filter goes in before receiving starts, so that events of other subsystems do not queue
    // up.
    if (!m || udev_monitor_filter_add_match_subsystem_devtype(m.get(), "tty", nullptr) < 0 ||
        udev_monitor_enable_receiving(m.get()) < 0) {
        return;
    }
    monitor_ = std::make_unique<Monitor>(Monitor{std::move(u), std::move(m)});
}

SerialCatalogue::~SerialCatalogue() = default;

bool SerialCatalogue::started() const
{
    return monitor_ != nullptr;
}

int SerialCatalogue::pollDescriptor() const
{
    return monitor_ ? udev_monitor_get_fd(monitor_->monitor.get()) : -1;
}

std::optional<SerialCatalogue::Change> SerialCatalogue::nextChange()
{
    if (!monitor_) return std::nullopt;
    // The monitor's socket does not block: nothing waiting is a null device.
    while (true) {
        const Owned<udev_device> d(udev_monitor_receive_device(monitor_->monitor.get()));
        if (!d) return std::nullopt;
        const char* action = udev_device_get_action(d.get());
        if (action == nullptr) continue;
        const std::string a = action;
        // Other events, such as "change", are used up here and the loop goes on, so a readable
        // descriptor may still yield nothing.
        if (a != "add" && a != "remove") continue;
        auto info = infoOf(d.get());
        if (!info) continue;
        return Change{a == "add" ? Change::Action::Added : Change::Action::Removed,
                      std::move(*info)};
    }
}

}  // namespace ktm
