// The console window as it stands before it is loaded, checked control by control against
// the layout tables (places and sizes converted from twips at 15 twips a pixel).
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <memory>
#include <set>
#include <vector>

#include "console/CircleShape.h"
#include "console/ConsoleFont.h"
#include "console/frmMain.h"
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

// Builds the console window on fakes, without loading or showing it, and compares it with a table.
// kLayout holds one row per named control; one test walks the rows and checks the properties
// common to all controls, then expectKindAndContent checks what depends on the kind. A second test
// goes the other way and looks for named controls that have no row. The remaining tests cover what
// the rows can't say: the window itself, font, colours, placeholder texts and timers. The fixture
// makes a fresh window for each test.
enum class Kind { Frame, Button, TextBox, Monitor, DropDownList, ComboBox, Shape, Label };

// Geometry is relative to the parent named in the row, so a button inside a frame has small
// coordinates. An empty toolTip means the control must have none. Visible and enabled come last
// with defaults, so a row mentions them only when they differ.
struct Row {
    const char* name;
    Kind kind;
    const char* parent;
    QRect geometry;
    const char* content;  // caption, text, or list entries joined by '|'
    const char* toolTip;
    double points;
    bool visible = true;
    bool enabled = true;
};

// Names for the trailing flags of a row. A disabled control has to spell out visible as well, as
// in "true, kDisabled".
constexpr bool kHidden = false;
constexpr bool kDisabled = false;
constexpr const char* kRates = "300|600|1200|2400|4800|9600|19200|38400|43000|56000|57600|115200";

