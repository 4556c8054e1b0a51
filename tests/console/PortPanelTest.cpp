// The console's load, its port panel and its remembered settings, on the scripted serial
// library and virtual time.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <map>
#include <memory>
#include <set>

#include "console/frmMain.h"
#include "link/PortMap.h"
#include "link/fake/FakeSerialLibrary.h"
#include "platform/fake/FakeKeyState.h"
#include "platform/fake/MemorySettingsStore.h"
#include "platform/fake/RecordingMessageBox.h"
#include "platform/fake/VirtualScheduler.h"
#include "platform/fake/VirtualTimer.h"
#include "tests/console/QtTestSupport.h"

namespace ktm {
namespace {

using test::entries;
using test::qs;

// What the serial library looked like when the link let go of it.
struct Release {
    // Set only by ObservedFake's destructor, so it stays false while a library made by start() is
    // still in use.
    bool happened = false;
    bool portWasOpen = false;
};

// The scripted library, reporting its own destruction. The Release it writes to must outlive it,
// because the last write happens in its destructor.
class ObservedFake : public FakeSerialLibrary {
public:
    explicit ObservedFake(Release& release) : release_(release) {}
    ~ObservedFake() override
    {
        release_.happened = true;
        // The base part is still whole while this body runs, so the port's state can be read. Only
        // port 1 is looked at, so a test that relies on this flag has to open COM1.
        release_.portWasOpen = isOpen(1);
    }

private:
    Release& release_;
};

class PortPanel : public ::testing::Test {
protected:
    // Makes and shows (so loads) a console window on the scripted library.
    void start()
    {
        window = std::make_unique<frmMain>(ConsoleServices{
            settings, boxes, keys, time, time,
            [this]() -> std::unique_ptr<Timer> {
                auto t = time.createTimer();
                // Keeps a plain pointer before ownership passes to the window. Timers are appended
                // in the order the console asks for them, and the tests find the link's poll timer
                // at index 1.
                timers.push_back(t.get());
                return t;
            },
            [this](const PortMap& map, EventPump&) -> std::unique_ptr<SerialLibrary> {
                // Clears the record for each new library, so a release seen later belongs to this
                // one and not to its predecessor.
                released = Release{};
                auto lib = std::make_unique<ObservedFake>(released);
                lib->setPorts(ports);
                // Refusals must be in place before the library is handed over, since the console
                // searches the ports while it loads.
                for (const auto& [port, why] : refused) lib->refusePort(port, why);
                fake = lib.get();
                // Stored by value, so the tests can inspect the map after this call has returned.
                mapGiven = map;
                return lib;
            }});
        window->show();
    }

    // The window unloads and a new one loads, on the same settings and ports.
    void restart()
    {
        // Closing first runs the unload while the window object still exists, then reset()
        // destroys it. The timer pointers dangle from then on, so they are dropped before start()
        // collects new ones.
        window->close();
        window.reset();
        timers.clear();
        start();
    }

    // The default type QWidget lets expectPanel() check lists and buttons alike by name. A missing
    // name or a wrong type throws instead of returning.
    template <typename T = QWidget>
    T& control(const char* name)
    {
        return test::child<T>(*window, name);
    }
    QComboBox& list(const char* name) { return control<QComboBox>(name); }
    QPushButton& button(const char* name) { return control<QPushButton>(name); }

    // Takes a position in the port list, not a port number: with ports 1, 3 and 12, entry 1 is
    // COM3. It does not check that the port opened, so refused opens can use it too.
    void open(int portEntry, const char* rate)
    {
        list("ComboPort").setCurrentIndex(portEntry);
        list("Combt").setCurrentIndex(list("Combt").findText(qs(rate)));
        button("cmdOpenPort").click();
    }

