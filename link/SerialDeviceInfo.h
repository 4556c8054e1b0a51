#pragma once

#include <map>
#include <string>

namespace ktm {

// One serial device as the system's device manager knows it: its node, its stable name under
// /dev/serial/by-id/ (USB adapters only) and what its USB descriptors say. Taken apart from
// the device's udev properties, so that the parsing is plain data.
struct SerialDeviceInfo {
    static constexpr const char* kByIdDir = "/dev/serial/by-id/";

    std::string devnode;    // "/dev/ttyUSB0"
    std::string byId;       // "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0"
    std::string vendorId;   // "0403"
    std::string productId;  // "6001"
    std::string vendor;     // "FTDI" (the database's name when it has one)
    std::string product;    // "FT232R USB UART"
    std::string serial;     // "A10K3XYZ"

    // properties: udev's names (DEVLINKS, ID_VENDOR_ID, ID_MODEL_ENC, ID_SERIAL_SHORT, ...).
    static SerialDeviceInfo fromProperties(const std::string& devnode,
                                           const std::map<std::string, std::string>& properties);
    // udev's "\x20"-style escapes undone (ID_MODEL_ENC, ID_VENDOR_ENC).
    static std::string unescape(const std::string& encoded);

    // The port list's tooltip: the by-id name and the product, one a line; empty when the
    // system knows neither.
    std::string tooltip() const;
};

}  // namespace ktm
