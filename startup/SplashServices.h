#pragma once

#include <functional>
#include <memory>

namespace ktm {

class ShellOpen;
class Timer;

// What the splash needs: the desktop's open action for the web address, its 100 ms timer,
// and the way to show (and so load) the console window.
struct SplashServices {
    ShellOpen& shell;
    std::function<std::unique_ptr<Timer>()> makeTimer;
    std::function<void()> showConsole;
};

}  // namespace ktm