    // The panel's closed or open state, every control of it.
    void expectPanel(bool open)
    {
        EXPECT_EQ(list("ComboPort").isEnabled(), !open);
        EXPECT_EQ(button("cmdOpenPort").isEnabled(), !open);
        // The close button is the one control that is enabled while the port is open; the others
        // checked here go the opposite way.
        EXPECT_EQ(button("cmdClosePort").isEnabled(), open);
        for (const char* name : {"Combt", "StopBit", "Parity", "Command1"}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(control(name).isEnabled(), !open);
        }
    }

    VirtualScheduler time;
    MemorySettingsStore settings;
    RecordingMessageBox boxes;
    FakeKeyState keys;
    // Ports that exist on the scripted machine. Both this set and the refusals are handed to the
    // library inside start(), so a test fills them in beforehand; later changes go through fake.
    std::set<int> ports{1};
    std::map<int, SerialError> refused;  // exist, but sio_open fails with this reason
    Release released;
    // Not owned: valid from start() until the window lets go of its library, which already happens
    // at close().
    FakeSerialLibrary* fake = nullptr;
    // Empty until the console asks for its serial library.
    std::optional<PortMap> mapGiven;
    std::vector<VirtualTimer*> timers;
    // Declared last, so it is destroyed first, while the services, the release record and the
    // other members its callbacks use still exist.
    std::unique_ptr<frmMain> window;
};

// The expected order is by port number; sorted as text, COM12 would come before COM3. The stored
// settings are empty here, so the port list stays unselected while the other lists fall back to
// their defaults.
TEST_F(PortPanel, LoadListsThePortsFoundAndPicksTheDefaults)
{
    ports = {1, 3, 12};
    start();
    EXPECT_TRUE(window->AllowMonitor);
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(entries(list("ComboPort")), (QStringList{"COM1", "COM3", "COM12"}));
    EXPECT_EQ(list("ComboPort").currentIndex(), -1) << "nothing stored selects no port";
    EXPECT_EQ(list("Combt").currentText(), qs("300")) << "a first run selects 300";
    EXPECT_EQ(list("StopBit").currentText(), qs("1"));
    EXPECT_EQ(list("Parity").currentText(), qs("None"));
    expectPanel(false);
    // Every port tried was closed again; nothing is left open by the search.
    for (int p : {1, 3, 12}) EXPECT_FALSE(fake->isOpen(p));
    // The poll timer is the link's: 50 ms, off until a port opens.
    ASSERT_EQ(timers.size(), 2U);
    EXPECT_EQ(timers[1]->interval(), 50);
    EXPECT_FALSE(timers[1]->isEnabled());
}

TEST_F(PortPanel, PortMapComesFromTheSettings)
{
    settings.setValue("Ports", "COM1", "/dev/pts/9");
    start();
    ASSERT_TRUE(mapGiven);
    EXPECT_EQ(mapGiven->devicePath(1), "/dev/pts/9");
}

// One open through the panel: the list entry and rate picked, then the port and rate code the
// library must end up with. Com3At300 picks entry 1 of COM1, COM3, COM12 and expects port 3 with
// code 5.
struct OpenCase {
    const char* name;
    int entry;
    const char* rate;
    int port;
    int baudCode;
};

// GoogleTest finds this by argument type and prints the case's name, where it would otherwise dump
// the struct's bytes.
void PrintTo(const OpenCase& r, std::ostream* os)
{
    *os << r.name;
}

// PortPanel already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class PortPanelOpens : public PortPanel, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(PortPanelOpens, OpenAndCloseFollowTheLink)
{
    const OpenCase& c = GetParam();
    ports = {1, 3, 12};
    start();
    open(c.entry, c.rate);
    EXPECT_TRUE(fake->isOpen(c.port));
    EXPECT_EQ(fake->state(c.port).baudCode, c.baudCode);
    expectPanel(true);
    EXPECT_TRUE(timers[1]->isEnabled()) << "the link polls while open";

    button("cmdClosePort").click();
    EXPECT_FALSE(fake->isOpen(c.port));
    expectPanel(false);
}

// The rate codes are not list positions: 19200 is saved elsewhere as position 6, while 9600 has
// code 12 here. The last argument turns each name into a test name suffix, so names must be unique
// and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Ports, PortPanelOpens,
                         ::testing::Values(OpenCase{"Com1At9600", 0, "9600", 1, 12},
                                           OpenCase{"Com3At300", 1, "300", 3, 5},
                                           OpenCase{"Com12At115200", 2, "115200", 12, 16}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PortPanel, OpenUsesTheChosenStopBitsAndParity)
{
    start();
    // Both lists are set before the click because the panel disables them while the port is open.
    // Entry 1 is two stop bits and entry 2 is even parity; the three parts share no bits, so the
    // expected mode is 31.
    list("StopBit").setCurrentIndex(1);
    list("Parity").setCurrentIndex(2);
    open(0, "9600");
    ASSERT_TRUE(fake->isOpen(1));
    // Two stop bits (4) and even parity (24) with 8 data bits (3).
    EXPECT_EQ(fake->state(1).lineMode, 3 | 4 | 24);
}

TEST_F(PortPanel, RateTheLinkCannotUseLeavesThePortClosedButSavesTheSettings)
{
    for (const char* rate : {"56000", "43000"}) {
        SCOPED_TRACE(rate);
        ports = {1, 2};
        start();
        open(1, rate);
        EXPECT_FALSE(fake->isOpen(2));
        expectPanel(false);
        // An unusable rate is dropped silently: no box, and the panel stays in its closed state.
        EXPECT_TRUE(boxes.shown.empty());
        EXPECT_EQ(settings.value("Config", "ComPort"), "1");
        // The rate is saved as its position in the list, not as its text, so the expected value is
        // looked up in the same list.
        EXPECT_EQ(settings.value("Config", "Baudrate"),
                  std::to_string(list("Combt").findText(qs(rate))));
    }
}

TEST_F(PortPanel, SettingsAreSavedAtEveryOpenClick)
{
    ports = {1, 3};
    start();
    open(1, "19200");
    EXPECT_EQ(settings.value("Config", "ComPort"), "1");
    EXPECT_EQ(settings.value("Config", "Baudrate"), "6");
    // The port must be closed before the second open, since a click on a disabled button does
    // nothing. The second pair then has to overwrite the first in the settings.
    button("cmdClosePort").click();
    open(0, "2400");
    EXPECT_EQ(settings.value("Config", "ComPort"), "0");
    EXPECT_EQ(settings.value("Config", "Baudrate"), "3");
}

// Each pass restarts with the port still open and the settings kept. The entry changes every time,
// so a position left over from the previous pass would not satisfy the check.
TEST_F(PortPanel, PortOpenedLastIsSelectedAgainAtTheNextStart)
{
    ports = {1, 3, 12};
    for (int entry : {0, 1, 2}) {
        SCOPED_TRACE(entry);
        start();
        open(entry, "19200");
        restart();
        EXPECT_EQ(list("ComboPort").currentIndex(), entry);
        EXPECT_EQ(list("Combt").currentText(), qs("19200"));
        // Destroys this window before the next pass. Otherwise start() would build the new window
        // while the old one still existed, because the assignment destroys the old one only
        // afterwards.
        window.reset();
    }
}

// An absent optional means the key is never written, which differs from a key holding an empty
// string. In the expected entries, -1 is no selection and rate entry 0 is 300.
struct StoredCase {
    const char* name;
    std::optional<std::string> comPort;
    std::optional<std::string> baudrate;
    int portEntry;  // with three ports listed
    int rateEntry;
};

void PrintTo(const StoredCase& r, std::ostream* os)
{
    *os << r.name;
}

class StoredSettings : public PortPanel, public ::testing::WithParamInterface<StoredCase> {};

// The two lists fall back differently: a bad port position selects nothing, a bad rate position
// selects the first rate. Neither brings up a box.
TEST_P(StoredSettings, RestoreSelectsOnlyPositionsThatExist)
{
    const StoredCase& c = GetParam();
    ports = {1, 2, 3};
    if (c.comPort) settings.setValue("Config", "ComPort", *c.comPort);
    if (c.baudrate) settings.setValue("Config", "Baudrate", *c.baudrate);
    start();
    EXPECT_EQ(list("ComboPort").currentIndex(), c.portEntry);
    EXPECT_EQ(list("Combt").currentIndex(), c.rateEntry);
    EXPECT_TRUE(boxes.shown.empty());
}

// With three ports the valid positions are 0 to 2, and the rates run from 0 to 11, so "3" and "12"
// are the first values past the end. 4000000000 does not fit a signed 32-bit integer and must not
// wrap into a valid position. "COM2" is not read as 2, but blanks around a number are accepted: "
// 1 " selects entry 1.
INSTANTIATE_TEST_SUITE_P(
    Values, StoredSettings,
    ::testing::Values(StoredCase{"NothingStored", std::nullopt, std::nullopt, -1, 0},
                      StoredCase{"FirstEntry", "0", "0", 0, 0},
                      StoredCase{"LastEntry", "2", "11", 2, 11},
                      StoredCase{"OnePastTheList", "3", "12", -1, 0},
                      StoredCase{"FarPastTheList", "99", "4000000000", -1, 0},
                      StoredCase{"Negative", "-1", "-1", -1, 0},
                      StoredCase{"NotANumber", "COM2", "fast", -1, 0},
                      StoredCase{"Empty", "", "", -1, 0}, StoredCase{"Spaces", " 1 ", " 5", 1, 5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PortPanel, NoPortsAtAllGivesTheWarningAndAnEmptyList)
{
    ports = {};
    start();
    ASSERT_EQ(boxes.shown.size(), 1U);
    EXPECT_EQ(boxes.shown[0].text, "未发现串口!");
    EXPECT_EQ(boxes.shown[0].icon, MessageIcon::Information);
    EXPECT_EQ(boxes.shown[0].title, "警告");
    EXPECT_EQ(list("ComboPort").count(), 0);
    EXPECT_TRUE(window->isVisible()) << "the console still opens";

    // Forgets the calls of the port search at load, so what is checked next comes from the click
    // alone.
    fake->clearCalls();
    button("cmdOpenPort").click();
    EXPECT_TRUE(fake->callsWithoutReads().empty()) << "the open button does nothing";
    // With no port in the list the click does not even save, whereas a port that refuses to open
    // still has its position saved.
    EXPECT_EQ(settings.value("Config", "ComPort"), std::nullopt);
}

// The heading of the box about unusable ports. One sentence per reason follows, separated by line
// breaks.
const std::string kUnusable = "下列串口存在但无法打开，未列入串口列表：\n";
// Ports with the same reason share one sentence. The device names come from the port map with no
// "Ports" setting stored: COM2 is /dev/ttyUSB1 and COM5 is /dev/ttyUSB4.
const std::string kNoPermission =
    "没有权限打开串口 COM2 (/dev/ttyUSB1)、COM5 (/dev/ttyUSB4)。请将当前用户加入 dialout 组"
    "（sudo usermod -aG dialout $USER），然后重新登录。";
const std::string kHeld =
    "串口 COM33 (/dev/ttyS0) 正被其他程序占用。请先关闭使用该串口的程序，然后重试。";

// All unusable ports go into a single box, grouped by reason, with missing permission before busy.
// COM40 is left out of both the list and the text.
TEST_F(PortPanel, PortsThatExistButCannotBeOpenedAreNamedAtLoad)
{
    ports = {1, 2, 5, 33, 40};
    refused = {{2, SerialError::PermissionDenied},
               {5, SerialError::PermissionDenied},
               {33, SerialError::Busy},
               {40, SerialError::Io}};  // nothing the operator can do: not named
    start();
    EXPECT_EQ(entries(list("ComboPort")), (QStringList{"COM1"}));
    ASSERT_EQ(boxes.shown.size(), 1U);
    EXPECT_EQ(boxes.shown[0].text, kUnusable + kNoPermission + "\n" + kHeld);
    EXPECT_EQ(boxes.shown[0].icon, MessageIcon::Information);
    EXPECT_EQ(boxes.shown[0].title, "警告");
}

// Two boxes in a fixed order: first the warning that the list is empty, then the ports that exist
// but were refused.
TEST_F(PortPanel, NoUsablePortGivesTheWarningAndThenNamesTheUnusableOnes)
{
    ports = {2, 5};
    refused = {{2, SerialError::PermissionDenied}, {5, SerialError::PermissionDenied}};
    start();
    EXPECT_EQ(list("ComboPort").count(), 0);
    ASSERT_EQ(boxes.shown.size(), 2U);
    EXPECT_EQ(boxes.shown[0].text, "未发现串口!");
    EXPECT_EQ(boxes.shown[1].text, kUnusable + kNoPermission);
    EXPECT_EQ(boxes.shown[1].title, "警告");
}

// A port that does not exist is not a refused one, so the second box must not appear.
TEST_F(PortPanel, MissingPortsAreNotNamed)
{
    ports = {};
    start();
    ASSERT_EQ(boxes.shown.size(), 1U);
    EXPECT_EQ(boxes.shown[0].text, "未发现串口!");
}

// The position alone would be ambiguous once the set of ports changes, so the name is stored
// beside it: entry 1 of this list is COM3.
TEST_F(PortPanel, OpenClickAlsoSavesTheEntrysName)
{
    ports = {1, 3, 12};
    start();
    open(1, "9600");
    EXPECT_EQ(settings.value("Config", "ComPort"), "1");
    EXPECT_EQ(settings.value("Config", "ComPortName"), "COM3");
}

// The stored position counts among the ports found when it was saved; the stored name tells
// whether it still points at the same port.
struct NamedCase {
    const char* name;
    std::set<int> portsNow;
    std::optional<std::string> comPort;
    std::optional<std::string> comPortName;
    int portEntry;
};

void PrintTo(const NamedCase& r, std::ostream* os)
{
    *os << r.name;
}

class StoredPortName : public PortPanel, public ::testing::WithParamInterface<NamedCase> {};

// A stored name decides over the position, wherever that port is now listed. If the named port is
// gone, nothing is selected and no box appears, so the operator is not moved silently to another
// port.
TEST_P(StoredPortName, SelectsTheSamePortOrNone)
{
    const NamedCase& c = GetParam();
    ports = c.portsNow;
    if (c.comPort) settings.setValue("Config", "ComPort", *c.comPort);
    if (c.comPortName) settings.setValue("Config", "ComPortName", *c.comPortName);
    start();
    EXPECT_EQ(list("ComboPort").currentIndex(), c.portEntry);
    EXPECT_TRUE(boxes.shown.empty());
}

// Without a name, or with an empty one, the position counts alone: "1" among COM1, COM3, COM12
// selects COM3. With a name, even an unreadable position does no harm: "x" with COM12 selects
// entry 2.
INSTANTIATE_TEST_SUITE_P(
    Values, StoredPortName,
    ::testing::Values(NamedCase{"NoNameAsBefore", {1, 3, 12}, "1", std::nullopt, 1},
                      NamedCase{"EmptyNameAsBefore", {1, 3, 12}, "1", "", 1},
                      NamedCase{"NameAtThePosition", {1, 3, 12}, "1", "COM3", 1},
                      // COM1 is gone: position 0 now holds COM33, which was not the port opened.
                      NamedCase{"OpenedPortMissing", {33, 34}, "0", "COM1", -1},
                      // COM1 is gone: COM12 moved from position 2 to 1.
                      NamedCase{"OpenedPortMoved", {3, 12}, "2", "COM12", 1},
                      NamedCase{"PositionNoNumber", {1, 3, 12}, "x", "COM12", 2},
                      NamedCase{"NameButNoPosition", {1, 3, 12}, std::nullopt, "COM3", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PortPanel, CtrlHeldAtLoadEnablesTheIntervalButtonsForTheRun)
{
    for (bool ctrl : {false, true}) {
        SCOPED_TRACE(ctrl);
        keys.ctrl = ctrl;
        start();
        keys.ctrl = !ctrl;  // only the moment of loading counts
        // Opening and closing happens with the key in the opposite state, so a console that read
        // the key again at either step would fail the checks below.
        open(0, "9600");
        button("cmdClosePort").click();
        EXPECT_EQ(button("Command26").isEnabled(), ctrl);
        EXPECT_EQ(button("Command27").isEnabled(), ctrl);
        window.reset();
    }
}

struct RefusalCase {
    const char* name;
    SerialError why;
    const char* expectedText;  // empty: no box at all
};

void PrintTo(const RefusalCase& r, std::ostream* os)
{
    *os << r.name;
}

class OpenRefused : public PortPanel, public ::testing::WithParamInterface<RefusalCase> {};

// The port is accepted during the search and refused only afterwards; refused earlier, it would
// not be in the list to pick. The settings are saved even though the open fails.
TEST_P(OpenRefused, TellsTheOperatorOnlyWhatTheyCanFix)
{
    const RefusalCase& c = GetParam();
    start();
    // Found at load, refused when the operator opens it.
    fake->refusePort(1, c.why);
    open(0, "9600");
    expectPanel(false);
    EXPECT_EQ(settings.value("Config", "ComPort"), "0");
    // The text is a character pointer, so emptiness is tested on its first character.
    if (*c.expectedText == '\0') {
        EXPECT_TRUE(boxes.shown.empty());
    } else {
        ASSERT_EQ(boxes.shown.size(), 1U);
        EXPECT_EQ(boxes.shown[0].text, c.expectedText);
        EXPECT_EQ(boxes.shown[0].icon, MessageIcon::Information);
        EXPECT_EQ(boxes.shown[0].title, "警告");
    }
}

// Missing permission and a busy port are things the operator can act on, so they get a box naming
// the device. A vanished port or a device error gives none.
INSTANTIATE_TEST_SUITE_P(
    Reasons, OpenRefused,
    ::testing::Values(
        RefusalCase{"PermissionDenied", SerialError::PermissionDenied,
                    "没有权限打开串口 /dev/ttyUSB0。请将当前用户加入 dialout 组（sudo usermod -aG "
                    "dialout $USER），然后重新登录。"},
        RefusalCase{"Busy", SerialError::Busy,
                    "串口 /dev/ttyUSB0 正被其他程序占用。请先关闭使用该串口的程序，然后重试。"},
        RefusalCase{"Vanished", SerialError::NoSuchPort, ""},
        RefusalCase{"DeviceFailed", SerialError::Io, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PortPanel, UnloadClosesThePortAndReleasesTheLink)
{
    start();
    open(0, "9600");
    ASSERT_TRUE(fake->isOpen(1));
    // The window object still exists after close(), so the release seen below comes from the
    // unload and not from the window's destructor. The library is gone by then, which is why the
    // checks read the record and not fake.
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(released.happened);
    EXPECT_FALSE(released.portWasOpen);
}

TEST_F(PortPanel, WindowIsCentredOnTheScreen)
{
    start();
    const QRect screen = window->screen()->availableGeometry();
    // Placed before the desktop adds its frame, so off by at most the frame's thickness.
    const QSize frame = window->frameGeometry().size() - window->size();
    // If the desktop adds no frame, the allowance is zero and the centres must match exactly; a
    // frame that adds 8 pixels to the width allows 8 pixels sideways.
    const QPoint off = window->frameGeometry().center() - screen.center();
    EXPECT_LE(std::abs(off.x()), frame.width());
    EXPECT_LE(std::abs(off.y()), frame.height());
}

}  // namespace
}  // namespace ktm
