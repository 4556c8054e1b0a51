// The network transports against a small device server of the test's own on 127.0.0.1, that
// cuts and joins replies the way real servers do and answers no RFC 2217 setting: frames are
// still cut by their length and CRC, never by what one read brings.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "link/PortMap.h"
#include "link/PosixSerialLibrary.h"
#include "link/Rfc2217Port.h"
#include "link/Session.h"
#include "link/TelnetCodec.h"
#include "platform/posix/MonotonicClock.h"
#include "protocol/ModbusRequest.h"

namespace ktm {
namespace {

using namespace std::chrono_literals;
using Kind = SessionOutcome::Kind;

// 01 03 02 FF E4 F9 FF: 0xFF in the value and in the CRC.
const Bytes kReadRequest = ModbusRequest::read(1, 0x0000);
const Bytes kReply{0x01, 0x03, 0x02, 0xFF, 0xE4, 0xF9, 0xFF};

// One client at a time; each 8-byte request is answered with kReply. Split: one byte per
// send, a millisecond apart. Join: two requests are answered together in one send. Telnet:
// the server asks for COM-PORT-OPTION, drops every command it gets (it acknowledges no
// setting) and doubles 0xFF in what it sends.
class ScriptedServer {
public:
    enum class Cut { Split, Join };

    ScriptedServer(Cut cut, bool telnet) : cut_(cut), telnet_(telnet)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 4);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedServer()
    {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }

    std::string url() const
    {
        return std::string(telnet_ ? "rfc2217" : "tcp") + "://127.0.0.1:" + std::to_string(port_);
    }
    int commandsDropped() const { return dropped_; }

private:
    // Waits for the descriptor at most 20 ms, so that the stop flag is seen.
    static bool readable(int fd)
    {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 20) > 0;
    }

    void sendAll(int fd, const Bytes& bytes)
    {
        const Bytes wire = telnet_ ? TelnetCodec::escape(bytes) : bytes;
        if (cut_ == Cut::Join) {
            ::send(fd, wire.data(), wire.size(), MSG_NOSIGNAL);
            return;
        }
        for (const std::uint8_t b : wire) {
            ::send(fd, &b, 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(1ms);
        }
    }

    // Data bytes of what came, with Telnet commands dropped.
    void takeIn(const std::uint8_t* p, std::size_t n, Bytes& data)
    {
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t b = p[i];
            if (!telnet_) {
                data.push_back(b);
                continue;
            }
            switch (state_) {
                case 0:
                    if (b == TelnetCodec::kIac)
                        state_ = 1;
                    else
                        data.push_back(b);
                    break;
                case 1:
                    if (b == TelnetCodec::kIac) {
                        data.push_back(b);
                        state_ = 0;
                    } else if (b == TelnetCodec::kSb) {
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
                    if (b == TelnetCodec::kIac) state_ = 4;
                    break;
                case 4:
                    if (b == TelnetCodec::kSe) {
                        ++dropped_;
                        state_ = 0;
                    } else {
                        state_ = 3;
                    }
                    break;
            }
        }
    }

    void serve()
    {
        while (!stop_) {
            if (!readable(listener_)) continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            if (telnet_) {
                const Bytes hello{TelnetCodec::kIac,           TelnetCodec::kDo,
                                  TelnetCodec::kComPortOption, TelnetCodec::kIac,
                                  TelnetCodec::kWill,          TelnetCodec::kBinary};
                ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
            }
            Bytes data;
            state_ = 0;
            while (!stop_) {
                if (!readable(fd)) continue;
                std::uint8_t buffer[256];
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                takeIn(buffer, static_cast<std::size_t>(n), data);
                const std::size_t batch = cut_ == Cut::Join ? 16 : 8;
                while (data.size() >= batch) {
                    Bytes replies;
                    for (std::size_t i = 0; i < batch / 8; ++i) {
                        replies.insert(replies.end(), kReply.begin(), kReply.end());
                    }
                    data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(batch));
                    sendAll(fd, replies);
                }
            }
            ::close(fd);
        }
    }

    Cut cut_;
    bool telnet_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> dropped_{0};
    int state_ = 0;
    std::thread thread_;
};

class Scripted : public ::testing::TestWithParam<bool> {
protected:
    std::unique_ptr<cComm> open(const ScriptedServer& server)
    {
        PortMap map;
        map.set(9, server.url());
        auto l = std::make_unique<cComm>(std::make_unique<PosixSerialLibrary>(map), clock);
        EXPECT_EQ(l->Open(9, 9600, 0, 0), cComm::OpenResult::Opened)
            << l->lastErrorDetail().message();
        return l;
    }
    MonotonicClock clock;
};