using K = Kind;
// clang-format off
const std::vector<Row> kLayout = {
    // Top of the window.
    {"Label5", K::Label, "frmMain", {15, 8, 680, 41}, "KTM27QX 调试软件", "", 27.75},
    {"Frame1", K::Frame, "frmMain", {16, 56, 254, 73}, "通迅口", "", 9},
    {"Frame15", K::Frame, "frmMain", {288, 72, 65, 54}, "地址", "", 10.5},
    {"Command38", K::Button, "frmMain", {360, 88, 89, 41}, "重启模块", "", 14.25},
    {"Command61", K::Button, "frmMain", {464, 96, 89, 33}, "复位通信参数",
     "在模块上电2秒内发送指令可进行波特率，校验，停止位，站地址复位成9600，8 N 1 1", 9},
    // The port panel.
    {"ComboPort", K::DropDownList, "Frame1", {8, 16, 65, 20}, "", "", 9},
    {"Combt", K::DropDownList, "Frame1", {80, 16, 81, 22}, kRates, "不支持43000", 10.5},
    {"StopBit", K::DropDownList, "Frame1", {168, 16, 81, 22}, "1|2", "PC端停止位不支持1.5位", 10.5},
    {"Parity", K::DropDownList, "Frame1", {168, 40, 81, 22}, "None|Odd|Even|MASK|SPACE", "校验",
     10.5},
    {"cmdClosePort", K::Button, "Frame1", {32, 40, 37, 23}, "关闭", "", 9},
    {"cmdOpenPort", K::Button, "Frame1", {96, 39, 39, 23}, "打开", "", 9},
    {"Command1", K::Button, "Frame1", {280, 15, 89, 49}, "自动查找", "请先关闭串口", 14.25, kHidden},
    {"Slaveaddr", K::TextBox, "Frame15", {7, 21, 49, 25}, "0", "需要配置的设备的站地址，广播请用0",
     14.25},
    // Parameter frames.
    {"Frame3", K::Frame, "frmMain", {16, 144, 209, 62}, "实时温度(℃)", "", 10.5},
    {"CH1", K::TextBox, "Frame3", {7, 21, 113, 25}, "", "", 14.25},
    {"Command8", K::Button, "Frame3", {135, 21, 57, 25}, "读取", "", 14.25},
    {"Frame5", K::Frame, "frmMain", {16, 216, 209, 57}, "站地址设置", "", 10.5},
    {"Command21", K::Button, "Frame5", {8, 24, 57, 25}, "设置", "", 14.25},
    {"fhGPRSaddr", K::TextBox, "Frame5", {72, 24, 57, 25}, "", "", 14.25},
    {"Command20", K::Button, "Frame5", {144, 24, 57, 25}, "读取", "", 14.25},
    {"Frame8", K::Frame, "frmMain", {16, 288, 209, 57}, "温度更新时间(秒）", "", 10.5},
    {"Command16", K::Button, "Frame8", {8, 24, 57, 25}, "设置", "", 14.25},
    {"zhsj", K::TextBox, "Frame8", {72, 24, 65, 25}, "", "", 14.25},
    {"Command12", K::Button, "Frame8", {144, 24, 57, 25}, "读取", "", 14.25},
    {"Frame11", K::Frame, "frmMain", {16, 360, 209, 59}, "ID", "", 10.5},
    {"random_ID", K::TextBox, "Frame11", {7, 21, 113, 25}, "", "随机ID，会重复", 14.25},
    {"Command29", K::Button, "Frame11", {135, 21, 57, 25}, "读取", "", 14.25},
    {"Frame7", K::Frame, "frmMain", {240, 145, 209, 57}, "波特率", "", 10.5},
    {"Command6", K::Button, "Frame7", {8, 24, 49, 25}, "设置", "", 14.25},
    {"bt", K::DropDownList, "Frame7", {64, 24, 81, 22},
     "不支持|不支持|1200|2400|4800|9600|19200|38400|43000|56000|57600|115200", "不支持43000", 10.5},
    {"Command7", K::Button, "Frame7", {152, 24, 49, 25}, "读取", "", 14.25},
    {"Frame24", K::Frame, "frmMain", {240, 216, 209, 57}, "停止位", "", 10.5},
    {"Command64", K::Button, "Frame24", {8, 24, 49, 25}, "设置", "", 14.25},
    {"usart_stop", K::DropDownList, "Frame24", {64, 24, 81, 22}, "1.0|2.0",
     "PC端不支持1.5，可使用2.0停止位测试,修改后需要重启", 10.5},
    {"Command65", K::Button, "Frame24", {152, 24, 49, 25}, "读取", "", 14.25},
    {"Frame23", K::Frame, "frmMain", {240, 288, 209, 59}, "校验", "", 10.5},
    {"Command60", K::Button, "Frame23", {8, 24, 49, 25}, "设置", "", 14.25},
    {"usart_PS", K::DropDownList, "Frame23", {64, 24, 81, 22}, "NONE|ODD|EVEN", "修改后需要重启",
     10.5},
    {"Command55", K::Button, "Frame23", {152, 24, 49, 25}, "读取", "", 14.25},
    {"Frame10", K::Frame, "frmMain", {240, 360, 209, 59}, "传感器类型", "", 10.5, kHidden},
    {"Command17", K::Button, "Frame10", {8, 24, 49, 25}, "设置", "", 14.25},
    {"sensor_TYPE", K::DropDownList, "Frame10", {64, 24, 81, 22}, "DS18B20|SHT20|SHT30|SHT40", "",
     10.5},
    {"Command9", K::Button, "Frame10", {152, 24, 49, 25}, "读取", "", 14.25},
    {"Frame2", K::Frame, "frmMain", {464, 144, 209, 54}, "偏移值设置", "(-12.8-12.7)", 10.5},
    {"Command24", K::Button, "Frame2", {156, 0, 52, 22}, "Reset", "", 9},
    {"Command3", K::Button, "Frame2", {8, 24, 57, 25}, "设置", "", 14.25},
    {"just1", K::TextBox, "Frame2", {72, 24, 57, 25}, "", "设置范围为(-12.8~12.7)", 14.25},
    {"Command2", K::Button, "Frame2", {144, 24, 57, 25}, "读取", "", 14.25},
    {"Frame13", K::Frame, "frmMain", {464, 216, 209, 57}, "自动发送时间间隔（S）", "", 10.5},
    {"Command27", K::Button, "Frame13", {8, 24, 57, 25}, "设置", "", 14.25, true, kDisabled},
    {"SNEDTIME", K::TextBox, "Frame13", {72, 24, 65, 25}, "", "为0时关闭自动发送功能", 14.25},
    {"Command26", K::Button, "Frame13", {144, 24, 57, 25}, "读取", "", 14.25, true, kDisabled},
    {"Frame6", K::Frame, "frmMain", {464, 288, 209, 57}, "通信LED闪模式设置", "", 10.5},
    {"Command10", K::Button, "Frame6", {8, 24, 57, 25}, "设置", "", 14.25},
    {"LEDMS", K::ComboBox, "Frame6", {72, 24, 65, 20}, "关闭|模式1|模式2",
     "模式1为收到数据就闪，模式2为收到正确数据才闪", 9},
    {"Command11", K::Button, "Frame6", {144, 24, 57, 25}, "读取", "", 14.25},
    {"Frame12", K::Frame, "frmMain", {744, 264, 209, 57}, "自动发送协议", "", 10.5, kHidden},
    {"Command25", K::Button, "Frame12", {8, 24, 49, 25}, "设置", "", 14.25},
    {"protocol", K::ComboBox, "Frame12", {64, 24, 81, 22}, "协议1|协议2", "不支持43000", 10.5},
    {"Command28", K::Button, "Frame12", {152, 24, 49, 25}, "读取", "", 14.25},
    {"Frame4", K::Frame, "frmMain", {744, 336, 209, 57}, "自动发送功能", "", 10.5, kHidden},
    {"Command32", K::Button, "Frame4", {8, 24, 57, 25}, "打开", "", 14.25},
    {"Command31", K::Button, "Frame4", {72, 24, 57, 25}, "关闭", "", 14.25},
    {"Command30", K::Button, "Frame4", {136, 24, 57, 25}, "读取", "", 14.25},
    {"Frame9", K::Frame, "frmMain", {744, 400, 209, 57}, "LED灯设置", "", 10.5, kHidden},
    {"Command13", K::Button, "Frame9", {8, 24, 57, 25}, "打开", "", 14.25},
    {"Command14", K::Button, "Frame9", {72, 24, 57, 25}, "关闭", "", 14.25},
    {"Command15", K::Button, "Frame9", {136, 24, 57, 25}, "读取", "", 14.25},
    // Indicators and the monitor.
    {"LEDEN", K::Shape, "frmMain", {928, 424, 25, 25}, "", "", 14.25, kHidden},
    {"autosenden", K::Shape, "frmMain", {928, 368, 25, 25}, "", "", 14.25, kHidden},
    {"txtMonitor", K::Monitor, "frmMain", {16, 429, 686, 107}, "本软件不支持43000波特率\n", "", 9},
    {"Command23", K::Button, "frmMain", {624, 424, 55, 22}, "CLR", "", 14.25},
};
// clang-format on

