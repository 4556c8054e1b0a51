#include "link/TcpTransport.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <memory>
#include <system_error>

#include "link/SerialCodes.h"
#include "platform/posix/PollWait.h"

namespace ktm {

namespace {

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60000));
}

SerialError reasonOf(int err)
{
    switch (err) {
        case ECONNREFUSED:
        case EHOSTUNREACH:
        case ENETUNREACH:
        case EADDRNOTAVAIL:
            return SerialError::NoSuchPort;
        case EACCES:
        case EPERM:
            return SerialError::PermissionDenied;
        default:
            return SerialError::Io;
    }
}

// A server that dies or drops the connection answers with a reset instead of an end.
bool closedByPeer(int err)
{
    return err == ECONNRESET || err == EPIPE;
}

}  // namespace

TcpTransport::TcpTransport(NetEndpoint endpoint, std::chrono::milliseconds connectTimeout)
    : endpoint_(std::move(endpoint)), connectTimeout_(connectTimeout)
{
}

TcpTransport::~TcpTransport()
{
    close();
}

std::string TcpTransport::description() const
{
    return endpoint_.hostAndPort();
}

bool TcpTransport::fail(SerialError why, int err, std::string_view what)
{
    const std::string where = std::string(what) + " " + endpoint_.hostAndPort();
    error_ = err != 0 ? TransportError::fromErrno(why, err, where) : TransportError{why, 0, where};
    return false;
}

bool TcpTransport::failNotOpen()
{
    return fail(SerialError::NoSuchPort, 0, "not connected:");
}

TcpTransport::Connection TcpTransport::connect(const NetEndpoint& endpoint,
                                               std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    const std::string where = " " + endpoint.hostAndPort();
    Connection out;
    const auto failed = [&](SerialError why, int err, const std::string& what) {
        out.error = TransportError::fromErrno(why, err, what + where);
        return out;
    };
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(endpoint.port);
    const int rc = ::getaddrinfo(endpoint.host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        out.error = TransportError{SerialError::NoSuchPort, 0,
                                   std::string(NetEndpoint::kResolveWords) +
                                       endpoint.hostAndPort() + ": " + gai_strerror(rc)};
        return out;
    }
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const int fd =
            ::socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
        if (fd < 0) return failed(SerialError::Io, errno, "socket for");
        int err = 0;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            err = errno;
            if (err == EINPROGRESS) {
                pollfd pfd{fd, POLLOUT, 0};
                int r = 0;
                do {
                    r = ::poll(&pfd, 1, msLeft(deadline));
                } while (r < 0 && errno == EINTR);
                if (r < 0) {
                    err = errno;
                    ::close(fd);
                    return failed(SerialError::Io, err, "poll connecting to");
                }
                if (r == 0) {
                    ::close(fd);
                    return failed(
                        SerialError::Io, ETIMEDOUT,
                        "no answer within " + std::to_string(timeout.count()) + " ms: connect");
                }
                socklen_t len = sizeof err;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            }
        }
        if (err == 0) {
            // Requests are small and wait for their answer: no Nagle delay in front of them.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            out.fd = fd;
            out.error = {};
            return out;
        }
        ::close(fd);
        failed(reasonOf(err), err, "connect");
        if (Clock::now() >= deadline) break;
    }
    return out;
}

bool TcpTransport::open()
{
    if (isOpen()) return fail(SerialError::Busy, 0, "connected already:");
    Connection c;
    if (pump_ == nullptr) {
        c = connect(endpoint_, connectTimeout_);
    } else {
        try {
            // The worker holds copies only: it never touches this object.
            auto pending =
                std::async(std::launch::async, &TcpTransport::connect, endpoint_, connectTimeout_);
            while (pending.wait_for(kPumpSlice) != std::future_status::ready) {
                pump_->processPendingEvents();
            }
            c = pending.get();
        } catch (const std::system_error&) {
            c = connect(endpoint_, connectTimeout_);  // no thread to be had: wait here
        }
    }
    error_ = std::move(c.error);
    if (c.fd < 0) return false;
    fd_ = c.fd;
    peerClosed_ = false;
    return true;
}

void TcpTransport::close()
{
    if (!isOpen()) return;
    ::close(fd_);
    fd_ = -1;
}

