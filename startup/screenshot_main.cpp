// Renders the console window, the splash, the statistics window after some traffic and the
// trend window after a few minutes of continuous reading to PNG files for the documentation:
//   ktm27qx-screenshot OUTPUT-FOLDER
// Run under a real display (scripts/screenshot uses Xvfb) so the installed fonts are used.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <cmath>
#include <cstdio>
#include <memory>

#include "console/ContinuousReading.h"
#include "console/frmMain.h"
#include "console/frmStatistics.h"
#include "console/frmTrend.h"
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
    console.statisticsWindow()->close();

    // Five minutes of readings every 2 s of a module settling from 18 °C towards 23.4 °C, as
    // the sensor warms up in its housing, with a tenth of a degree of jitter.
    int reads = 0;
    fake->onWrite = [&](int port, ktm::ByteView frame) {
        if (frame.size() < 4 || frame[3] != 0x00) return;  // the temperature register
        const double minutes = reads++ * 2.0 / 60.0;
        const double celsius = 23.4 - 5.4 * std::exp(-minutes / 1.2) + ((reads * 7) % 3 - 1) / 10.0;
        const auto tenths = static_cast<std::int16_t>(std::lround(celsius * 10));
        ktm::Bytes reply{0x01, 0x03, 0x02, static_cast<std::uint8_t>(tenths >> 8),
                         static_cast<std::uint8_t>(tenths & 0xFF)};
        ktm::AppendCRC(reply);
        fake->queueRead(port, reply);
    };
    ktm::ContinuousReading& reading = console.continuousReading();
    reading.start({2'000, {"Command8"}});
    time.advance(5 * 60 * 1'000);
    reading.stop();
    ktm::frmTrend& trend = *reading.trendWindow();
    trend.resize(720, 420);
    trend.flush();
    QApplication::processEvents();
    ok = ok && save(trend, out, "trend.png");
    console.close();
    return ok ? 0 : 1;
}
