/*
 * Plays a serial device server on a loopback port, with one thread that accepts a client, serves
 * it until it leaves and then takes the next. Received bytes pass through takeIn, which strips
 * Telnet commands and answers settings on the spot; the rest is counted off in blocks of request
 * size, each answered with the scripted reply, unless a flood comes first. The thread starts after
 * the script and the socket are in place, and the counters that tests read meanwhile are atomic.
 * Socket waits are kept short so that stop_ is noticed and the destructor can join.
 */
#include "tests/support/ScriptedDeviceServer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "link/TelnetCodec.h"

namespace ktm {

namespace {

using namespace std::chrono_literals;

// Waits for the descriptor at most 20 ms, so that the stop flag is seen.
bool ready(int fd, short events)
{
    pollfd p{fd, events, 0};
    // An error or hang-up also counts as ready, since poll reports those unasked; the next recv or
    // send then finds out. A time-out or an interrupted poll gives false, and the callers go round
    // their loops again.
    return ::poll(&p, 1, 20) > 0;
}

// Bytes that are no frame and never 0xFF, so that Telnet passes them as they are.
Bytes floodPattern()
{
    Bytes out(64 * 1024);
    // The remainder is at most 250, which keeps 0xFF out. As 7 and 251 share no factor, the bytes
    // run 0, 7, 14 up to 245, then 1, and repeat only after 251.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 7 % 251);
    return out;
}

}  // namespace

ScriptedDeviceServer::Script ScriptedDeviceServer::flooding(bool telnet)
{
    Script s;
    s.telnet = telnet;
    s.flood = true;
    return s;
}

ScriptedDeviceServer::Script ScriptedDeviceServer::refusing(std::uint8_t command, Bytes answered)
{
    Script s;
    s.telnet = true;
    s.answerSettings = true;
    s.refused = {{command, std::move(answered)}};
    return s;
}

ScriptedDeviceServer::ScriptedDeviceServer(Script script) : script_(std::move(script))
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the system picks a free one; getsockname writes it back into a for
    // endpoint_.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (listener_ >= 0) ::close(listener_);
        listener_ = -1;
        return;
    }
    endpoint_ =
        NetEndpoint{script_.telnet ? NetEndpoint::Scheme::Rfc2217 : NetEndpoint::Scheme::Tcp,
                    "127.0.0.1", ntohs(a.sin_port)};
    thread_ = std::thread([this] { serve(); });
}

ScriptedDeviceServer::~ScriptedDeviceServer()
{
    // The order matters: the flag ends the loops, the join waits for them, and only then is the
    // listener closed, because serve still polls and accepts on it until the thread is done.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
}

std::string ScriptedDeviceServer::url() const
{
    return std::string(script_.telnet ? NetEndpoint::kRfc2217Prefix : NetEndpoint::kTcpPrefix) +
           endpoint_.hostAndPort();
}

void ScriptedDeviceServer::serve()
{
    while (!stop_) {
        if (!ready(listener_, POLLIN)) continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        // Without TCP_NODELAY the kernel could hold back the small sends of Split and Pause and
        // merge them, and the client would not see the cuts.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        serveClient(fd);
        ::close(fd);
    }
}

void ScriptedDeviceServer::serveClient(int fd)
{
    // flooded_ outlives the connection and goes up only when a flood starts. With
    // floodedConnections at 1, the first client that sends a request is flooded and later ones get
    // replies. Only the server thread uses it, so it is not atomic.
    bool flooding = script_.flood && flooded_ < script_.floodedConnections;
    if (script_.telnet) {
        // The client's three-byte answers to these two offers come back through takeIn, which
        // counts them in dropped_.
        const Bytes hello{TelnetCodec::kIac, TelnetCodec::kDo,   TelnetCodec::kComPortOption,
                          TelnetCodec::kIac, TelnetCodec::kWill, TelnetCodec::kBinary};
        if (!sendAll(fd, hello)) return;
    }
    Bytes data;
    // The last client may have left in the middle of a command, so the reader starts again in
    // plain data.
    state_ = 0;
    while (!stop_) {
        if (!ready(fd, POLLIN)) continue;
        std::uint8_t buffer[256];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        if (!takeIn(fd, buffer, static_cast<std::size_t>(n), data)) return;
        // The request that sets off the flood gets no reply: once the flood is over, data is
        // cleared and only later requests are answered.
        if (flooding && data.size() >= 8) {
            ++flooded_;
            if (!flood(fd)) return;
            flooding = false;
            data.clear();
        }
        // Requests are counted by length and their content is not looked at. Of 20 bytes, Whole
        // answers two requests and keeps 4 for the next recv; Join takes 16 for one double reply,
        // so a lone request of 8 waits for a second.
        const std::size_t batch = script_.cut == Cut::Join ? 16 : 8;
        while (data.size() >= batch) {
            data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(batch));
            if (!sendReply(fd)) return;
        }
    }
}

