// Renders the console window, the splash and the statistics window after some traffic to PNG
// files for the documentation:
//   ktm27qx-screenshot OUTPUT-FOLDER
// Run under a real display (scripts/screenshot uses Xvfb) so the installed fonts are used.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <cstdio>
#include <memory>

#include "console/frmMain.h"
#include "console/frmStatistics.h"
#include "link/fake/FakeSerialLibrary.h"
#include "platform/ShellOpen.h"
#include "platform/fake/FakeKeyState.h"
#include "platform/fake/MemorySettingsStore.h"
#include "platform/fake/RecordingMessageBox.h"
#include "platform/fake/VirtualScheduler.h"
#include "platform/fake/VirtualTimer.h"
#include "startup/QtChinese.h"
#include "startup/frmSplash.h"

namespace {
class NoShell : public ktm::ShellOpen {
public:
    bool openAddress(const std::string&) override { return false; }
};

bool save(QWidget& w, const QDir& dir, const char* name)
{
    const QString file = dir.filePath(QString::fromLatin1(name));
    // Highest PNG compression: the pictures live in the repository.
    if (w.grab().save(file, "PNG", 0)) return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
    return false;
}
}  // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const ktm::QtChinese qtChinese;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    ktm::VirtualScheduler time;
    ktm::MemorySettingsStore settings;
    ktm::RecordingMessageBox boxes;
    ktm::FakeKeyState keys;
    NoShell shell;
    const auto makeTimer = [&]() -> std::unique_ptr<ktm::Timer> { return time.createTimer(); };
    // Two ports found, 9600 baud remembered: the window as an operator sees it at start.
    settings.setValue("Config", "ComPort", "0");
    settings.setValue("Config", "Baudrate", "5");
    ktm::FakeSerialLibrary* fake = nullptr;
    const auto makeSerialLibrary = [&fake](const ktm::PortMap&,
                                           ktm::EventPump&) -> std::unique_ptr<ktm::SerialLibrary> {
        auto lib = std::make_unique<ktm::FakeSerialLibrary>();
        lib->setPorts({1, 2});
        fake = lib.get();
        return lib;
    };

    ktm::frmMain console(
        ktm::ConsoleServices{settings, boxes, keys, time, time, makeTimer, makeSerialLibrary});
    console.show();
    ktm::frmSplash splash(ktm::SplashServices{shell, makeTimer, [] {}});
    splash.show();
    QApplication::processEvents();
    bool ok = save(console, out, "console.png") && save(splash, out, "splash.png");

    // Temperature reads answered after varying delays, one silent, one corrupted and one
    // refused, for the statistics window.
    console.findChild<QPushButton*>(QStringLiteral("cmdOpenPort"))->click();
    console.findChild<QLineEdit*>(QStringLiteral("Slaveaddr"))->setText(QStringLiteral("1"));
    auto* read = console.findChild<QPushButton*>(QStringLiteral("Command8"));
    ktm::Bytes answer{0x01, 0x03, 0x02, 0x00, 0xEA, 0x39, 0xCB};
    for (int i = 0; i < 40 && fake != nullptr; ++i) {
        read->click();
        time.advance(10 + (i * 37) % 160 + (i % 9 == 0 ? 200 : 0));
        ktm::Bytes reply = answer;
        if (i == 7) reply[4] ^= 0xFF;
        if (i == 11) reply = {0x01, 0x83, 0x02, 0xC0, 0xF1};
        if (i != 5) fake->queueRead(1, reply);
        time.advance(1'000);
    }
    console.showStatistics();
    QApplication::processEvents();
    ok = ok && save(*console.statisticsWindow(), out, "statistics.png");
    console.close();
    return ok ? 0 : 1;
}