TEST_P(Scripted, AReplyCutIntoSingleBytesIsOneFrame)
{
    ScriptedServer server(ScriptedServer::Cut::Split, GetParam());
    auto l = open(server);
    Session session(*l, [] { return 0xA55A; });
    for (int i = 0; i < 3; ++i) {
        const SessionOutcome o = session.transact(kReadRequest, 2s);
        ASSERT_EQ(o.kind, Kind::Answered) << i << ": " << GetHEXString(o.reply);
        EXPECT_EQ(o.reply, kReply);
    }
}

TEST_P(Scripted, TwoRepliesJoinedInOneSegmentAreTwoFrames)
{
    ScriptedServer server(ScriptedServer::Cut::Join, GetParam());
    auto l = open(server);
    ASSERT_TRUE(l->SendData(kReadRequest));
    ASSERT_TRUE(l->SendData(kReadRequest));
    for (int i = 0; i < 2; ++i) {
        const cComm::Received r = l->ReceiveFrame(2s);
        ASSERT_EQ(r.kind, cComm::Received::Kind::Frame) << i;
        EXPECT_EQ(r.bytes, kReply) << i;
    }
    EXPECT_EQ(l->ReceiveFrame(50ms).kind, cComm::Received::Kind::TimedOut);
}

INSTANTIATE_TEST_SUITE_P(Schemes, Scripted, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Rfc2217" : "Tcp"; });

// The server takes the settings without a word: the port opens after one bounded wait, keeps
// the rate asked for, and does not wait again for later settings.
TEST(ScriptedRfc2217, AServerThatAcknowledgesNoSettingIsTolerated)
{
    ScriptedServer server(ScriptedServer::Cut::Join, true);
    Rfc2217Port port(*NetEndpoint::parse(server.url()), 1s, 200ms);
    ASSERT_TRUE(port.open()) << port.lastError().message();
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_TRUE(port.setLine(16, sio::kDataBits8)) << port.lastError().message();  // 115200
    const auto first = std::chrono::steady_clock::now() - begun;
    EXPECT_GE(first, 200ms);
    EXPECT_EQ(port.speed(), 115200);
    EXPECT_FALSE(port.serverAnswer(Rfc2217Port::kSetBaudRate));
    const auto again = std::chrono::steady_clock::now();
    EXPECT_TRUE(port.setLine(12, sio::kDataBits8 | sio::kStopBits2));
    EXPECT_TRUE(port.setFlowControl(0));
    EXPECT_TRUE(port.setDtr(true));
    EXPECT_LT(std::chrono::steady_clock::now() - again, 200ms);
    EXPECT_EQ(port.speed(), 9600);
}

// The events a window would run while the link waits; what they do is the test's.
struct CountingPump : EventPump {
    void processPendingEvents() override
    {
        ++calls;
        if (duringFirst) std::exchange(duringFirst, nullptr)();
    }
    int calls = 0;
    std::function<void()> duringFirst;
};

// While the server's answers are awaited the events run, and what they ask of the library
// meanwhile (a poll's read, a write, another open, a close) finds it waiting and changes
// nothing: the port opens as asked and carries a request afterwards.
TEST(ScriptedRfc2217, EventsRunWhileTheServerIsAwaitedAndFindTheLinkWaiting)
{
    ScriptedServer server(ScriptedServer::Cut::Join, true);
    PortMap map;
    map.set(9, server.url());
    map.set(10, server.url());
    CountingPump pump;
    MonotonicClock clock;
    auto library = std::make_unique<PosixSerialLibrary>(map, pump);
    PosixSerialLibrary& lib = *library;
    cComm link(std::move(library), clock);
    std::array<std::uint8_t, 16> buffer{};
    pump.duringFirst = [&] {
        EXPECT_EQ(link.Open(10, 115200, 0, 0), cComm::OpenResult::Refused);
        EXPECT_EQ(link.lastErrorDetail().code, SerialError::Busy);
        EXPECT_EQ(lib.sio_read(9, buffer), 0);
        EXPECT_EQ(lib.sio_wait(9, 0), 0);
        EXPECT_LT(lib.sio_write(9, kReadRequest), 0);
        EXPECT_EQ(lib.lastError(9), SerialError::Busy);
        EXPECT_LT(lib.sio_close(9), 0);
    };
    ASSERT_EQ(link.Open(9, 9600, 0, 0), cComm::OpenResult::Opened)
        << link.lastErrorDetail().message();
    // 500 ms of answers awaited in slices of 10 ms.
    EXPECT_GE(pump.calls, 10);
    EXPECT_EQ(link.Port(), 9);
    EXPECT_EQ(lib.sio_getbaud(9), 9600);
    EXPECT_LT(lib.sio_close(10), 0) << "the open asked for meanwhile left nothing open";
    ASSERT_TRUE(link.SendData(kReadRequest));
    ASSERT_TRUE(link.SendData(kReadRequest));
    const cComm::Received r = link.ReceiveFrame(2s);
    ASSERT_EQ(r.kind, cComm::Received::Kind::Frame);
    EXPECT_EQ(r.bytes, kReply);
}

}  // namespace
}  // namespace ktm