bool ScriptedDeviceServer::sendAll(int fd, const Bytes& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (stop_) return false;
        // MSG_DONTWAIT keeps a client that does not read from blocking the thread, so stop_ is
        // looked at between tries. MSG_NOSIGNAL turns a closed connection into an error here
        // instead of a SIGPIPE that would end the test process.
        const ssize_t n =
            ::send(fd, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        } else {
            ready(fd, POLLOUT);
        }
    }
    return true;
}

bool ScriptedDeviceServer::sendReply(int fd)
{
    const auto wire = [this](const Bytes& b) {
        return script_.telnet ? TelnetCodec::escape(b) : b;
    };
    const Bytes& reply = script_.reply;
    switch (script_.cut) {
        case Cut::Whole:
            return sendAll(fd, wire(reply));
        case Cut::Join: {
            Bytes two = reply;
            two.insert(two.end(), reply.begin(), reply.end());
            return sendAll(fd, wire(two));
        }
        case Cut::Split:
            // The reply is escaped before it is split, so with Telnet the two halves of a doubled
            // 0xFF go out in separate sends too.
            for (const std::uint8_t b : wire(reply)) {
                if (!sendAll(fd, Bytes{b})) return false;
                std::this_thread::sleep_for(1ms);
            }
            return true;
        case Cut::Pause: {
            // pauseAfter counts reply bytes before escaping, so a doubled 0xFF is never cut. The
            // default of 3 sends 01 03 02, then 00 EA 39 CB. A value beyond the reply is held to
            // its size, and the second part is then empty.
            const auto at = static_cast<std::ptrdiff_t>(std::min(script_.pauseAfter, reply.size()));
            if (!sendAll(fd, wire(Bytes(reply.begin(), reply.begin() + at)))) return false;
            std::this_thread::sleep_for(script_.pause);
            return sendAll(fd, wire(Bytes(reply.begin() + at, reply.end())));
        }
    }
    return false;
}

bool ScriptedDeviceServer::flood(int fd)
{
    static const Bytes pattern = floodPattern();
    std::uint64_t left = script_.floodBytes;
    while (left > 0 && !stop_) {
        // What the client sends meanwhile is read and dropped, so that its writes never stall.
        std::uint8_t sink[256];
        while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, pattern.size()));
        // The pattern is sent unescaped even with Telnet, and each send starts again at its first
        // byte, also after a partial one.
        const ssize_t sent = ::send(fd, pattern.data(), n, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) {
            left -= static_cast<std::uint64_t>(sent);
            floodSent_ += static_cast<std::uint64_t>(sent);
        } else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        } else {
            ready(fd, POLLOUT);
        }
    }
    // True lets the connection go on with replies; false makes serveClient end it.
    return !stop_;
}

bool ScriptedDeviceServer::takeIn(int fd, const std::uint8_t* p, std::size_t n, Bytes& data)
{
    // state_ is 0 in plain data, 1 after IAC, 2 before an option byte, 3 inside a sub-negotiation
    // and 4 after an IAC in it. It is a member because a command may be cut anywhere between two
    // recv calls.
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = p[i];
        if (!script_.telnet) {
            data.push_back(b);
            continue;
        }
        switch (state_) {
            case 0:
                if (b == TelnetCodec::kIac) {
                    state_ = 1;
                } else {
                    data.push_back(b);
                }
                break;
            case 1:
                if (b == TelnetCodec::kIac) {
                    // IAC IAC stands for one 0xFF of data.
                    data.push_back(b);
                    state_ = 0;
                } else if (b == TelnetCodec::kSb) {
                    subnegotiation_.clear();
                    state_ = 3;
                } else {
                    state_ = 2;  // the option byte follows
                }
                break;
            case 2:
                ++dropped_;
                state_ = 0;
                break;
            case 3:  // sub-negotiation until IAC SE
                if (b == TelnetCodec::kIac) {
                    state_ = 4;
                } else {
                    subnegotiation_.push_back(b);
                }
                break;
            case 4:
                if (b == TelnetCodec::kSe) {
                    state_ = 0;
                    if (!answerSetting(fd, subnegotiation_)) return false;
                } else {
                    subnegotiation_.push_back(b);  // IAC IAC: one 0xFF
                    state_ = 3;
                }
                break;
        }
    }
    return true;
}

bool ScriptedDeviceServer::answerSetting(int fd, const Bytes& value)
{
    // value holds the option byte, the command and then its data, so anything shorter than 2 has
    // no command to answer.
    if (!script_.answerSettings || value.size() < 2 || value[0] != TelnetCodec::kComPortOption) {
        ++dropped_;
        return true;
    }
    const std::uint8_t command = value[1];
    const auto refused = script_.refused.find(command);
    // RFC 2217 numbers a server's answers 100 above the client's commands. Command 1 with 00 00 25
    // 80 (9600 baud) is answered by 101 and the same four bytes, unless refused holds other bytes
    // for command 1.
    Bytes answer{static_cast<std::uint8_t>(command + 100)};
    if (refused != script_.refused.end()) {
        answer.insert(answer.end(), refused->second.begin(), refused->second.end());
    } else {
        answer.insert(answer.end(), value.begin() + 2, value.end());
    }
    return sendAll(fd, TelnetCodec::subnegotiation(TelnetCodec::kComPortOption, answer));
}

}  // namespace ktm
