#pragma once

#include <functional>

namespace ktm {

// A millisecond interval timer whose ticks arrive on the user-interface thread.
// Several objects may receive the same timer's ticks (the console lends its timers to the
// link and to the detection engine); every receiver is called, in the order they connected.
class Timer {
public:
    using Receiver = std::function<void()>;

    virtual ~Timer() = default;

    // While enabled, a new interval restarts the count from now.
    virtual void setInterval(int ms) = 0;
    virtual int interval() const = 0;
    // Switching off and on again starts a full interval anew.
    virtual void setEnabled(bool on) = 0;
    virtual bool isEnabled() const = 0;

    virtual int connect(Receiver receiver) = 0;
    virtual void disconnect(int id) = 0;
};

}  // namespace ktm