int TcpTransport::read(std::span<std::uint8_t> buffer)
{
    if (!isOpen()) {
        failNotOpen();
        return -1;
    }
    if (peerClosed_) {
        fail(SerialError::Io, 0, NetEndpoint::kClosedByWords);
        return -1;
    }
    if (buffer.empty()) return 0;
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n > 0) return static_cast<int>(n);
    if (n == 0) {
        peerClosed_ = true;
        fail(SerialError::Io, 0, NetEndpoint::kClosedByWords);
        return -1;
    }
    const int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) return 0;
    peerClosed_ = closedByPeer(err);
    fail(SerialError::Io, err, peerClosed_ ? NetEndpoint::kClosedByWords : "receive from");
    return -1;
}

int TcpTransport::write(ByteView data, std::chrono::milliseconds timeout)
{
    if (!isOpen()) {
        failNotOpen();
        return -1;
    }
    const auto deadline = Clock::now() + timeout;
    std::size_t done = 0;
    const auto partly = [&] { return done > 0 ? static_cast<int>(done) : -1; };
    while (done < data.size()) {
        const ssize_t n =
            ::send(fd_, data.data() + done, data.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        const int err = n < 0 ? errno : 0;
        if (err == EINTR) continue;
        if (err != EAGAIN && err != EWOULDBLOCK) {
            peerClosed_ = closedByPeer(err);
            fail(SerialError::Io, err, peerClosed_ ? NetEndpoint::kClosedByWords : "send to");
            return partly();
        }
        const int left = msLeft(deadline);
        if (left <= 0) {
            fail(SerialError::Io, 0,
                 "write time-out: " + std::to_string(done) + " of " + std::to_string(data.size()) +
                     " bytes taken by");
            return partly();
        }
        pollfd pfd{fd_, POLLOUT, 0};
        if (::poll(&pfd, 1, left) < 0 && errno != EINTR) {
            fail(SerialError::Io, errno, "poll sending to");
            return partly();
        }
    }
    return static_cast<int>(done);
}

ByteTransport::Wait TcpTransport::waitReadable(std::chrono::microseconds timeout)
{
    using namespace std::chrono;
    if (!isOpen()) {
        failNotOpen();
        return Wait::Failed;
    }
    const auto deadline = steady_clock::now() + std::max(timeout, microseconds(0));
    while (!peerClosed_) {
        const auto left = ceil<microseconds>(deadline - steady_clock::now());
        pollfd pfd{fd_, POLLIN, 0};
        const int r = pollFor(&pfd, 1, std::max<std::int64_t>(left.count(), 0));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            fail(SerialError::Io, errno, "poll receiving from");
            return Wait::Failed;
        }
        if (r == 0) return Wait::TimedOut;
        // A closed connection polls readable for ever: it is told by a read of nothing.
        std::uint8_t probe = 0;
        const ssize_t n = ::recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0) return Wait::Readable;
        if (n == 0) {
            peerClosed_ = true;
            break;
        }
        const int err = errno;
        if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR) {
            peerClosed_ = closedByPeer(err);
            fail(SerialError::Io, err, peerClosed_ ? NetEndpoint::kClosedByWords : "receive from");
            return Wait::Failed;
        }
    }
    fail(SerialError::Io, 0, NetEndpoint::kClosedByWords);
    return Wait::Failed;
}

bool TcpTransport::setLine(int baudCode, int lineMode)
{
    if (!isOpen()) return failNotOpen();
    const auto rate = sio::baudRateOfCode(baudCode);
    if (!rate || (lineMode & ~sio::kLineModeMask) != 0) {
        return fail(SerialError::Unsupported, 0, "line settings not in the table for");
    }
    askedRate_ = *rate;
    return true;
}

bool TcpTransport::setFlowControl(int /*flowMode*/)
{
    return isOpen() || failNotOpen();
}

bool TcpTransport::setDtr(bool /*on*/)
{
    return isOpen() || failNotOpen();
}

bool TcpTransport::setRts(bool /*on*/)
{
    return isOpen() || failNotOpen();
}

std::optional<long> TcpTransport::speed()
{
    if (!isOpen()) {
        failNotOpen();
        return std::nullopt;
    }
    if (!askedRate_) fail(SerialError::Unsupported, 0, "no rate asked for yet:");
    return askedRate_;
}

}  // namespace ktm
