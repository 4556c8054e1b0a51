#pragma once

#include <functional>
#include <memory>

namespace ktm {

class EventPump;
class KeyState;
class MessageBoxService;
class PortMap;
class SerialLibrary;
class SettingsStore;
class TickClock;
class Timer;

// What the console window needs from the platform. The program passes the Qt services and the
// POSIX serial backend; tests pass virtual time, fakes and a scripted serial library.
struct ConsoleServices {
    SettingsStore& settings;
    MessageBoxService& messageBox;
    KeyState& keyState;
    TickClock& clock;
    EventPump& eventPump;
    std::function<std::unique_ptr<Timer>()> makeTimer;
    // The library for the port map; a port on the network lets the events of whileWaiting
    // run while it connects and waits for its server.
    std::function<std::unique_ptr<SerialLibrary>(const PortMap&, EventPump& whileWaiting)>
        makeSerialLibrary;
};

}  // namespace ktm
