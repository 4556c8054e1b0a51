#pragma once

// The console as shipped (Qt timers, termios backend) against the module simulator on a
// pseudo-terminal, driven through its widgets. Only COM1 (or the port given) is mapped, to
// the simulator's device; every other port number has no device.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>
#include <memory>
#include <string>
#include <vector>

#include "console/frmMain.h"
#include "link/PosixSerialLibrary.h"
#include "platform/fake/FakeKeyState.h"
#include "platform/fake/MemorySettingsStore.h"
#include "platform/fake/RecordingMessageBox.h"
#include "platform/qt/QtEventPump.h"
#include "platform/qt/QtTickClock.h"
#include "platform/qt/QtTimer.h"
#include "tests/console/QtTestSupport.h"
#include "tests/support/SimulatorProcess.h"

namespace ktm::test {

// The program's own timers, clock, event pump and termios backend, with the settings and
// message boxes a test hands in and a Ctrl key fixed at load.
struct ShippedServices {
    explicit ShippedServices(bool ctrl = false) : keys(ctrl) {}

    ConsoleServices with(SettingsStore& settings, MessageBoxService& boxes)
    {
        return ConsoleServices{
            settings,
            boxes,
            keys,
            clock,
            pump,
            []() -> std::unique_ptr<Timer> { return std::make_unique<QtTimer>(); },
            [](const PortMap& map, EventPump& whileWaiting) -> std::unique_ptr<SerialLibrary> {
                return std::make_unique<PosixSerialLibrary>(map, whileWaiting);
            }};
    }

    FakeKeyState keys;
    QtTickClock clock;
    QtEventPump pump;
};

// Settings in which no port number has a device until the test gives it one.
inline void unmapAllPorts(SettingsStore& settings)
{
    for (int n = 1; n <= 100; ++n) settings.setValue("Ports", "COM" + std::to_string(n), "");
}

struct SimConsole {
    explicit SimConsole(std::vector<std::string> simArgs, int port = 1) : sim(std::move(simArgs))
    {
        unmapAllPorts(settings);
        if (!sim.started()) return;
        settings.setValue("Ports", "COM" + std::to_string(port), sim.devicePath());
        settings.setValue("Config", "ComPort", "0");
        window = std::make_unique<frmMain>(shipped.with(settings, boxes));
        window->show();
    }

    ~SimConsole()
    {
        if (window) window->close();
    }

    void openAt(const char* rate)
    {
        list("Combt").setCurrentIndex(list("Combt").findText(qs(rate)));
        button("cmdOpenPort").click();
    }

    template <typename T = QWidget>
    T& control(const char* name)
    {
        return child<T>(*window, name);
    }
    QComboBox& list(const char* name) { return control<QComboBox>(name); }
    QPushButton& button(const char* name) { return control<QPushButton>(name); }
    QLineEdit& box(const char* name) { return control<QLineEdit>(name); }
    std::string text(const char* name) { return box(name).text().toStdString(); }
    std::string monitor() const { return window->monitorText(); }

    std::size_t received() const
    {
        const std::string log = monitor();
        std::size_t n = 0;
        for (auto at = log.find("接收: "); at != std::string::npos;
             at = log.find("接收: ", at + 1)) {
            ++n;
        }
        return n;
    }

    // Clicks a button and waits until the console has shown one more received reply.
    bool exchange(const char* buttonName, int timeoutMs = 3000)
    {
        const std::size_t before = received();
        button(buttonName).click();
        return QTest::qWaitFor([&] { return received() > before; }, timeoutMs);
    }

    SimulatorProcess sim;
    MemorySettingsStore settings;
    RecordingMessageBox boxes;
    ShippedServices shipped{true};  // Ctrl held at load: the interval buttons work
    std::unique_ptr<frmMain> window;
};

}  // namespace ktm::test