QStringList split(const char* joined)
{
    // Splitting an empty string would give a list with one empty entry, while the port list is
    // expected to have no entries at all.
    return qs(joined).isEmpty() ? QStringList{} : qs(joined).split(QLatin1Char('|'));
}

// The kind-specific part of a row: what the control is and what it shows.
void expectKindAndContent(QWidget& w, const Row& row)
{
    // There is no default case, so a new Kind needs its own case here or its rows get only the
    // common checks.
    switch (row.kind) {
        case Kind::Frame: {
            auto* frame = qobject_cast<QGroupBox*>(&w);
            // A failed assertion leaves only this helper; the caller goes on with the next row, so
            // one run reports every mismatch.
            ASSERT_NE(frame, nullptr) << "not a frame";
            EXPECT_EQ(frame->title(), qs(row.content));
            break;
        }
        case Kind::Button: {
            auto* button = qobject_cast<QPushButton*>(&w);
            ASSERT_NE(button, nullptr) << "not a button";
            EXPECT_EQ(button->text(), qs(row.content));
            break;
        }
        case Kind::TextBox: {
            auto* box = qobject_cast<QLineEdit*>(&w);
            ASSERT_NE(box, nullptr) << "not a single-line text box";
            EXPECT_EQ(box->text(), qs(row.content));
            // Masked so that only the horizontal part counts and a vertical flag can't fail the
            // check.
            EXPECT_EQ(box->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
            break;
        }
        case Kind::Monitor: {
            auto* box = qobject_cast<QPlainTextEdit*>(&w);
            ASSERT_NE(box, nullptr) << "not a multi-line text box";
            // toPlainText separates lines with a bare "\n", which is why the row ends in "\n"
            // although the monitor's start text ends in "\r\n".
            EXPECT_EQ(box->toPlainText(), qs(row.content));
            EXPECT_EQ(box->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
            break;
        }
        case Kind::DropDownList:
        case Kind::ComboBox: {
            auto* list = qobject_cast<QComboBox*>(&w);
            ASSERT_NE(list, nullptr) << "not a list";
            // The two list kinds share all their checks and differ only here: a ComboBox can be
            // typed into, a DropDownList can't.
            EXPECT_EQ(list->isEditable(), row.kind == Kind::ComboBox);
            EXPECT_EQ(entries(*list), split(row.content));
            EXPECT_EQ(list->currentIndex(), -1) << "a list starts with no selection";
            break;
        }
        case Kind::Shape:
            // Only the type is checked; the fill and border colours have their own test.
            EXPECT_NE(qobject_cast<CircleShape*>(&w), nullptr) << "not a shape";
            break;
        case Kind::Label: {
            auto* label = qobject_cast<QLabel*>(&w);
            ASSERT_NE(label, nullptr) << "not a label";
            EXPECT_EQ(label->text(), qs(row.content));
            break;
        }
    }
}

class MainWindowLayout : public ::testing::Test {
protected:
    // Searches the whole tree under the window, so controls inside frames are found too. It throws
    // on an unknown name, which fails the test with that name instead of handing back a null
    // reference.
    QWidget& control(const char* name)
    {
        auto* w = window.findChild<QWidget*>(qs(name));
        if (w == nullptr) throw std::runtime_error(std::string("no control ") + name);
        return *w;
    }

    VirtualScheduler time;
    MemorySettingsStore settings;
    RecordingMessageBox boxes;
    FakeKeyState keys;
    // Pointers without ownership, noted as the window asks for its timers. They are good only as
    // long as the timers' owner keeps them.
    std::vector<VirtualTimer*> timers;
    // Declared last because its constructor already calls the timer factory, which uses time and
    // timers; both must exist by then. It is also destroyed first, before the fakes it was given.
    frmMain window{ConsoleServices{settings,
                                   boxes,
                                   keys,
                                   time,
                                   time,
                                   [this]() -> std::unique_ptr<Timer> {
                                       auto t = time.createTimer();
                                       // The pointer is noted before the return moves ownership
                                       // away.
                                       timers.push_back(t.get());
                                       return t;
                                   },
                                   {}}};
};

TEST_F(MainWindowLayout, EveryControlMatchesItsRow)
{
    for (const Row& row : kLayout) {
        SCOPED_TRACE(row.name);
        QWidget& w = control(row.name);
        ASSERT_NE(w.parentWidget(), nullptr);
        EXPECT_EQ(w.parentWidget()->objectName(), qs(row.parent));
        EXPECT_EQ(w.geometry(), row.geometry);
        EXPECT_EQ(w.toolTip(), qs(row.toolTip));
        // isHidden rather than isVisible: the window is never shown, so isVisible would be false
        // everywhere. It also tells a control's own state from its frame's: Frame10 is hidden, yet
        // its button Command17 has a visible row.
        EXPECT_EQ(!w.isHidden(), row.visible);
        // isEnabled is also false for a child of a disabled parent, so disabling a whole frame
        // would show up in the rows of its children.
        EXPECT_EQ(w.isEnabled(), row.enabled);
        EXPECT_DOUBLE_EQ(w.font().pointSizeF(), row.points);
        EXPECT_EQ(w.font().family(), ConsoleFont::family());
        expectKindAndContent(w, row);
    }
}

// The reverse of the row check: a control added to the window under a name needs a row in kLayout,
// or this test fails.
TEST_F(MainWindowLayout, HoldsNoControlBeyondTheTables)
{
    std::set<QString> expected;
    for (const Row& row : kLayout) expected.insert(qs(row.name));
    for (QWidget* w : window.findChildren<QWidget*>()) {
        const QString name = w->objectName();
        // The search also returns widgets that Qt creates inside its own controls, such as scroll
        // areas and their viewports. They have no name or one starting with "qt_" and are no part
        // of the layout.
        if (name.isEmpty() || name.startsWith(QLatin1String("qt_"))) continue;
        EXPECT_TRUE(expected.count(name)) << name.toStdString();
    }
}

TEST_F(MainWindowLayout, WindowIsFixedCentredCaptionedAndIconed)
{
    EXPECT_EQ(window.objectName(), qs("frmMain"));
    // The size without the title bar and window border, in pixels.
    EXPECT_EQ(window.size(), QSize(711, 546));
    // Equal limits are what keep the user from resizing the window.
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_EQ(window.windowTitle(), qs("KTM27QX 调试软件 WWW.BORVANE.EXAMPLE V1.1"));
    EXPECT_FALSE(window.windowIcon().isNull());
    EXPECT_DOUBLE_EQ(window.font().pointSizeF(), 14.25);
}

TEST_F(MainWindowLayout, FontIsASimplifiedChineseFace)
{
    const QString family = ConsoleFont::family();
    // The captions are Chinese, so the chosen family must cover that script whichever font the
    // machine provides.
    EXPECT_TRUE(QFontDatabase::writingSystems(family).contains(QFontDatabase::SimplifiedChinese))
        << family.toStdString();
}

TEST_F(MainWindowLayout, HiddenFramesAndShapesLieRightOfTheWindow)
{
    // All five have the window as parent, so x compares directly with its width: 744 and 928
    // against 711. Frame10 is hidden too but lies inside the window at 240, so it is left out.
    for (const char* name : {"Frame4", "Frame9", "Frame12", "LEDEN", "autosenden"}) {
        SCOPED_TRACE(name);
        EXPECT_GE(control(name).x(), window.width());
        EXPECT_TRUE(control(name).isHidden());
    }
}

TEST_F(MainWindowLayout, EditableListsInviteAPickWithoutHoldingOne)
{
    for (const char* name : {"LEDMS", "protocol"}) {
        SCOPED_TRACE(name);
        // An unchecked cast; the row test is the one that proves the control's type.
        auto& list = static_cast<QComboBox&>(control(name));
        EXPECT_EQ(list.currentIndex(), -1);
        // The prompt appears as current text while the index stays -1, so code that needs a choice
        // has to look at the index, not at the text.
        EXPECT_EQ(list.currentText(), qs("请选择"));
    }
}

TEST_F(MainWindowLayout, TitleIsBlueBoldAndCentred)
{
    auto& title = static_cast<QLabel&>(control("Label5"));
    EXPECT_EQ(title.palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_TRUE(title.font().bold());
    EXPECT_EQ(title.alignment(), Qt::AlignCenter);
    // A control other than the title, to show that bold belongs to the label and is not set for
    // the whole window.
    EXPECT_FALSE(control("Command24").font().bold());
}

TEST_F(MainWindowLayout, LampsStartInTheirColours)
{
    auto& led = static_cast<CircleShape&>(control("LEDEN"));
    auto& autoSend = static_cast<CircleShape&>(control("autosenden"));
    // Compared with the palette and not with fixed numbers, since this colour follows the system
    // theme; the other lamp has a fixed dark grey.
    EXPECT_EQ(led.fillColor(), led.palette().color(QPalette::ButtonText));
    EXPECT_EQ(autoSend.fillColor(), QColor(64, 64, 64));
    // Both borders take the window's background colour, so the outline blends into it.
    EXPECT_EQ(led.borderColor(), led.palette().color(QPalette::Window));
    EXPECT_EQ(autoSend.borderColor(), autoSend.palette().color(QPalette::Window));
}

TEST_F(MainWindowLayout, TimersStartOffWithTheReplyWaitSet)
{
    // Constructing the window must call the factory exactly twice.
    ASSERT_EQ(timers.size(), 2U);
    // A multiset keeps equal values. With a plain set, two timers both at 300 would also count as
    // one and pass the check below.
    std::multiset<int> intervals;
    for (VirtualTimer* t : timers) {
        EXPECT_FALSE(t->isEnabled());
        intervals.insert(t->interval());
    }
    // Exactly one timer holds the 300 ms reply wait, whichever of the two was created first.
    EXPECT_EQ(intervals.count(300), 1U);
}

TEST_F(MainWindowLayout, MonitorReadsLeftToRight)
{
    auto& monitor = static_cast<QPlainTextEdit&>(control("txtMonitor"));
    // Reads the document's default option, which applies to text added later as well as to the
    // start text.
    EXPECT_EQ(monitor.document()->defaultTextOption().alignment() & Qt::AlignHorizontal_Mask,
              Qt::AlignLeft);
}

}  // namespace
}  // namespace ktm
