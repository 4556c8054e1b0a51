#include "tests/support/FullListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ktm {

FullListener::FullListener()
{
    using namespace std::chrono_literals;
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd_, 0) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        return;
    }
    endpoint_ = NetEndpoint{NetEndpoint::Scheme::Tcp, "127.0.0.1", ntohs(a.sin_port)};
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
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace ktm
