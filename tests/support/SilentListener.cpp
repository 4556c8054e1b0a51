/*
 * Holds a loopback TCP socket that listens but is never accepted from, so clients get connected
 * and then wait in vain.
 */
#include "tests/support/SilentListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ktm {

SilentListener::SilentListener(int backlog)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the system choose; getsockname then puts the chosen port into a.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd_, backlog) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd_ >= 0) ::close(fd_);
        // At -1, listening gives false and the destructor closes nothing.
        fd_ = -1;
        return;
    }
    endpoint_ = NetEndpoint{NetEndpoint::Scheme::Rfc2217, "127.0.0.1", ntohs(a.sin_port)};
}

SilentListener::~SilentListener()
{
    if (fd_ >= 0) ::close(fd_);
}

std::string SilentListener::rfc2217Url() const
{
    return std::string(NetEndpoint::kRfc2217Prefix) + endpoint_.hostAndPort();
}

}  // namespace ktm
