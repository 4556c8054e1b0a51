// The console against a faulty line and a faulty machine: a simulator that answers wrongly
// or goes away, a settings file that cannot be read, a port that another program holds, a
// port map pointing at something that is no terminal. Nothing may crash or spin, no field
// may show a value the module did not send, the monitor shows only frames that passed the
// CRC test as received (several joined, said not to answer the request), and the console
// works for the next command once the fault is gone.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QTemporaryDir>
#include <fstream>
#include <sstream>

#include "link/PosixSerialLibrary.h"
#include "platform/settings/SettingsFile.h"
#include "protocol/ReplyMatch.h"
#include "tests/console/SimConsole.h"

namespace ktm {
namespace {

using test::qs;
using test::SimConsole;

// CPU time this process used, user and system, in milliseconds.
double cpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Every "接收" entry of the monitor holds a frame whose CRC checks, or whole such frames
// joined, which the next line says do not answer the request.
void expectOnlyGoodFramesReceived(const std::string& monitor)
{
    std::istringstream lines(monitor);
    std::string line;
    bool next = false;
    bool joined = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (joined) {
            EXPECT_EQ(line, "应答与本次请求不符");
        }
        joined = false;
        if (next) {
            const auto frame = GetByteArrForHexString(line);
            ASSERT_TRUE(frame) << line;
            joined = !CheckCRC(*frame, static_cast<std::int16_t>(frame->size()));
            EXPECT_TRUE(!joined || ReplyMatch::wholeFrames(*frame)) << line;
        }
        next = line == "接收: ";
    }
}

struct FaultRow {
    const char* name;
    const char* fault;
    // What the temperature box shows after the faulty exchange: the module's value when the
    // whole reply came through in the end, or still the prepared blank.
    const char* shownAfterFault;
    int waitMs;
};

void PrintTo(const FaultRow& row, std::ostream* os)
{
    *os << row.name;
}

class LineFaults : public ::testing::TestWithParam<FaultRow> {};

TEST_P(LineFaults, ConsoleShowsOnlyWhatTheModuleSentAndRecovers)
{
    const FaultRow& row = GetParam();
    SimConsole c({"--temperature", "19.5", "--fault", row.fault, "--fault-count", "1"});
    ASSERT_TRUE(c.sim.started()) << c.sim.startError();
    c.openAt("9600");
    ASSERT_TRUE(c.button("cmdClosePort").isEnabled());
    c.box("Slaveaddr").setText("1");

    const double cpuBefore = cpuMs();
    c.button("Command8").click();
    QTest::qWait(row.waitMs);
    EXPECT_EQ(c.text("CH1"), row.shownAfterFault);
    expectOnlyGoodFramesReceived(c.monitor());
    // A second of waiting costs next to nothing: no spinning on whatever the line did.
    EXPECT_LT(cpuMs() - cpuBefore, 0.3 * row.waitMs + 300);

    // The fault is gone: the next command works as usual.
    ASSERT_TRUE(c.exchange("Command8")) << c.monitor();
    EXPECT_EQ(c.text("CH1"), "19.5");
    expectOnlyGoodFramesReceived(c.monitor());
    EXPECT_TRUE(c.boxes.shown.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Sim, LineFaults,
    ::testing::Values(
        FaultRow{"Silent", "silent", " ", 1200}, FaultRow{"CorruptByte", "corrupt-byte", " ", 1200},
        FaultRow{"Truncated", "truncate", " ", 1200},
        // Two answers within one wait are one burst to the console, which answers nothing.
        FaultRow{"TwoRepliesInARow", "double", " ", 1200},
        // A gap shorter than the link's 100 ms quiet time: one burst.
        FaultRow{"SplitShortGap", "split:40", "19.5", 1200},
        // Longer than the quiet time but within the console's 300 ms wait: two announcements,
        // the wait starts again, and the halves are taken together.
        FaultRow{"SplitLongGap", "split:250", "19.5", 1500},
        // Longer than the whole wait: each half is taken alone and fails the CRC.
        FaultRow{"SplitBeyondTheWait", "split:700", " ", 2000},
        // Noise well after the reply: the reply is shown, the noise dropped.
        FaultRow{"NoiseAfterTheReply", "noise:1200", "19.5", 2500},
        // Noise within the wait joins the reply: nothing is shown rather than a wrong value.
        FaultRow{"NoiseWithinTheWait", "noise:150", " ", 1500},
        // More than the link's 20480-byte buffer arrives; the first 20480 fail the CRC.
        FaultRow{"Flood", "flood:30000", " ", 3000},
        // A late answer is still the module's answer to this request.
        FaultRow{"Delayed", "delay:800", "19.5", 2000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VanishedDevice, HalfAReplyThenTheAdapterIsGoneAndTheConsoleSaysSoQuietly)
{
    SimConsole c({"--fault", "exit-mid-reply"});
    ASSERT_TRUE(c.sim.started()) << c.sim.startError();
    c.openAt("9600");
    c.box("Slaveaddr").setText("1");
    c.button("Command8").click();
    ASSERT_TRUE(c.sim.waitForExit(std::chrono::seconds(5)).has_value());
    const double cpuBefore = cpuMs();
    QTest::qWait(1000);
    EXPECT_LT(cpuMs() - cpuBefore, 300) << "polling a vanished device does not spin";
    EXPECT_EQ(c.text("CH1"), " ");
    expectOnlyGoodFramesReceived(c.monitor());
    EXPECT_EQ(c.monitor().find("接收: "), std::string::npos);

    // The next command cannot go out: the operator is told, and nothing is logged as sent.
    const std::string before = c.monitor();
    c.button("Command8").click();
    ASSERT_EQ(c.boxes.shown.size(), 1U);
    EXPECT_NE(c.boxes.shown[0].text.find("发送失败"), std::string::npos);
    EXPECT_EQ(c.monitor(), before);
    // Closing the port still works.
    c.button("cmdClosePort").click();
    EXPECT_TRUE(c.button("cmdOpenPort").isEnabled());
}

// The port is mapped to a name the simulator links to its device: when the adapter goes, the
// first command says so once, and once a device is back behind the name the next command
// opens it again and is answered, without closing and opening the port by hand.
TEST(VanishedDevice, IsReportedOnceAndTheNextCommandAfterItIsBackOpensItAgain)
{
    QTemporaryDir dir;
    const std::string link = dir.filePath("port").toStdString();
    auto sim = std::make_unique<SimulatorProcess>(
        std::vector<std::string>{"--link", link, "--fault", "exit-mid-reply"});
    ASSERT_TRUE(sim->started()) << sim->startError();
    MemorySettingsStore settings;
    RecordingMessageBox boxes;
    test::ShippedServices shipped;
    test::unmapAllPorts(settings);
    settings.setValue("Ports", "COM1", link);
    settings.setValue("Config", "ComPort", "0");
    frmMain window(shipped.with(settings, boxes));
    window.show();
    auto& rates = test::child<QComboBox>(window, "Combt");
    rates.setCurrentIndex(rates.findText("9600"));
    test::child<QPushButton>(window, "cmdOpenPort").click();
    ASSERT_TRUE(test::child<QPushButton>(window, "cmdClosePort").isEnabled());
    test::child<QLineEdit>(window, "Slaveaddr").setText("1");
    auto& read = test::child<QPushButton>(window, "Command8");
    read.click();
    ASSERT_TRUE(sim->waitForExit(std::chrono::seconds(5)).has_value());
    QTest::qWait(200);

    read.click();
    read.click();
    ASSERT_EQ(boxes.shown.size(), 1U) << "told once";
    EXPECT_EQ(boxes.shown[0].text,
              "发送失败: 串口 " + link +
                  " 已断开（设备被拔出？）。重新接上设备后，下一条命令会自动重新打开串口。");

    sim = std::make_unique<SimulatorProcess>(
        std::vector<std::string>{"--link", link, "--temperature", "19.5"});
    ASSERT_TRUE(sim->started()) << sim->startError();
    read.click();
    auto& reading = test::child<QLineEdit>(window, "CH1");
    EXPECT_TRUE(QTest::qWaitFor([&] { return reading.text() == "19.5"; }, 3000))
        << window.monitorText();
    EXPECT_EQ(boxes.shown.size(), 1U);
    window.close();
}

TEST(PortTakenByAnotherProgram, IsRefusedWithItsReasonAndNeverShared)
{
    SimConsole c({});
    ASSERT_TRUE(c.sim.started()) << c.sim.startError();
    ASSERT_EQ(c.list("ComboPort").currentText(), qs("COM1"));

    // Another program takes the line after the console has listed it.
    PortMap map;
    map.set(1, c.sim.devicePath());
    PosixSerialLibrary other(map);
    ASSERT_EQ(other.sio_open(1), 0);
    c.openAt("9600");
    EXPECT_FALSE(c.button("cmdClosePort").isEnabled()) << "never shared";
    ASSERT_EQ(c.boxes.shown.size(), 1U);
    EXPECT_NE(c.boxes.shown[0].text.find("正被其他程序占用"), std::string::npos);

    // Once the other program lets go, the console gets the port.
    other.sio_close(1);
    c.openAt("9600");
    EXPECT_TRUE(c.button("cmdClosePort").isEnabled());
}

TEST(PortMapPointingAtNoTerminal, RegularFileAndMissingPathAreNeverOpenedOrWritten)
{
    QTemporaryDir dir;
    const std::string file = dir.filePath("not-a-port").toStdString();
    {
        std::ofstream(file) << "precious";
    }
    MemorySettingsStore settings;
    test::unmapAllPorts(settings);
    settings.setValue("Ports", "COM1", file);
    settings.setValue("Ports", "COM2", dir.filePath("missing").toStdString());
    RecordingMessageBox boxes;
    test::ShippedServices shipped;
    {
        frmMain window(shipped.with(settings, boxes));
        window.show();
        EXPECT_EQ(test::child<QComboBox>(window, "ComboPort").count(), 0);
        window.close();
    }
    std::ifstream in(file);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "precious");
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("missing")));
}

TEST(DamagedSettingsFile, ConsoleStartsWithDefaultsAndSaysNothingAboutIt)
{
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    {
        QFile f(home.filePath("ktm27qx-console.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Config\nComPort=\xff\xfe\n[[[Ports]\nCOM1=\n\x00\x01garbage=", 40);
    }
    SimulatorProcess sim;
    ASSERT_TRUE(sim.started()) << sim.startError();
    SettingsFile settings(SettingsFile::consolePath());
    // The user's own entry for the simulator is still honoured after the damage is skipped.
    settings.setValue("Ports", "COM70", sim.devicePath());
    RecordingMessageBox boxes;
    test::ShippedServices shipped;
    frmMain window(shipped.with(settings, boxes));
    window.show();
    EXPECT_TRUE(boxes.shown.empty());
    auto& ports = test::child<QComboBox>(window, "ComboPort");
    EXPECT_GE(ports.findText(qs("COM70")), 0);
    EXPECT_EQ(test::child<QComboBox>(window, "Combt").currentText(), qs("300"));
    window.close();
    qunsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace ktm
