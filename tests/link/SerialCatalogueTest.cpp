// The serial devices the system knows: udev's properties taken apart on plain data, and the
// catalogue and its monitor on this machine, which may have no USB adapter at all.
#include <gtest/gtest.h>
#include <poll.h>

#include "link/SerialCatalogue.h"
#include "tests/link/Pty.h"

namespace ktm {
namespace {

TEST(SerialDeviceInfo, AUsbAdapterGivesItsStableNameVendorProductAndSerial)
{
    const SerialDeviceInfo d = SerialDeviceInfo::fromProperties(
        "/dev/ttyUSB0",
        {{"DEVLINKS",
          "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0 "
          "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0"},
         {"ID_VENDOR_ID", "0403"},
         {"ID_MODEL_ID", "6001"},
         {"ID_VENDOR", "FTDI"},
         {"ID_VENDOR_ENC", "FTDI"},
         {"ID_VENDOR_FROM_DATABASE", "Future Technology Devices International, Ltd"},
         {"ID_MODEL", "FT232R_USB_UART"},
         {"ID_MODEL_ENC", "FT232R\\x20USB\\x20UART\\x20\\x20"},
         {"ID_SERIAL_SHORT", "A10K3XYZ"}});
    EXPECT_EQ(d.devnode, "/dev/ttyUSB0");
    EXPECT_EQ(d.byId, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0");
    EXPECT_EQ(d.vendorId, "0403");
    EXPECT_EQ(d.productId, "6001");
    EXPECT_EQ(d.vendor, "Future Technology Devices International, Ltd");
    EXPECT_EQ(d.product, "FT232R USB UART");  // padding dropped
    EXPECT_EQ(d.serial, "A10K3XYZ");
    EXPECT_EQ(d.tooltip(),
              "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0\nFT232R USB UART");
}

TEST(SerialDeviceInfo, ABuiltInPortHasNoStableNameAndNoTooltip)
{
    const SerialDeviceInfo d = SerialDeviceInfo::fromProperties(
        "/dev/ttyS0", {{"DEVLINKS", "/dev/serial/by-path/platform-serial8250"}});
    EXPECT_TRUE(d.byId.empty());
    EXPECT_TRUE(d.product.empty());
    EXPECT_EQ(d.tooltip(), "");
    // Only the plain model name: underscores as the system has them.
    EXPECT_EQ(SerialDeviceInfo::fromProperties("/dev/ttyACM0", {{"ID_MODEL", "CDC_ACM"}}).tooltip(),
              "CDC_ACM");
}

TEST(SerialDeviceInfo, EscapesAreUndoneAndBrokenOnesKeptAsText)
{
    EXPECT_EQ(SerialDeviceInfo::unescape("A\\x20B"), "A B");
    EXPECT_EQ(SerialDeviceInfo::unescape("A\\x0aB"), "AB");  // no control characters
    EXPECT_EQ(SerialDeviceInfo::unescape("A\\xZZ"), "A\\xZZ");
    EXPECT_EQ(SerialDeviceInfo::unescape("\\x4"), "\\x4");
}

TEST(SerialCatalogue, ListsOnlyDevicesWithHardwareAndNeverAPseudoTerminal)
{
    Pty pty;
    for (const SerialDeviceInfo& d : SerialCatalogue::list()) {
        EXPECT_TRUE(d.devnode.starts_with("/dev/")) << d.devnode;
        EXPECT_FALSE(d.devnode.starts_with("/dev/pts/")) << d.devnode;
        // Built-in ports have no stable name; only USB adapters do.
        if (d.devnode.starts_with("/dev/ttyS")) {
            EXPECT_TRUE(d.byId.empty()) << d.devnode;
        }
    }
    EXPECT_FALSE(SerialCatalogue::find(pty.slavePath()).has_value());
    EXPECT_FALSE(SerialCatalogue::find("/nonexistent/ttyUSB0").has_value());
}

TEST(SerialCatalogue, TheMonitorStartsAndStopsAndNeverWaits)
{
    for (int i = 0; i < 3; ++i) {
        SerialCatalogue watch;
        if (!watch.started()) {
            EXPECT_EQ(watch.pollDescriptor(), -1);
            EXPECT_FALSE(watch.nextChange().has_value());
            continue;
        }
        ASSERT_GE(watch.pollDescriptor(), 0);
        pollfd p{watch.pollDescriptor(), POLLIN, 0};
        ::poll(&p, 1, 0);
        // Nothing is plugged in meanwhile: no change, and the call does not block.
        if ((p.revents & POLLIN) == 0) {
            EXPECT_FALSE(watch.nextChange().has_value());
        }
    }
}

}  // namespace
}  // namespace ktm
