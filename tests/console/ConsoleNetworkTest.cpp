// The console with ports on the network: COM5 mapped to ser2net's raw TCP port and COM6 to its
// RFC 2217 port, both in front of the simulator's pseudo-terminal, each read with the
// temperature's button in real time.
#include <gtest/gtest.h>

#include "tests/console/SimConsole.h"
#include "tests/support/Ser2netProcess.h"

namespace ktm {
namespace {

using test::qs;

TEST(ConsoleOnNetwork, ReadsTheTemperatureThroughTcpAndThroughRfc2217)
{
    ASSERT_TRUE(Ser2netProcess::installed()) << "ser2net is not installed (scripts/install-deps)";
    SimulatorProcess sim({"--temperature", "-2.8"});
    ASSERT_TRUE(sim.started()) << sim.startError();
    Ser2netProcess server(sim.devicePath());
    ASSERT_TRUE(server.started()) << server.startError();

    MemorySettingsStore settings;
    RecordingMessageBox boxes;
    test::ShippedServices shipped;
    test::unmapAllPorts(settings);
    settings.setValue("Ports", "COM5", server.rawUrl());
    settings.setValue("Ports", "COM6", server.rfc2217Url());
    frmMain window(shipped.with(settings, boxes));
    window.show();
    auto& ports = test::child<QComboBox>(window, "ComboPort");
    auto& open = test::child<QPushButton>(window, "cmdOpenPort");
    auto& close = test::child<QPushButton>(window, "cmdClosePort");
    auto& rates = test::child<QComboBox>(window, "Combt");
    auto& reading = test::child<QLineEdit>(window, "CH1");
    test::child<QLineEdit>(window, "Slaveaddr").setText("1");
    EXPECT_GE(ports.findText("COM5"), 0);
    EXPECT_GE(ports.findText("COM6"), 0);
    // The system knows no adapter behind a network port: no tooltip.
    EXPECT_TRUE(ports.itemData(ports.findText("COM5"), Qt::ToolTipRole).toString().isEmpty());

    for (const char* entry : {"COM5", "COM6"}) {
        SCOPED_TRACE(entry);
        ports.setCurrentIndex(ports.findText(qs(entry)));
        rates.setCurrentIndex(rates.findText("9600"));
        reading.clear();
        // The server may still be letting go of the device for the last connection.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                open.click();
                return close.isEnabled();
            },
            3000))
            << "the port did not open";
        test::child<QPushButton>(window, "Command8").click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return reading.text() == "-2.8"; }, 3000))
            << reading.text().toStdString() << "\n"
            << window.monitorText();
        close.click();
    }
    window.close();
}

// Nothing listens on the port: the message at load names the host and port.
TEST(ConsoleOnNetwork, ARefusedNetworkPortIsNamedAtLoadWithItsHostAndPort)
{
    const std::string port = std::to_string(Ser2netProcess::freePort());
    const std::string url = "rfc2217://127.0.0.1:" + port;
    MemorySettingsStore settings;
    RecordingMessageBox boxes;
    test::ShippedServices shipped;
    test::unmapAllPorts(settings);
    settings.setValue("Ports", "COM8", url);
    frmMain window(shipped.with(settings, boxes));
    window.show();
    ASSERT_EQ(boxes.shown.size(), 2U);
    EXPECT_EQ(boxes.shown[0].text, "未发现串口!");
    EXPECT_EQ(boxes.shown[1].text, "下列串口存在但无法打开，未列入串口列表：\n串口 COM8 (" + url +
                                       ") 无法连接：网络串口服务器 127.0.0.1:" + port +
                                       " 拒绝连接。请检查地址和端口，并确认服务器正在运行。");
    window.close();
}

}  // namespace
}  // namespace ktm
