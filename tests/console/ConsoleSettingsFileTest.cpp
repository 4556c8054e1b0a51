// The console on a settings file written by hand: what "打开" stores, and what it leaves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QComboBox>
#include <QPushButton>
#include <memory>

#include "console/frmMain.h"
#include "link/PortMap.h"
#include "link/fake/FakeSerialLibrary.h"
#include "platform/fake/FakeKeyState.h"
#include "platform/fake/RecordingMessageBox.h"
#include "platform/fake/VirtualScheduler.h"
#include "platform/fake/VirtualTimer.h"
#include "platform/settings/SettingsFile.h"
#include "tests/commission/TempDir.h"
#include "tests/console/QtTestSupport.h"

namespace ktm {
namespace {

using test::qs;

// Checks what a click on cmdOpenPort does to a settings file on disk, byte for byte. The fixture
// writes this text to a temporary directory, opens it as a SettingsFile and builds a console on it
// with a fake serial library; the tests then keep or change the choices, click and compare the
// file. The comments, blank line and uneven spacing matter, since a writer that normalised them
// would fail the comparison.
const std::string kHandWritten =
    "; KTM27QX console: the bench\n"
    "[Config]\n"
    "ComPort=0        ; the first port found\n"
    "ComPortName=COM1\n"
    "Baudrate=5       ; 9600\n"
    "\n"
    "; the adapters\n"
    "[Ports]\n"
    "COM1=/dev/ttyUSB0   ; FTDI\n"
    "COM3=/dev/ttyUSB2\n";

class ConsoleOnHandWrittenSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The file has to exist before SettingsFile and the window are made, because the window
        // takes its stored port and rate from it.
        TempDir::write(path(), kHandWritten);
        settings = std::make_unique<SettingsFile>(path());
        window = std::make_unique<frmMain>(
            ConsoleServices{*settings, boxes, keys, time, time,
                            [this]() -> std::unique_ptr<Timer> { return time.createTimer(); },
                            [](const PortMap&, EventPump&) -> std::unique_ptr<SerialLibrary> {
                                auto lib = std::make_unique<FakeSerialLibrary>();
                                // With ports 1 and 3, COM3 sits at list position 1, so a stored
                                // position cannot pass for a port number.
                                lib->setPorts({1, 3});
                                return lib;
                            }});
        window->show();
    }
    void TearDown() override { window->close(); }

    std::string path() const { return dir.file("ktm27qx-console.ini"); }
    // A file replaced by a new one normally shows another inode even when its text is the same,
    // which comparing the text would miss.
    ino_t inode() const
    {
        struct stat st {};
        EXPECT_EQ(::stat(path().c_str(), &st), 0);
        return st.st_ino;
    }
    QComboBox& list(const char* name) { return test::child<QComboBox>(*window, name); }
    void click(const char* name) { test::child<QPushButton>(*window, name).click(); }

    TempDir dir;
    VirtualScheduler time;
    RecordingMessageBox boxes;
    FakeKeyState keys;
    std::unique_ptr<SettingsFile> settings;
    // Declared last so that it is destroyed first, while the settings and fakes it was given still
    // exist.
    std::unique_ptr<frmMain> window;
};

TEST_F(ConsoleOnHandWrittenSettings, OpeningWithTheStoredChoicesLeavesTheFileAlone)
{
    ASSERT_EQ(list("ComboPort").currentText(), qs("COM1"));
    ASSERT_EQ(list("Combt").currentText(), qs("9600"));
    const ino_t before = inode();
    click("cmdOpenPort");
    EXPECT_EQ(TempDir::read(path()), kHandWritten);
    EXPECT_EQ(inode(), before) << "rewritten all the same";
}

TEST_F(ConsoleOnHandWrittenSettings, OpeningWithOtherChoicesChangesTheirLinesOnly)
{
    list("ComboPort").setCurrentIndex(list("ComboPort").findText(qs("COM3")));
    const int rate = list("Combt").findText(qs("19200"));
    list("Combt").setCurrentIndex(rate);
    click("cmdOpenPort");
    // Three values change: position 1, COM3 and the rate's position. The remark "; 9600" stays
    // although 19200 is now chosen, because text after a value is kept as written.
    EXPECT_EQ(TempDir::read(path()),
              "; KTM27QX console: the bench\n"
              "[Config]\n"
              "ComPort=1        ; the first port found\n"
              "ComPortName=COM3\n"
              "Baudrate=" +
                  std::to_string(rate) +
                  "       ; 9600\n"
                  "\n"
                  "; the adapters\n"
                  "[Ports]\n"
                  "COM1=/dev/ttyUSB0   ; FTDI\n"
                  "COM3=/dev/ttyUSB2\n");
}

}  // namespace
}  // namespace ktm
