// The port panel on the real termios backend, with the module simulator on a pseudo-terminal
// standing in for COM1 through the settings' port map.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <memory>

#include "console/frmMain.h"
#include "link/PosixSerialLibrary.h"
#include "platform/fake/FakeKeyState.h"
#include "platform/fake/MemorySettingsStore.h"
#include "platform/fake/RecordingMessageBox.h"
#include "platform/fake/VirtualScheduler.h"
#include "platform/fake/VirtualTimer.h"
#include "tests/console/QtTestSupport.h"
#include "tests/support/SimulatorProcess.h"

namespace ktm {
namespace {

using test::qs;

TEST(PortPanelOnPty, OpensAndClosesTheSimulatorsDeviceAsCom1)
{
    SimulatorProcess sim({"--baud", "9600"});
    ASSERT_TRUE(sim.started()) << sim.startError();

    VirtualScheduler time;
    MemorySettingsStore settings;
    RecordingMessageBox boxes;
    FakeKeyState keys;
    settings.setValue("Ports", "COM1", sim.devicePath());
    settings.setValue("Config", "ComPort", "0");
    settings.setValue("Config", "Baudrate", "5");
    frmMain window(ConsoleServices{
        settings, boxes, keys, time, time,
        [&]() -> std::unique_ptr<Timer> { return time.createTimer(); },
        [](const PortMap& map) -> std::unique_ptr<SerialLibrary> {
            return std::make_unique<PosixSerialLibrary>(map);
        }});
    window.show();

    auto& ports = *window.findChild<QComboBox*>("ComboPort");
    auto& rates = *window.findChild<QComboBox*>("Combt");
    auto& openButton = *window.findChild<QPushButton*>("cmdOpenPort");
    auto& closeButton = *window.findChild<QPushButton*>("cmdClosePort");
    ASSERT_GE(ports.count(), 1);
    EXPECT_EQ(ports.currentText(), qs("COM1")) << "the first entry is remembered too";
    EXPECT_EQ(rates.currentText(), qs("9600"));

    openButton.click();
    EXPECT_TRUE(closeButton.isEnabled()) << "the pseudo-terminal opened";
    EXPECT_FALSE(openButton.isEnabled());
    EXPECT_TRUE(boxes.shown.empty());

    closeButton.click();
    EXPECT_TRUE(openButton.isEnabled());
    EXPECT_FALSE(closeButton.isEnabled());
    window.close();
}

}  // namespace
}  // namespace ktm
