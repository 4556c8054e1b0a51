// The monitor as a text box to screen readers and the operator, on the scripted serial
// library and virtual time: its whole text through the accessibility interface, the times
// shown before the entries, selection and copy, the log saved with its times.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "console/MonitorView.h"
#include "tests/console/ConsoleRig.h"

namespace ktm {
namespace {

using test::qs;

// The log ends its lines with "\r\n" and the view with "\n" alone. Offsets in the view therefore
// count one unit for a line end, and log text must pass through here before it is compared with
// displayed text.
QString asTextBox(const std::string& log)
{
    return QString::fromStdString(log).replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

class Monitor : public ::testing::Test, protected test::ConsoleRig {
protected:
    void SetUp() override
    {
        load();
        openPort();
        box("Slaveaddr").setText("1");
    }

    // Looks the interface up again on each call. Qt owns it, so callers must not delete it.
    QAccessibleTextInterface& accessibleText()
    {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&view());
        EXPECT_NE(a, nullptr);
        EXPECT_EQ(a->text(QAccessible::Name), qs("txtMonitor"));
        QAccessibleTextInterface* text = a->textInterface();
        // The function returns a reference and so has nothing to return here; the exception ends
        // the test as failed.
        if (text == nullptr) throw std::runtime_error("no text interface");
        return *text;
    }
    QString readAloud()
    {
        QAccessibleTextInterface& t = accessibleText();
        return t.text(0, t.characterCount());
    }
    MonitorView& view() { return control<MonitorView>("txtMonitor"); }

    // The action belongs to the menu, so the menu must outlive its use. A missing entry is
    // reported and gives null, which callers check if they are to go on.
    QAction* entry(QMenu& menu, const char* text)
    {
        for (QAction* a : menu.actions()) {
            if (a->text() == qs(text)) return a;
        }
        ADD_FAILURE() << "no entry " << text;
        return nullptr;
    }
    // The reply is given without its checksum; on the wire it is 01 03 02 00 EA 39 CB. One call
    // adds four lines to the monitor: a heading and a hex line for the request, then the same for
    // the reply.
    void readAnswered()
    {
        answerWith("01 03 02 00 EA");
        button("Command8").click();
        time.advance(1'000);
    }
};

TEST_F(Monitor, ReadsAsATextBoxWholeAndByLine)
{
    readAnswered();
    EXPECT_EQ(readAloud(), asTextBox(monitor()));
    QAccessibleTextInterface& t = accessibleText();
    int start = 0;
    int end = 0;
    // "本软件不支持43000波特率" is 14 units and its line end one; then "发送: ".
    EXPECT_EQ(t.textAtOffset(16, QAccessible::LineBoundary, &start, &end), qs("发送: \n"));
    // The second line starts at 14 + 1 = 15. Its four units and line end bring the exclusive end
    // to 15 + 4 + 1 = 20, where the request's hex line begins.
    EXPECT_EQ(start, 15);
    EXPECT_EQ(end, 20);
    EXPECT_EQ(t.textAfterOffset(16, QAccessible::LineBoundary, &start, &end),
              qs("01 03 00 00 00 01 84 0A\n"));
    EXPECT_EQ(t.textAtOffset(20, QAccessible::WordBoundary, &start, &end), qs("01"));

    button("Command23").click();
    // A cleared monitor reads as a single space, not as empty text, so the character count is 1.
    EXPECT_EQ(readAloud(), qs(" "));
    EXPECT_EQ(t.characterCount(), 1);
}

TEST_F(Monitor, TimesShowBeforeEachEntryWhenAskedAndAreNoPartOfTheLog)
{
    readAnswered();
    const std::string log = monitor();
    std::unique_ptr<QMenu> menu(window->createMonitorMenu(window.get()));
    QAction* times = entry(*menu, "显示时间");
    ASSERT_NE(times, nullptr);
    EXPECT_TRUE(times->isCheckable());
    EXPECT_FALSE(times->isChecked()) << "off by default";
    times->trigger();
    // The times belong to the display alone: the log text stays the same while they are shown.
    EXPECT_EQ(monitor(), log);

    const QStringList lines = readAloud().split(QLatin1Char('\n'));
    // The start text, two lines each for request and reply, and the empty piece after the last
    // line end.
    ASSERT_EQ(lines.size(), 6);
    const QRegularExpression timed(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d (.*)$"));
    // As wide as a time: 12 characters of HH:mm:ss.zzz and a space, which keeps untimed lines
    // aligned with timed ones.
    const QString blank(13, QLatin1Char(' '));
    EXPECT_EQ(lines[0], blank + qs("本软件不支持43000波特率")) << "the start text is no entry";
    // Without a match the captured text is empty, so this checks the form of the time as well as
    // the heading.
    EXPECT_EQ(timed.match(lines[1]).captured(1), qs("发送: "));
    EXPECT_EQ(lines[2], blank + qs("01 03 00 00 00 01 84 0A"));
    EXPECT_EQ(timed.match(lines[3]).captured(1), qs("接收: "));
    // The reply's entry is about half a second after the request's.
    const QTime sent = QTime::fromString(lines[1].left(12), QStringLiteral("HH:mm:ss.zzz"));
    const QTime got = QTime::fromString(lines[3].left(12), QStringLiteral("HH:mm:ss.zzz"));
    // Accepts 450 to 500 milliseconds between the two entries.
    EXPECT_NEAR(sent.msecsTo(got), 475, 25);

    // A menu built later must show the setting as checked, so the setting has to outlive the menu
    // that changed it.
    std::unique_ptr<QMenu> again(window->createMonitorMenu(window.get()));
    EXPECT_TRUE(entry(*again, "显示时间")->isChecked());
    entry(*again, "显示时间")->trigger();
    EXPECT_EQ(readAloud(), asTextBox(log));
}

TEST_F(Monitor, SelectAllAndCopyGiveTheWholeText)
{
    readAnswered();
    std::unique_ptr<QMenu> menu(window->createMonitorMenu(window.get()));
    // The standard entries are found by position: copy at 0, select all at 2. Moving them in the
    // menu breaks this test.
    QAction* copy = menu->actions().at(0);
    EXPECT_FALSE(copy->isEnabled()) << "nothing selected yet";
    menu->actions().at(2)->trigger();  // select all
    QAccessibleTextInterface& t = accessibleText();
    ASSERT_EQ(t.selectionCount(), 1);
    int start = -1;
    int end = -1;
    t.selection(0, &start, &end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, t.characterCount());
    // Built again because the first menu was made before anything was selected.
    std::unique_ptr<QMenu> next(window->createMonitorMenu(window.get()));
    ASSERT_TRUE(next->actions().at(0)->isEnabled());
    next->actions().at(0)->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), asTextBox(monitor()));

    // A part of it, set as a screen reader sets it.
    t.setSelection(0, 15, 19);
    view().copySelection();
    EXPECT_EQ(QApplication::clipboard()->text(), qs("发送: "));
}

TEST_F(Monitor, SavedLogHasEachEntryAfterItsDateAndTime)
{
    readAnswered();
    const auto path =
        std::filesystem::temp_directory_path() / ("ktm-log-" + std::to_string(::getpid()) + ".log");
    // The chooser holds the path by reference, so the save must happen while this test is still
    // running.
    window->setSaveFileChooser([&](frmMain::MonitorExport format) -> std::optional<std::string> {
        EXPECT_EQ(format, frmMain::MonitorExport::Log);
        return path.string();
    });
    std::unique_ptr<QMenu> menu(window->createMonitorMenu(window.get()));
    entry(*menu, "保存日志...")->trigger();
    std::ifstream in(path, std::ios::binary);
    std::stringstream saved;
    saved << in.rdbuf();
    // The content is already in memory, so the file goes before the checks and a failed one leaves
    // nothing behind.
    std::filesystem::remove(path);

    const QStringList lines = QString::fromStdString(saved.str()).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 6) << saved.str();
    const QRegularExpression timed(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d (.*)$"));
    // The date adds 11 characters to the 12 of the time, and the space after them makes 24.
    const QString blank(24, QLatin1Char(' '));
    EXPECT_EQ(lines[0], blank + qs("本软件不支持43000波特率"));
    EXPECT_EQ(timed.match(lines[1]).captured(1), qs("发送: "));
    EXPECT_EQ(lines[2], blank + qs("01 03 00 00 00 01 84 0A"));
    EXPECT_EQ(timed.match(lines[3]).captured(1), qs("接收: "));
    EXPECT_EQ(lines[4], blank + qs("01 03 02 00 EA 39 CB"));
    EXPECT_EQ(lines[5], QString()) << "ends with the log's last line end";
}

TEST_F(Monitor, LinesOnScreenAreTheEndOfTheLog)
{
    // Entries are appended directly, without the port, to give far more lines than the view can
    // show.
    for (int i = 0; i < 500; ++i) window->AppendMonitor("entry " + std::to_string(i));
    QScrollBar* bar = view().verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_GT(bar->maximum(), 490);
    // The last entry sits on the last row shown; the row below holds the empty last line.
    const QRect last = view().characterRect(view().characterCount() - 1);
    EXPECT_TRUE(view().viewport()->rect().contains(last.center()));
    // Goes from a point on the screen back to a text offset, then asks for the line there.
    // Drawing, hit testing and the accessible text must agree for the last entry to come out.
    const int offset = view().offsetAt(last.center());
    int start = 0;
    int end = 0;
    accessibleText().textAtOffset(offset, QAccessible::LineBoundary, &start, &end);
    EXPECT_EQ(view().displayText(start, end), qs("entry 499\n"));
}

}  // namespace
}  // namespace ktm
