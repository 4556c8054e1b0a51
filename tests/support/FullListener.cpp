#include "tests/support/FullListener.h"

namespace ktm {

FullListener::FullListener()
{
    using namespace std::chrono_literals;
    if (!listener_.listening()) return;
    endpoint_ = NetEndpoint{NetEndpoint::Scheme::Tcp, "127.0.0.1", listener_.endpoint().port};
    // A backlog of 0 still queues a connection or two: they are made until one is not answered.
    for (int i = 0; i < 8 && !full_; ++i) {
        auto t = std::make_unique<TcpTransport>(endpoint_, 300ms);
        full_ = !t->open();
        if (!full_) fillers_.push_back(std::move(t));
    }
}

FullListener::~FullListener()
{
    fillers_.clear();
}

}  // namespace ktm
