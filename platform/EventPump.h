#pragma once

namespace ktm {

// Lets the events that are already waiting (timer ticks, clicks) run, then returns.
class EventPump {
public:
    virtual ~EventPump() = default;
    virtual void processPendingEvents() = 0;
};

}  // namespace ktm
