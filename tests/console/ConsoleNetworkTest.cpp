// The console with ports on the network: COM5 mapped to ser2net's raw TCP port and COM6 to its
// RFC 2217 port, both in front of the simulator's pseudo-terminal, each read with the
// temperature's button in real time; a server that floods, one that refuses a line setting,
// one that refuses the connection, never answers or stays silent.
#include <gtest/gtest.h>

#include <QEvent>
#include <QTimer>
#include <chrono>
#include <memory>

#include "link/Rfc2217Port.h"
#include "tests/console/SimConsole.h"
#include "tests/support/FullListener.h"
#include "tests/support/ScriptedDeviceServer.h"
#include "tests/support/Ser2netProcess.h"
#include "tests/support/SilentListener.h"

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
        // The server lets go of the device for the last connection a moment after the close,
        // and takes new ones a moment after that.
        ASSERT_TRUE(server.waitUntilDeviceReleased());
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

// The console with only COM5, mapped to a server of the test's own and chosen at 9600 baud.
struct ScriptedConsole {
    explicit ScriptedConsole(const ScriptedDeviceServer& server)
    {
        test::unmapAllPorts(settings);
        settings.setValue("Ports", "COM5", server.url());
        window = std::make_unique<frmMain>(shipped.with(settings, boxes));
        window->show();
        auto& ports = control<QComboBox>("ComboPort");
        ports.setCurrentIndex(ports.findText("COM5"));
        auto& rates = control<QComboBox>("Combt");
        rates.setCurrentIndex(rates.findText("9600"));
    }
    ~ScriptedConsole() { window->close(); }
    ScriptedConsole(const ScriptedConsole&) = delete;
    ScriptedConsole& operator=(const ScriptedConsole&) = delete;

    template <typename T>
    T& control(const char* name)
    {
        return test::child<T>(*window, name);
    }

    MemorySettingsStore settings;
    RecordingMessageBox boxes;
    test::ShippedServices shipped;
    std::unique_ptr<frmMain> window;
};

class ConsoleFlood : public ::testing::TestWithParam<bool> {};

// A device server whose first connection floods once asked: the window stays alive, the
// monitor says that more came than any reply holds, no field takes a value, and once the port
// is opened again (a connection that answers) the next read shows the module's value.
TEST_P(ConsoleFlood, IsShownInTheMonitorAndTheConsoleKeepsWorking)
{
    ScriptedDeviceServer::Script flooding = ScriptedDeviceServer::flooding(GetParam());
    flooding.floodedConnections = 1;
    ScriptedDeviceServer server(flooding);
    ASSERT_TRUE(server.listening());
    ScriptedConsole c(server);
    auto& open = c.control<QPushButton>("cmdOpenPort");
    auto& close = c.control<QPushButton>("cmdClosePort");
    auto& reading = c.control<QLineEdit>("CH1");
    auto& read = c.control<QPushButton>("Command8");
    c.control<QLineEdit>("Slaveaddr").setText("1");

    open.click();
    ASSERT_TRUE(close.isEnabled()) << "the port did not open";
    read.click();
    const std::string said = "接收数据过多：连续超过 20480 字节且无停顿，已丢弃。";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return c.window->monitorText().find(said) != std::string::npos; }, 10000))
        << c.window->monitorText();
    EXPECT_EQ(reading.text(), " ");
    close.click();
    ASSERT_TRUE(open.isEnabled());

    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            open.click();
            return close.isEnabled();
        },
        3000));
    read.click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return reading.text() == "23.4"; }, 3000))
        << reading.text().toStdString() << "\n"
        << c.window->monitorText();
    EXPECT_TRUE(c.boxes.shown.empty());
}

