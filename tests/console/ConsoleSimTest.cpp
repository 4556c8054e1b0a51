// The console against the module simulator on a pseudo-terminal, end to end through the
// widgets, in real time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAccessible>
#include <QAction>
#include <QLineSeries>
#include <QMenu>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "console/CircleShape.h"
#include "console/ContinuousReading.h"
#include "console/frmTrend.h"
#include "tests/console/SimConsole.h"

namespace ktm {
namespace {

using test::qs;
using test::SimConsole;

// Clicks the console's buttons while a simulator process answers, then checks the fields, the
// monitor, the message boxes or the simulator's own log. OnSimulator starts both sides and opens
// the port at 9600, so its tests call start() before anything else; SearchOnSimulator builds its
// own console because there the port and rate have to be found first. This constant is what the
// monitor already holds before the first exchange, so exact comparisons begin with it.
const std::string kStart = "本软件不支持43000波特率\r\n";

// Lets expected frames be spelled without their CRC: "01 03 00 00 00 01" comes back as "01 03 00
// 00 00 01 84 0A", spaced as the monitor prints it. The text must be valid hex, as the parsed
// result is dereferenced directly.
std::string withCrc(const std::string& hex)
{
    Bytes b = *GetByteArrForHexString(hex);
    AppendCRC(b);
    return GetHEXString(b);
}

class OnSimulator : public ::testing::Test {
protected:
    void start(std::vector<std::string> args)
    {
        console = std::make_unique<SimConsole>(std::move(args));
        ASSERT_TRUE(console->sim.started()) << console->sim.startError();
        console->openAt("9600");
        ASSERT_TRUE(console->button("cmdClosePort").isEnabled()) << "the port opened";
        // Requests go to the station in this box, and address 1 is the one the simulator answers
        // at until a test changes it.
        console->box("Slaveaddr").setText("1");
    }
    // Valid only after start(), which creates the console.
    SimConsole& c() { return *console; }
    std::unique_ptr<SimConsole> console;
};

struct ReadRow {
    const char* button;
    const char* field;
    const char* shown;  // text, list entry, or "#rrggbb" for a lamp
};

// Chooses the comparison by what the row holds: a leading '#' means a lamp's fill colour,
// otherwise a combo box of that name is compared by its current entry, and failing that the field
// is a text box. So "#ff0000" is checked on LEDEN as a colour, "9600" on bt as a list entry and
// "21.7" on CH1 as text. The expected text must not be empty, since its first character is looked
// at.
void expectShown(SimConsole& c, const ReadRow& row)
{
    const std::string shown = row.shown;
    if (shown.front() == '#') {
        EXPECT_EQ(c.control<CircleShape>(row.field).fillColor().name().toStdString(), shown);
    } else if (auto* list = c.window->findChild<QComboBox*>(qs(row.field))) {
        EXPECT_EQ(list->currentText().toStdString(), shown);
    } else {
        EXPECT_EQ(c.text(row.field), shown);
    }
}

TEST_F(OnSimulator, EveryReadButtonShowsTheSimulatorsValue)
{
    start({"--temperature", "21.7", "--random-id", "4660"});
    // The two options fix only the temperature and the ID; the other rows expect the values the
    // simulator starts with.
    const ReadRow rows[] = {
        {"Command8", "CH1", "21.7"},
        {"Command20", "fhGPRSaddr", "1"},
        {"Command12", "zhsj", "1"},
        {"Command7", "bt", "9600"},
        {"Command2", "just1", "0"},
        {"Command15", "LEDEN", "#000000"},
        {"Command11", "LEDMS", "模式1"},
        {"Command65", "usart_stop", "1.0"},
        {"Command55", "usart_PS", "NONE"},
        {"Command30", "autosenden", "#000000"},
        {"Command26", "SNEDTIME", "5"},
        {"Command28", "protocol", "协议1"},
        {"Command9", "sensor_TYPE", "DS18B20"},
        {"Command29", "random_ID", "4660"},
    };
    for (const ReadRow& row : rows) {
        SCOPED_TRACE(row.button);
        ASSERT_TRUE(c().exchange(row.button));
        expectShown(c(), row);
    }
    EXPECT_TRUE(c().boxes.shown.empty());
}

// One write and the read that proves it. The echo alone shows only that the frame arrived, so
// readBack asks the module for the register again.
struct WriteRow {
    const char* name;
    const char* source;  // box or list that carries the value, or nullptr
    const char* value;   // text, or the list position as digits
    const char* writeButton;
    ReadRow readBack;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// WriteRow; without it a failing parameter is printed as raw bytes.
void PrintTo(const WriteRow& row, std::ostream* os)
{
    *os << row.name;
}

// Uses WithParamInterface rather than TestWithParam because OnSimulator already derives from
// ::testing::Test, and a second Test base would be ambiguous.
class WritesOnSimulator : public OnSimulator, public ::testing::WithParamInterface<WriteRow> {};

TEST_P(WritesOnSimulator, WriteButtonChangesTheModulesRegister)
{
    const WriteRow& row = GetParam();
    start({});
    if (row.source != nullptr) {
        // For a list the value is a position, not the text: "6" on bt selects 19200, which the
        // read back then expects by name.
        if (auto* list = c().window->findChild<QComboBox*>(qs(row.source))) {
            list->setCurrentIndex(std::stoi(row.value));
        } else {
            c().box(row.source).setText(qs(row.value));
        }
    }
    ASSERT_TRUE(c().exchange(row.writeButton)) << "the module echoes the write";
    ASSERT_TRUE(c().exchange(row.readBack.button));
    expectShown(c(), row.readBack);
}

// The lambda turns each row's name into the test's suffix, so names must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Buttons, WritesOnSimulator,
    ::testing::Values(
        WriteRow{"UpdateTime", "zhsj", "30", "Command16", {"Command12", "zhsj", "30"}},
        // Both time registers read back whole, not as their low byte (3600 is 0x0E10).
        WriteRow{"UpdateTimeWhole", "zhsj", "3600", "Command16", {"Command12", "zhsj", "3600"}},
        WriteRow{
            "IntervalWhole", "SNEDTIME", "3600", "Command27", {"Command26", "SNEDTIME", "3600"}},
        WriteRow{"ModuleBaud", "bt", "6", "Command6", {"Command7", "bt", "19200"}},
        WriteRow{"Offset", "just1", "-1.5", "Command3", {"Command2", "just1", "-1.5"}},
        WriteRow{"LedOn", nullptr, "", "Command13", {"Command15", "LEDEN", "#ff0000"}},
        WriteRow{"LedOff", nullptr, "", "Command14", {"Command15", "LEDEN", "#000000"}},
        WriteRow{"FlashMode", "LEDMS", "2", "Command10", {"Command11", "LEDMS", "模式2"}},
        WriteRow{"StopBits", "usart_stop", "1", "Command64", {"Command65", "usart_stop", "2.0"}},
        WriteRow{"Parity", "usart_PS", "2", "Command60", {"Command55", "usart_PS", "EVEN"}},
        WriteRow{"AutoSendOn", nullptr, "", "Command32", {"Command30", "autosenden", "#ff0000"}},
        WriteRow{"AutoSendOff", nullptr, "", "Command31", {"Command30", "autosenden", "#000000"}},
        WriteRow{"Interval", "SNEDTIME", "60", "Command27", {"Command26", "SNEDTIME", "60"}},
        WriteRow{"Protocol", "protocol", "1", "Command25", {"Command28", "protocol", "协议2"}},
        WriteRow{"Sensor", "sensor_TYPE", "3", "Command17", {"Command9", "sensor_TYPE", "SHT40"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OnSimulator, NewStationAddressAnswersAtOnce)
{
    start({});
    c().box("fhGPRSaddr").setText("7");
    ASSERT_TRUE(c().exchange("Command21"));
    // The write above still went to station 1. From here the module answers at 7, so the address
    // box has to follow before the next read.
    c().box("Slaveaddr").setText("7");
    ASSERT_TRUE(c().exchange("Command20"));
    EXPECT_EQ(c().text("fhGPRSaddr"), "7");
}

TEST_F(OnSimulator, RestartIsEchoedWithTheRestartGuard)
{
    start({});
    ASSERT_TRUE(c().exchange("Command38"));
    // Function 06 writes a single register and its normal reply repeats the request, so the
    // received line carries the value 5A A5 sent to register 00 25.
    EXPECT_NE(c().monitor().find("接收: \r\n" + withCrc("01 06 00 25 5A A5")), std::string::npos);
}

TEST_F(OnSimulator, TemperatureReadAtAddress1LogsBothFramesAndClrStartsAfresh)
{
    start({"--temperature", "21.7"});
    ASSERT_TRUE(c().exchange("Command8"));
    EXPECT_EQ(c().text("CH1"), "21.7");
    // The register counts tenths of a degree: 21.7 is 217, or 0x00D9.
    const std::string exchange =
        "发送: \r\n01 03 00 00 00 01 84 0A\r\n接收: \r\n" + withCrc("01 03 02 00 D9") + "\r\n";
    EXPECT_EQ(c().monitor(), kStart + exchange);

    // Clearing leaves a single space rather than an empty text, and the starting line does not
    // come back, so the next exchange follows that space.
    c().button("Command23").click();
    EXPECT_EQ(c().monitor(), " ");
    ASSERT_TRUE(c().exchange("Command8"));
    EXPECT_EQ(c().monitor(), " " + exchange);
}

TEST_F(OnSimulator, SensorFailureShowsError)
{
    start({"--sensor-failure"});
    ASSERT_TRUE(c().exchange("Command8"));
    EXPECT_EQ(c().text("CH1"), "错误");
}

TEST_F(OnSimulator, ResetIsConfirmedInsideTheModulesTwoSecondsAndNotAfter)
{
    start({});
    ASSERT_TRUE(c().exchange("Command38"));  // restart: the two seconds begin
    ASSERT_TRUE(c().exchange("Command61"));
    ASSERT_EQ(c().boxes.shown.size(), 1U);
    EXPECT_EQ(c().boxes.shown[0].text, "复位成功");

    // Just over the two seconds, so the second reset is answered with exception 04 and the box
    // count stays at 1.
    QTest::qWait(2'100);
    ASSERT_TRUE(c().exchange("Command61"));
    EXPECT_EQ(c().boxes.shown.size(), 1U) << "no confirmation outside the window";
    EXPECT_NE(c().monitor().find("模块异常应答: 04"), std::string::npos);
}

TEST_F(OnSimulator, Baud43000PickedByHandTurnsInto9600)
{
    start({});
    // Position 8 is the 43000 entry. The replacement happens within this call, which is why the
    // check needs no wait.
    c().list("bt").setCurrentIndex(8);
    EXPECT_EQ(c().list("bt").currentText(), qs("9600"));
}

TEST_F(OnSimulator, CorruptedReplyChangesNoFieldAndAddsNothingThenTheNextIsShown)
{
    // A fault count of 1 spoils the first reply only, so the second read shows the console has
    // recovered.
    start({"--fault", "corrupt-byte", "--fault-count", "1", "--temperature", "19.5"});
    c().button("Command8").click();
    // Waiting for TX in the simulator's log proves that a reply was sent, so the unchanged field
    // is not just a reply that never left.
    ASSERT_TRUE(c().sim.waitForLog([](const auto& log) {
        return std::any_of(log.begin(), log.end(), [](const auto& e) { return e.mark == "TX"; });
    }));
    QTest::qWait(900);  // longer than the console's whole reply path
    EXPECT_EQ(c().text("CH1"), " ");
    // The log ends at the request: a corrupted reply brings neither a received line nor a timeout
    // line.
    EXPECT_EQ(c().monitor(), kStart + "发送: \r\n01 03 00 00 00 01 84 0A\r\n");
    ASSERT_TRUE(c().exchange("Command8"));
    EXPECT_EQ(c().text("CH1"), "19.5");
}

TEST_F(OnSimulator, BadInputAndAClosedPortSendNothing)
{
    start({});
    // Three clicks, three boxes: a station address that is no number, an offset of 20, and a
    // closed port. The address is put back to 1 in between so that the second box can only come
    // from the offset.
    c().box("Slaveaddr").setText("abc");
    c().button("Command8").click();
    c().box("Slaveaddr").setText("1");
    c().box("just1").setText("20");
    c().button("Command3").click();
    c().button("cmdClosePort").click();
    c().button("Command8").click();
    ASSERT_EQ(c().boxes.shown.size(), 3U);
    EXPECT_EQ(c().boxes.shown[2].text, "串口未打开!");
    // Gives a frame sent by mistake time to reach the simulator before its log is checked.
    QTest::qWait(300);
    EXPECT_TRUE(c().sim.logLines().empty()) << "the module heard nothing";
    EXPECT_EQ(c().monitor(), kStart);
}

// A station that nobody answers: one timeout line with the station asked, once, and nothing
// else; the next read of a station that answers is shown as usual.
TEST_F(OnSimulator, SilentStationIsSaidToTimeOutOnce)
{
    start({"--temperature", "19.5"});
    c().box("Slaveaddr").setText("5");
    c().button("Command8").click();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return c().monitor().find("通讯超时") != std::string::npos; }, 3000));
    QTest::qWait(900);  // longer than the console's whole reply path: nothing more comes
    EXPECT_EQ(c().monitor(), kStart + "发送: \r\n" + withCrc("05 03 00 00 00 01") +
                                 "\r\n通讯超时: 站地址 = 5\r\n");
    EXPECT_EQ(c().text("CH1"), " ");

    c().box("Slaveaddr").setText("1");
    ASSERT_TRUE(c().exchange("Command8"));
    EXPECT_EQ(c().text("CH1"), "19.5");
    // The search starts at the later request to station 1, because the timeout line for station 5
    // is still in the monitor.
    EXPECT_EQ(c().monitor().find("通讯超时", c().monitor().find("01 03 00 00")), std::string::npos)
        << "an answered request times nothing out";
}

// An answer later than the reply time follows the timeout line and is taken for the request
// as before.
TEST_F(OnSimulator, AnswerAfterTheReplyTimeFollowsTheTimeoutLineAndIsShown)
{
    // The first reply is held back 800 ms, longer than the console's reply time, and later ones
    // are not.
    start({"--temperature", "19.5", "--fault", "delay:800", "--fault-count", "1"});
    ASSERT_TRUE(c().exchange("Command8"));
    EXPECT_EQ(c().text("CH1"), "19.5");
    // The timeout line stands between request and reply, and the late reply still fills the field:
    // 19.5 is 195 tenths, or 0x00C3.
    EXPECT_EQ(c().monitor(), kStart +
                                 "发送: \r\n01 03 00 00 00 01 84 0A\r\n通讯超时: 站地址 = 1\r\n" +
                                 "接收: \r\n" + withCrc("01 03 02 00 C3") + "\r\n");
}

// A long run: 100,000 entries between two real exchanges. The monitor still reads whole, as
// a text box, through the accessibility interface; its saves hold it all; CLR starts afresh.
TEST_F(OnSimulator, WholeLogOfAHundredThousandEntriesReadsThroughTheAccessibleText)
{
    start({"--temperature", "21.7"});
    ASSERT_TRUE(c().exchange("Command8"));
    // Entries go straight into the monitor, as 100,000 real exchanges would take far too long.
    for (int i = 0; i < 100'000; ++i) {
        c().window->AppendMonitor(i % 2 ? "发送: \r\n01 03 00 00 00 01 84 0A"
                                        : "接收: \r\n01 03 02 00 D9 79 DE");
    }
    ASSERT_TRUE(c().exchange("Command8"));
    const std::string log = c().monitor();
    // A sent entry takes 35 bytes and a received one 32, counting UTF-8 and line ends, so 50,000
    // of each come to 3,350,000.
    EXPECT_GT(log.size(), 3'000'000U);
    // The last 24 bytes are a line end, the 20 characters of a seven-byte frame and another line
    // end.
    EXPECT_EQ(log.substr(log.size() - 24), "\r\n" + withCrc("01 03 02 00 D9") + "\r\n");

    auto& monitor = c().control("txtMonitor");
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&monitor);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->text(QAccessible::Name), qs("txtMonitor"));
    ASSERT_NE(a->textInterface(), nullptr);
    QAccessibleTextInterface& text = *a->textInterface();
    const QString whole = text.text(0, text.characterCount());
    // The accessible text ends lines with "\n" where the log has "\r\n"; otherwise the two must
    // match in full.
    EXPECT_EQ(whole,
              QString::fromStdString(log).replace(QLatin1String("\r\n"), QLatin1String("\n")));

