// Every console command through the window and its session on the scripted serial library:
// the bytes written, then the module's answer, and what the field and the monitor show. The
// rows are the console's behaviour as it stood before the reply path moved into the session.
#include <gtest/gtest.h>

#include <QColor>

#include "console/CircleShape.h"
#include "tests/console/ConsoleRig.h"

namespace ktm {
namespace {

using test::qs;

struct CommandRow {
    const char* button;
    const char* input;    // typed into the command's box, or a list position as "#n"
    const char* request;  // written to the line, before its CRC
    const char* reply;    // the module's answer, before its CRC
    const char* field;    // the field to look at afterwards
    const char* shown;    // its text, "#n" for a list's position, "rgb" for a lamp's colour
};

void PrintTo(const CommandRow& r, std::ostream* os)
{
    *os << r.button << " " << r.request;
}

// The module at address 1; the replies carry values that show each field's decoding.
const CommandRow kRows[] = {
    // Reads: the field is prepared, then shows the value.
    {"Command8", "", "01 03 00 00 00 01", "01 03 02 00 EA", "CH1", "23.4"},
    {"Command20", "", "01 03 00 01 00 01", "01 03 02 00 05", "fhGPRSaddr", "5"},
    {"Command12", "", "01 03 00 02 00 01", "01 03 02 0E 10", "zhsj", "3600"},
    {"Command7", "", "01 03 00 03 00 01", "01 03 02 00 06", "bt", "#6"},
    {"Command2", "", "01 03 00 04 00 01", "01 03 02 FF F1", "just1", "-1.5"},
    {"Command15", "", "01 03 00 06 00 01", "01 03 02 00 01", "LEDEN", "255,0,0"},
    {"Command11", "", "01 03 00 07 00 01", "01 03 02 00 02", "LEDMS", "#2"},
    {"Command65", "", "01 03 00 08 00 01", "01 03 02 00 01", "usart_stop", "#1"},
    {"Command55", "", "01 03 00 09 00 01", "01 03 02 00 02", "usart_PS", "#2"},
    {"Command30", "", "01 03 00 0E 00 01", "01 03 02 00 00", "autosenden", "0,0,0"},
    {"Command26", "", "01 03 00 0F 00 01", "01 03 02 01 2C", "SNEDTIME", "300"},
    {"Command28", "", "01 03 00 10 00 01", "01 03 02 00 01", "protocol", "#1"},
    {"Command9", "", "01 03 00 11 00 01", "01 03 02 00 03", "sensor_TYPE", "#3"},
    {"Command29", "", "01 03 00 21 00 01", "01 03 02 3A 7C", "random_ID", "14972"},
    // Fixed writes, answered with their echo; nothing but the monitor changes.
    {"Command13", "", "01 06 00 06 00 01", "01 06 00 06 00 01", "", ""},
    {"Command14", "", "01 06 00 06 00 00", "01 06 00 06 00 00", "", ""},
    {"Command32", "", "01 06 00 0E 00 01", "01 06 00 0E 00 01", "", ""},
    {"Command31", "", "01 06 00 0E 00 00", "01 06 00 0E 00 00", "", ""},
    // List writes: the selected position.
    {"Command6", "#7", "01 06 00 03 00 07", "01 06 00 03 00 07", "bt", "#7"},
    {"Command10", "#2", "01 06 00 07 00 02", "01 06 00 07 00 02", "LEDMS", "#2"},
    {"Command64", "#1", "01 06 00 08 00 01", "01 06 00 08 00 01", "usart_stop", "#1"},
    {"Command60", "#2", "01 06 00 09 00 02", "01 06 00 09 00 02", "usart_PS", "#2"},
    {"Command25", "#1", "01 06 00 10 00 01", "01 06 00 10 00 01", "protocol", "#1"},
    {"Command17", "#3", "01 06 00 11 00 03", "01 06 00 11 00 03", "sensor_TYPE", "#3"},
    // Value writes: the typed value as 16 bits.
    {"Command21", "5", "01 06 00 01 00 05", "01 06 00 01 00 05", "fhGPRSaddr", "5"},
    {"Command16", "300", "01 06 00 02 01 2C", "01 06 00 02 01 2C", "zhsj", "300"},
    {"Command3", "-1.5", "01 06 00 04 FF F1", "01 06 00 04 FF F1", "just1", "-1.5"},
    {"Command27", "60", "01 06 00 0F 00 3C", "01 06 00 0F 00 3C", "SNEDTIME", "60"},
    // Command registers with their guards (defaults 5AA5 and A55A).
    {"Command38", "", "01 06 00 25 5A A5", "01 06 00 25 5A A5", "", ""},
    {"Command61", "", "01 06 01 09 A5 5A", "01 06 01 09 A5 5A", "", ""},
};

class EveryCommand : public ::testing::TestWithParam<CommandRow>, protected test::ConsoleRig {
protected:
    void SetUp() override
    {
        keys.ctrl = true;  // the interval's buttons work
        load();
        openPort();
        box("Slaveaddr").setText("1");
    }

    std::string shown(const char* name)
    {
        QWidget& w = control(name);
        if (auto* edit = qobject_cast<QLineEdit*>(&w)) return edit->text().toStdString();
        if (auto* list = qobject_cast<QComboBox*>(&w)) {
            return "#" + std::to_string(list->currentIndex());
        }
        const QColor c = static_cast<CircleShape&>(w).fillColor();
        return std::to_string(c.red()) + "," + std::to_string(c.green()) + "," +
               std::to_string(c.blue());
    }
};

TEST_P(EveryCommand, WritesItsFrameAndShowsTheAnswer)
{
    const CommandRow& row = GetParam();
    const std::string input = row.input;
    const std::string field = row.field;
    if (!input.empty() && input[0] == '#') {
        list(row.field).setCurrentIndex(std::stoi(input.substr(1)));
    } else if (!input.empty()) {
        box(row.field).setText(qs(row.input));
    }
    Bytes request = *GetByteArrForHexString(row.request);
    AppendCRC(request);
    Bytes reply = *GetByteArrForHexString(row.reply);
    AppendCRC(reply);
    answerRaw(reply);
    button(row.button).click();

    const auto written = writes();
    ASSERT_EQ(written.size(), 1U);
    EXPECT_EQ(written[0].data, request);
    time.advance(1'000);
    EXPECT_EQ(monitor(), "本软件不支持43000波特率\r\n发送: \r\n" + GetHEXString(request) +
                             "\r\n接收: \r\n" + GetHEXString(reply) + "\r\n");
    if (!field.empty()) {
        EXPECT_EQ(shown(row.field), row.shown);
    }
    const bool reset = std::string(row.button) == "Command61";
    ASSERT_EQ(boxes.shown.size(), reset ? 1U : 0U);
    if (reset) {
        EXPECT_EQ(boxes.shown[0].text, "复位成功");
    }
}

INSTANTIATE_TEST_SUITE_P(Console, EveryCommand, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.button); });

}  // namespace
}  // namespace ktm