INSTANTIATE_TEST_SUITE_P(Schemes, ConsoleFlood, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Rfc2217" : "Tcp"; });

// An RFC 2217 server that answers the parity asked for with another: the port stays closed
// and the message names the setting and the server's answer.
TEST(ConsoleOnNetwork, ARefusedLineSettingIsNamedWithTheServersAnswer)
{
    ScriptedDeviceServer server(ScriptedDeviceServer::refusing(Rfc2217Port::kSetParity, {2}));
    ASSERT_TRUE(server.listening());
    ScriptedConsole c(server);
    auto& parity = c.control<QComboBox>("Parity");
    auto& open = c.control<QPushButton>("cmdOpenPort");
    parity.setCurrentIndex(parity.findText("Even"));
    open.click();
    EXPECT_FALSE(c.control<QPushButton>("cmdClosePort").isEnabled());
    ASSERT_EQ(c.boxes.shown.size(), 1U);
    EXPECT_EQ(c.boxes.shown[0].text, "串口 " + server.url() + " 无法打开：网络串口服务器 " +
                                         server.endpoint().hostAndPort() +
                                         " 不接受校验位 Even，它应答的是 Odd。请按服务器串口的设置"
                                         "选择校验位，或在服务器上修改该串口的设置。");

    parity.setCurrentIndex(parity.findText("Odd"));
    open.click();
    EXPECT_TRUE(c.control<QPushButton>("cmdClosePort").isEnabled());
    EXPECT_EQ(c.boxes.shown.size(), 1U);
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

// The server connects but answers none of the settings: opening waits half a second for them.
// The window's timers and the window system's requests go on meanwhile, and a close asked for
// in the middle is carried out once the open is over, with the port closed by the unload.
TEST(ConsoleOnNetwork, TheWindowLivesWhileANetworkPortWaitsAndClosesAfterIt)
{
    const SilentListener server;
    ASSERT_TRUE(server.listening());
    MemorySettingsStore settings;
    RecordingMessageBox boxes;
    test::ShippedServices shipped;
    test::unmapAllPorts(settings);
    settings.setValue("Ports", "COM7", server.rfc2217Url());
    frmMain window(shipped.with(settings, boxes));
    window.show();
    test::child<QComboBox>(window, "Combt").setCurrentIndex(5);
    auto& open = test::child<QPushButton>(window, "cmdOpenPort");
    auto& close = test::child<QPushButton>(window, "cmdClosePort");
    auto& ports = test::child<QComboBox>(window, "ComboPort");
    ports.setCurrentIndex(ports.findText("COM7"));
    ASSERT_EQ(ports.currentText(), "COM7");

    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    bool closedDuringTheWait = true;
    QTimer::singleShot(100, &window, [&] {
        window.close();
        closedDuringTheWait = !window.isVisible();
    });
    const auto begun = std::chrono::steady_clock::now();
    open.click();
    EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(400));
    EXPECT_GE(ticks, 10) << "the timers stood still while the port waited";
    EXPECT_FALSE(closedDuringTheWait);
    EXPECT_TRUE(close.isEnabled()) << "the port opened, the server's silence tolerated";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, 2000));
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_FALSE(window.frames()) << "the window was unloaded";
}

// A network port whose connect is never answered holds the load up to its time-out. Events
// run meanwhile: the splash, closing itself then, does not end the program before the window
// shows.
TEST(ConsoleOnNetwork, AnUnansweredPortAtLoadKeepsTheProgramRunningUntilTheWindowShows)
{
    const FullListener server;
    ASSERT_TRUE(server.full()) << "the listener's queue never filled";
    MemorySettingsStore settings;
    RecordingMessageBox boxes;
    test::ShippedServices shipped;
    test::unmapAllPorts(settings);
    settings.setValue("Ports", "COM7", "tcp://" + server.endpoint().hostAndPort());
    frmMain window(shipped.with(settings, boxes));

    // Counts the requests to end the program, whoever makes them.
    struct QuitWatch : QObject {
        bool eventFilter(QObject* target, QEvent* event) override
        {
            if (target == qApp && event->type() == QEvent::Quit) ++quits;
            return false;
        }
        int quits = 0;
    } watch;
    qApp->installEventFilter(&watch);
    QWidget splash;
    splash.setAttribute(Qt::WA_QuitOnClose, true);
    int ticks = 0;
    bool shown = false;
    QTimer::singleShot(0, [&] {
        splash.show();
        QTimer::singleShot(100, &splash, &QWidget::close);
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(50);
        window.show();
        shown = window.isVisible();
        QTimer::singleShot(50, [] { QCoreApplication::exit(0); });
    });
    QCoreApplication::exec();
    qApp->removeEventFilter(&watch);
    EXPECT_TRUE(shown);
    EXPECT_FALSE(splash.isVisible());
    EXPECT_EQ(watch.quits, 0) << "the program was told to end while the window loaded";
    EXPECT_GE(ticks, 20) << "the timers stood still while the port was probed";
    ASSERT_EQ(boxes.shown.size(), 2U);
    EXPECT_NE(boxes.shown[1].text.find(server.endpoint().hostAndPort()), std::string::npos)
        << boxes.shown[1].text;
    window.close();
}

}  // namespace
}  // namespace ktm