    // The process id keeps runs at the same time out of each other's directory.
    const auto dir =
        std::filesystem::temp_directory_path() / ("ktm-sim-monitor-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Stands in for the save dialog and picks the file name by export format, so both menu actions
    // run without anyone to answer them.
    c().window->setSaveFileChooser([&](frmMain::MonitorExport f) -> std::optional<std::string> {
        return (dir / (f == frmMain::MonitorExport::Log ? "monitor.log" : "monitor.txt")).string();
    });
    std::unique_ptr<QMenu> menu(c().window->createMonitorMenu(c().window.get()));
    for (QAction* action : menu->actions()) {
        if (action->text() == qs("保存为文本...") || action->text() == qs("保存日志...")) {
            action->trigger();
        }
    }
    const auto slurp = [](const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    };
    EXPECT_EQ(slurp(dir / "monitor.txt"), log);
    std::istringstream saved(slurp(dir / "monitor.log"));
    std::size_t lines = 0;
    for (std::string line; std::getline(saved, line);) ++lines;
    // Each appended entry is two lines, a heading and a frame. The other 9 are the starting line
    // and four lines for each of the two real exchanges.
    EXPECT_EQ(lines, 2U * 100'000 + 9) << "every line of the log, each after a time or its room";
    std::filesystem::remove_all(dir);

    c().button("Command23").click();
    // The interface fetched before the clear is used again, so it must follow the monitor's
    // current text.
    EXPECT_EQ(text.text(0, text.characterCount()), qs(" "));
    ASSERT_TRUE(c().exchange("Command8"));
    EXPECT_EQ(c().monitor(), " 发送: \r\n01 03 00 00 00 01 84 0A\r\n接收: \r\n" +
                                 withCrc("01 03 02 00 D9") + "\r\n");
}

// Continuous reading of the temperature and the ID at 0.5 s, with a command of the operator's
// in the middle: every reading lands in its field and the temperature in the trend, and the
// module never gets a request while another waits for its answer.
TEST_F(OnSimulator, ContinuousReadingFillsFieldsAndTrendWithoutOverlappingRequests)
{
    start({"--temperature", "21.7", "--random-id", "4660"});
    ContinuousReading& reading = c().window->continuousReading();
    ASSERT_TRUE(reading.start({500, {"Command8", "Command29"}}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return reading.series().points().size() >= 2; }, 10'000));
    // A value the module cannot return, so the "1" checked at the end can only come from the
    // operator's own read.
    c().box("fhGPRSaddr").setText("old");
    c().button("Command20").click();  // paused around it, resumed after
    // Two more points after the operator's command show that continuous reading went on again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return reading.series().points().size() >= 4; }, 10'000));
    reading.stop();
    QTest::qWait(600);  // the read in hand, if any, is answered

    EXPECT_EQ(c().text("CH1"), "21.7");
    EXPECT_EQ(c().text("random_ID"), "4660");
    for (const TrendSeries::Point& p : reading.series().points()) EXPECT_DOUBLE_EQ(p.celsius, 21.7);
    frmTrend* trend = reading.trendWindow();
    ASSERT_NE(trend, nullptr);
    EXPECT_TRUE(trend->isVisible());
    EXPECT_NE(trend->minimumSize(), trend->maximumSize()) << "a window that can be resized";
    // Brings the drawn line up to date with the series before their counts are compared.
    trend->flush();
    EXPECT_EQ(static_cast<std::size_t>(trend->line()->count()), reading.series().points().size());

    // In the module's own log every request is answered before the next one comes in, and
    // the temperature is asked for at most every 0.5 s.
    const auto log = c().sim.logEntries();
    std::string previous;
    std::optional<std::uint32_t> lastTemperatureMs;
    std::size_t temperatures = 0;
    for (const auto& e : log) {
        if (e.mark != "RX" && e.mark != "TX") continue;
        // Two RX entries with no TX between them mean that a request came in while another was
        // unanswered. Other marks are skipped above so that they cannot hide such a pair.
        EXPECT_FALSE(e.mark == "RX" && previous == "RX")
            << "a request over one in flight at " << e.ms << " ms";
        previous = e.mark;
        // Matches the temperature request alone, so the ID reads and the operator's command do not
        // count towards the interval.
        if (e.mark == "RX" && GetHEXString(e.bytes) == "01 03 00 00 00 01 84 0A") {
            ++temperatures;
            if (lastTemperatureMs) {
                // Leaves 50 ms below the 500 ms period for timing jitter between the two
                // processes.
                EXPECT_GE(e.ms - *lastTemperatureMs, 450U);
            }
            lastTemperatureMs = e.ms;
        }
    }
    EXPECT_GE(temperatures, 4U);
    EXPECT_EQ(c().text("fhGPRSaddr"), "1") << "the operator's own read was answered";
    EXPECT_EQ(c().monitor().find("通讯超时"), std::string::npos);
}

class SearchOnSimulator : public ::testing::TestWithParam<const char*> {};

// The simulator stands behind COM3 only, so the port list holds one entry and the found
// port's number is not its position.
TEST_P(SearchOnSimulator, FindsThePortAndTheRateThenTheReplyPathWorks)
{
    const std::string rate = GetParam();
    SimConsole c({"--baud", rate, "--temperature", "22.5"}, 3);
    ASSERT_TRUE(c.sim.started()) << c.sim.startError();
    c.button("Command1").click();
    // The button is enabled again once the search is over, which serves as the signal for its end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.button("Command1").isEnabled(); }, 20'000));

    EXPECT_EQ(c.list("ComboPort").currentText().toStdString(), "COM3");
    EXPECT_EQ(c.list("Combt").currentText().toStdString(), rate);
    const std::string log = c.monitor();
    const std::vector<std::string> inOrder{
        "开始检测: COM-1, 波特率 = 300\r\n完成检测: COM-1, 波特率 = 300, 通讯超时",
        "开始检测: COM-2, 波特率 = 300\r\n完成检测: COM-2, 波特率 = 300, 通讯超时",
        "开始检测: COM-3, 波特率 = 300\r\n完成检测: COM-3, 波特率 = 300, 通讯超时",
        "开始检测: COM-3, 波特率 = " + rate + "\r\n收到: \r\n    01 03 0A",
        "完成检测: COM-3, 波特率 = " + rate + ", 通讯正常\r\n检测完成!\r\n"};
    // Each part is looked for from the end of the one before, so the order is checked while other
    // attempts may stand in between. After the last part, the position must be the end of the log.
    std::size_t at = 0;
    for (const std::string& part : inOrder) {
        const auto found = log.find(part, at);
        ASSERT_NE(found, std::string::npos) << part << "\nin\n" << log;
        at = found + part.size();
    }
    EXPECT_EQ(at, log.size()) << "nothing after the end of the search";

    // Opens with the port and rate the search left selected, so a working read proves that they
    // are really used.
    c.button("cmdOpenPort").click();
    ASSERT_TRUE(c.button("cmdClosePort").isEnabled());
    c.box("Slaveaddr").setText("1");
    ASSERT_TRUE(c.exchange("Command8"));
    EXPECT_EQ(c.text("CH1"), "22.5");
}

INSTANTIATE_TEST_SUITE_P(Rates, SearchOnSimulator, ::testing::Values("9600", "115200"));

}  // namespace
}  // namespace ktm
