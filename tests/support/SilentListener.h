#pragma once

#include <string>

#include "link/NetEndpoint.h"

namespace ktm {

// A listener on 127.0.0.1 that never accepts: the system completes each connection and
// keeps what is sent, but nothing ever answers. An RFC 2217 port on it opens only after
// waiting the whole time for answers to its settings.
class SilentListener {
public:
    // backlog: the connections the system completes and keeps before it drops the next SYN.
    explicit SilentListener(int backlog = 8);
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    bool listening() const { return fd_ >= 0; }
    const NetEndpoint& endpoint() const { return endpoint_; }
    // "rfc2217://127.0.0.1:PORT"
    std::string rfc2217Url() const;

private:
    int fd_ = -1;
    NetEndpoint endpoint_;
};

}  // namespace ktm
