// ktm27qx-console: the KTM27QX temperature transmitter's configuration and test console.
#include <QApplication>
#include <cstdio>
#include <memory>

#include "console/AppIcon.h"
#include "console/AppIdentity.h"
#include "console/frmMain.h"
#include "link/PosixSerialLibrary.h"
#include "platform/qt/QtEventPump.h"
#include "platform/qt/QtKeyState.h"
#include "platform/qt/QtMessageBox.h"
#include "platform/qt/QtShellOpen.h"
#include "platform/qt/QtTickClock.h"
#include "platform/qt/QtTimer.h"
#include "platform/settings/SettingsFile.h"
#include "startup/ConsoleArguments.h"
#include "startup/Module1.h"
#include "startup/QtChinese.h"
#include "startup/TerminationSignals.h"
#include "startup/frmSplash.h"

int main(int argc, char* argv[])
{
    if (const auto status = ktm::ConsoleArguments::handle(argc, argv, stdout)) return *status;
    QApplication app(argc, argv);
    // Before any window: Qt's own buttons and menus speak Chinese like the rest.
    const ktm::QtChinese qtChinese;
    QApplication::setWindowIcon(ktm::AppIcon::icon());
    QApplication::setQuitOnLastWindowClosed(true);

    ktm::QtTickClock clock;
    ktm::QtEventPump eventPump;
    ktm::QtKeyState keyState;
    ktm::SettingsFile settings(ktm::SettingsFile::consolePath());
    ktm::QtMessageBox messageBox(ktm::AppIdentity::applicationTitle());
    ktm::QtShellOpen shell;
    const auto makeTimer = []() -> std::unique_ptr<ktm::Timer> {
        return std::make_unique<ktm::QtTimer>();
    };
    const auto makeSerialLibrary =
        [](const ktm::PortMap& map,
           ktm::EventPump& whileWaiting) -> std::unique_ptr<ktm::SerialLibrary> {
        return std::make_unique<ktm::PosixSerialLibrary>(map, whileWaiting);
    };

    std::unique_ptr<ktm::frmMain> console;
    const auto showConsole = [&] {
        if (!console) {
            console = std::make_unique<ktm::frmMain>(ktm::ConsoleServices{
                settings, messageBox, keyState, clock, eventPump, makeTimer, makeSerialLibrary});
        }
        console->show();
    };

    // A termination signal ends the program as closing its window does. The window is closed
    // once the event loop has ended, not from inside a handler that may be showing a message
    // box or waiting for a reply.
    const ktm::TerminationSignals termination([] { QApplication::quit(); });

    ktm::frmSplash splash(ktm::SplashServices{shell, makeTimer, showConsole});
    ktm::Module1::Main(splash);
    const int status = app.exec();
    if (console) console->close();  // its unload closes the port
    return status;
}
