#pragma once

#include "platform/EventPump.h"

namespace ktm {

// The events the window lets run while the link waits for a port on the network (a connect,
// a server's answers): timers, painting and the window system's requests, but no clicks or
// keys — those wait, queued, until the link is done. While it runs, the window must not go
// away under the link's feet: running() tells the window to put a close off.
class LinkWaitPump : public EventPump {
public:
    void processPendingEvents() override;
    bool running() const { return depth_ > 0; }

private:
    int depth_ = 0;
};

}  // namespace ktm
