/*
 * Checks which device path a port number leads to: from the built-in table, from settings laid
 * over it, and after edits through set. A number without a path yields nullopt, whether it is out
 * of range or merely has no device.
 */
#include <gtest/gtest.h>

#include "link/PortMap.h"
#include "platform/fake/MemorySettingsStore.h"

namespace ktm {
namespace {

TEST(PortMap, DefaultsCoverUsbAcmAndBuiltInPorts)
{
    const PortMap map = PortMap::defaults();
    // Both ends of each block are tested: 1 to 16 are ttyUSB0 to 15, 17 to 32 ttyACM0 to 15, and
    // 33 to 64 ttyS0 to 31, so port 64 gives 64 - 33 = 31.
    const struct {
        int port;
        const char* path;
    } rows[] = {{1, "/dev/ttyUSB0"},   {16, "/dev/ttyUSB15"}, {17, "/dev/ttyACM0"},
                {32, "/dev/ttyACM15"}, {33, "/dev/ttyS0"},    {64, "/dev/ttyS31"}};
    for (const auto& row : rows) EXPECT_EQ(map.devicePath(row.port), row.path) << row.port;
    // 65, 80 and 100 are valid numbers without a default; 0, -1 and 101 lie outside the range.
    for (const int none : {0, -1, 65, 80, 100, 101}) {
        EXPECT_EQ(map.devicePath(none), std::nullopt) << none;
    }
}

TEST(PortMap, SettingsOverrideAddAndRemovePorts)
{
    MemorySettingsStore settings;
    settings.setValue("Ports", "COM1", "/dev/serial/by-id/usb-rs485");
    // An empty value takes the default path away instead of leaving it in force.
    settings.setValue("Ports", "COM2", "");
    settings.setValue("Ports", "COM100", "/dev/pts/7");
    settings.setValue("Config", "COM3", "/dev/elsewhere");
    const PortMap map = PortMap::fromSettings(settings);
    EXPECT_EQ(map.devicePath(1), "/dev/serial/by-id/usb-rs485");
    EXPECT_EQ(map.devicePath(2), std::nullopt);
    EXPECT_EQ(map.devicePath(3), "/dev/ttyUSB2") << "other sections are not read";
    EXPECT_EQ(map.devicePath(100), "/dev/pts/7");
}

TEST(PortMap, KeysThatAreNotComOneToHundredAreIgnored)
{
    // COM4294967297 is 2^32 + 1, which would wrap to port 1 in 32 bits.
    for (const char* key : {"COM0", "COM101", "COM01", "COM", "com1", "COM1x", "COM-1", "COM+1",
                            " COM1", "COM1000", "Port1", "COM4294967297"}) {
        EXPECT_EQ(PortMap::portOfKey(key), std::nullopt) << key;
        MemorySettingsStore settings;
        settings.setValue("Ports", key, "/dev/pts/9");
        const PortMap map = PortMap::fromSettings(settings);
        // The whole range is searched, since a misread key could land on any port.
        for (int port = PortMap::kFirstPort; port <= PortMap::kLastPort; ++port) {
            EXPECT_NE(map.devicePath(port), "/dev/pts/9") << key;
        }
    }
    EXPECT_EQ(PortMap::portOfKey("COM1"), 1);
    EXPECT_EQ(PortMap::portOfKey("COM100"), 100);
}

TEST(PortMap, SetIgnoresNumbersOutsideTheRangeAndEmptyPathRemoves)
{
    PortMap map = PortMap::defaults();
    map.set(0, "/dev/pts/1");
    map.set(101, "/dev/pts/1");
    EXPECT_EQ(map.devicePath(0), std::nullopt);
    EXPECT_EQ(map.devicePath(101), std::nullopt);
    map.set(70, "/dev/pts/1");
    EXPECT_EQ(map.devicePath(70), "/dev/pts/1");
    map.set(70, "");
    map.set(5, "");
    EXPECT_EQ(map.devicePath(70), std::nullopt);
    EXPECT_EQ(map.devicePath(5), std::nullopt);
}

}  // namespace
}  // namespace ktm
