#pragma once

#include <memory>
#include <vector>

#include "link/NetEndpoint.h"
#include "link/TcpTransport.h"
#include "tests/support/SilentListener.h"

namespace ktm {

// A listener on 127.0.0.1 that never accepts, with its queue filled by connections of its
// own: the next connection's SYN is dropped, so a connect to it is never answered.
//
//   FullListener listener;
//   ASSERT_TRUE(listener.full());
//   TcpTransport(listener.endpoint(), 300ms).open();  // times out
class FullListener {
public:
    FullListener();
    ~FullListener();
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;

    // False when the queue did not fill (the test cannot make the condition here).
    bool full() const { return full_; }
    const NetEndpoint& endpoint() const { return endpoint_; }

private:
    SilentListener listener_{0};
    NetEndpoint endpoint_;
    std::vector<std::unique_ptr<TcpTransport>> fillers_;
    bool full_ = false;
};

}  // namespace ktm
