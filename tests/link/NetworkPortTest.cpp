// The network transports against ser2net in front of ktm27qx-sim's pseudo-terminal, on
// 127.0.0.1: reads and writes through raw TCP and through RFC 2217, a rate set through RFC 2217
// reaching the simulator's terminal, a device already in use behind the server, the server
// killed while a reply is due, and connections refused or never answered.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/PortMap.h"
#include "link/PosixSerialLibrary.h"
#include "link/Rfc2217Port.h"
#include "link/Session.h"
#include "link/TcpTransport.h"
#include "link/TelnetCodec.h"
#include "platform/posix/MonotonicClock.h"
#include "protocol/ModbusRequest.h"
#include "protocol/RegisterMap.h"
#include "tests/support/FullListener.h"
#include "tests/support/Ser2netProcess.h"
#include "tests/support/SimulatorProcess.h"

namespace ktm {
namespace {

using Kind = SessionOutcome::Kind;
using namespace std::chrono_literals;

constexpr int kRawPort = 5;
constexpr int kRfcPort = 6;

Bytes readRequest(RegisterId reg)
{
    return ModbusRequest::read(1, RegisterMap::info(reg).address);
}

class OverSer2net : public ::testing::Test {
protected:
    ::testing::AssertionResult start(std::vector<std::string> simArgs)
    {
        if (!Ser2netProcess::installed()) return ::testing::AssertionFailure() << "no ser2net";
        sim = std::make_unique<SimulatorProcess>(std::move(simArgs));
        if (!sim->started()) return ::testing::AssertionFailure() << sim->startError();
        server = std::make_unique<Ser2netProcess>(sim->devicePath());
        if (!server->started()) return ::testing::AssertionFailure() << server->startError();
        map.set(kRawPort, server->rawUrl());
        map.set(kRfcPort, server->rfc2217Url());
        return ::testing::AssertionSuccess();
    }

    std::unique_ptr<cComm> link(int port, int baud)
    {
        auto l = std::make_unique<cComm>(std::make_unique<PosixSerialLibrary>(map), clock);
        if (l->Open(port, LineParameters{baud}) != cComm::OpenResult::Opened) {
            ADD_FAILURE() << "port " << port << ": " << l->lastErrorDetail().message();
        }
        return l;
    }

    MonotonicClock clock;
    PortMap map;
    std::unique_ptr<SimulatorProcess> sim;
    std::unique_ptr<Ser2netProcess> server;
};

class ThroughScheme : public OverSer2net, public ::testing::WithParamInterface<int> {};

// -2.8 degrees reads 01 03 02 FF E4 F9 FF: 0xFF in the value and in the CRC; the write of
// 255 puts 0xFF into the request. Telnet doubles each of them on the way.
TEST_P(ThroughScheme, ReadsTheTemperatureAndWritesWithReadBack)
{
    ASSERT_TRUE(start({"--temperature", "-2.8"}));
    auto l = link(GetParam(), 9600);
    ASSERT_TRUE(l->PortOpen());
    Session session(*l, [] { return 0xA55A; });
    for (int i = 0; i < 3; ++i) {
        const SessionOutcome o = session.transact(readRequest(RegisterId::Temperature), 2s);
        ASSERT_EQ(o.kind, Kind::Answered) << i << " " << GetHEXString(o.reply);
        EXPECT_EQ(GetHEXString(o.reply), "01 03 02 FF E4 F9 FF");
    }
    const Bytes write =
        ModbusRequest::write(1, RegisterMap::info(RegisterId::UpdateTime).address, 255);
    const SessionOutcome echo = session.transact(write, 2s);
    ASSERT_EQ(echo.kind, Kind::Answered);
    EXPECT_EQ(echo.reply, write);
    const SessionOutcome back = session.transact(readRequest(RegisterId::UpdateTime), 2s);
    ASSERT_EQ(back.kind, Kind::Answered);
    EXPECT_EQ(GetHEXString(back.reply).substr(0, 14), "01 03 02 00 FF");
}

INSTANTIATE_TEST_SUITE_P(Schemes, ThroughScheme, ::testing::Values(kRawPort, kRfcPort),
                         [](const auto& info) {
                             return info.param == kRawPort ? "Tcp" : "Rfc2217";
                         });

TEST_F(OverSer2net, ARateSetThroughRfc2217IsTheRateOnTheSimulatorsTerminal)
{
    ASSERT_TRUE(start({}));
    {
        auto l = link(kRfcPort, 19200);
        ASSERT_TRUE(l->PortOpen());
        EXPECT_EQ(l->library().sio_getbaud(kRfcPort), 19200);  // as the server answered
        Session session(*l, [] { return 0xA55A; });
        // The module runs at 9600: the simulator ignores the request for the line's rate.
        EXPECT_EQ(session.transact(readRequest(RegisterId::Temperature), 500ms).kind,
                  Kind::NoAnswer);
        EXPECT_TRUE(sim->waitForLog([](const auto& entries) {
            for (const auto& e : entries) {
                if (e.mark == "IGN" && e.note.find("line 19200 baud") != std::string::npos) {
                    return true;
                }
            }
            return false;
        })) << "the simulator never saw 19200 baud";
    }
    // Set back, the same connection type answers again.
    auto l = link(kRfcPort, 9600);
    Session session(*l, [] { return 0xA55A; });
    EXPECT_EQ(session.transact(readRequest(RegisterId::Temperature), 2s).kind, Kind::Answered);
}

// The server holds the device for its first client and turns the second away with a text
// and a close: that is no reply, and the port reports the closed connection.
TEST_F(OverSer2net, ADeviceAlreadyInUseBehindTheServerFailsThePortInsteadOfAnswering)
{
    ASSERT_TRUE(start({}));
    auto first = link(kRawPort, 9600);
    Session firstSession(*first, [] { return 0xA55A; });
    ASSERT_EQ(firstSession.transact(readRequest(RegisterId::Temperature), 2s).kind, Kind::Answered);
    cComm second(std::make_unique<PosixSerialLibrary>(map), clock);
    // The close may come while the line is set (refused) or after it (no answer).
    if (second.Open(kRfcPort, LineParameters{9600}) == cComm::OpenResult::Opened) {
        Session secondSession(second, [] { return 0xA55A; });
        EXPECT_NE(secondSession.transact(readRequest(RegisterId::Temperature), 2s).kind,
                  Kind::Answered);
        const auto next = secondSession.transact(readRequest(RegisterId::Temperature), 2s).kind;
        EXPECT_TRUE(next == Kind::PortFailed || next == Kind::NotSent);
    }
    EXPECT_NE(second.lastErrorDetail().message().find("closed by 127.0.0.1:"), std::string::npos)
        << second.lastErrorDetail().message();
    // The first client still has its line.
    EXPECT_EQ(firstSession.transact(readRequest(RegisterId::Temperature), 2s).kind, Kind::Answered);
}

// A rate of 115455 baud (0x0001C2FF) asked through SET-BAUDRATE (RFC 2217): 0xFF inside a
// sub-negotiation value, doubled on the way to the server and in its answer (which tells the
// rate the line now runs at), undoubled on receipt.
TEST_F(OverSer2net, AnFfInASubnegotiationValueCrossesTheServerBothWays)
{
    ASSERT_TRUE(start({}));
    TcpTransport stream(*NetEndpoint::parse(server->rfc2217Url()));
    ASSERT_TRUE(stream.open()) << stream.lastError().message();
    TelnetCodec codec;
    const Bytes greeting = codec.greeting();
    ASSERT_EQ(stream.write(greeting, 1s), static_cast<int>(greeting.size()));
    const Bytes rate{0x00, 0x01, 0xC2, 0xFF};
    Bytes ask{Rfc2217Port::kSetBaudRate};
    ask.insert(ask.end(), rate.begin(), rate.end());
    const Bytes sent = TelnetCodec::subnegotiation(TelnetCodec::kComPortOption, ask);
    EXPECT_EQ(GetHEXString(sent), "FF FA 2C 01 00 01 C2 FF FF FF F0");

    std::optional<Bytes> answer;
    Bytes wire;
    Bytes data;
    bool asked = false;
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (!answer && std::chrono::steady_clock::now() < deadline) {
        // Asked once the server has agreed to the option.
        if (!asked && codec.localEnabled(TelnetCodec::kComPortOption)) {
            ASSERT_EQ(stream.write(sent, 1s), static_cast<int>(sent.size()));
            asked = true;
        }
        if (stream.waitReadable(100ms) != ByteTransport::Wait::Readable) continue;
        std::array<std::uint8_t, 256> raw{};
        const int n = stream.read(raw);
        ASSERT_GE(n, 0) << stream.lastError().message();
        const ByteView got(raw.data(), static_cast<std::size_t>(n));
        wire.insert(wire.end(), got.begin(), got.end());
        codec.receive(got, data);
        const Bytes reply = codec.takeOutput();
        if (!reply.empty()) stream.write(reply, 1s);
        for (const auto& sb : codec.takeSubnegotiations()) {
            const bool rateAnswer = sb.option == TelnetCodec::kComPortOption && !sb.value.empty() &&
                                    sb.value[0] == Rfc2217Port::kSetBaudRate + 100;
            if (asked && rateAnswer) answer = sb.value;
        }
    }
    ASSERT_TRUE(answer) << "the server did not answer the rate";
    EXPECT_EQ(GetHEXString(*answer), "65 00 01 C2 FF");
    EXPECT_NE(GetHEXString(wire).find("FF FA 2C 65 00 01 C2 FF FF FF F0"), std::string::npos)
        << GetHEXString(wire);
    EXPECT_TRUE(data.empty());
}

class ServerKilled : public OverSer2net, public ::testing::WithParamInterface<int> {};

TEST_P(ServerKilled, WhileAReplyIsDueEndsTheWaitWithTheFailedPort)
{
    // The simulator sends the first half of the reply and the rest a second later; the
    // server dies in between.
    ASSERT_TRUE(start({"--fault", "split:1000"}));
    auto l = link(GetParam(), 9600);
    ASSERT_TRUE(l->PortOpen());
    Session session(*l, [] { return 0xA55A; });
    std::thread killer([this] {
        sim->waitForLog([](const auto& entries) {
            for (const auto& e : entries) {
                if (e.mark == "TX") return true;
            }
            return false;
        });
        std::this_thread::sleep_for(100ms);
        server->stop(SIGKILL);
    });
    // Half a reply, then the silence: the rest is waited for, never taken as an answer. It
    // never comes: the wait ends with the connection, not with the time-out.
    const auto begun = std::chrono::steady_clock::now();
    const SessionOutcome o = session.transact(readRequest(RegisterId::Temperature), 3s);
    killer.join();
    EXPECT_EQ(o.kind, Kind::PortFailed) << GetHEXString(o.reply);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 2s);
    const std::string why = l->library().lastErrorDetail(GetParam()).message();
    EXPECT_NE(why.find("closed by 127.0.0.1:"), std::string::npos) << why;
    // The next request connects again, and the server is no longer there.
    const SessionOutcome next = session.transact(readRequest(RegisterId::Temperature), 1s);
    EXPECT_EQ(next.kind, Kind::NotSent);
    EXPECT_EQ(l->lastErrorDetail().sysErrno, ECONNREFUSED) << l->lastErrorDetail().message();
}

INSTANTIATE_TEST_SUITE_P(Schemes, ServerKilled, ::testing::Values(kRawPort, kRfcPort),
                         [](const auto& info) {
                             return info.param == kRawPort ? "Tcp" : "Rfc2217";
                         });

TEST(NetworkConnect, ARefusedConnectionNamesTheHostAndPort)
{
    const std::uint16_t port = Ser2netProcess::freePort();
    for (const std::string scheme : {"tcp://", "rfc2217://"}) {
        PortMap map;
        map.set(7, scheme + "127.0.0.1:" + std::to_string(port));
        MonotonicClock clock;
        cComm l(std::make_unique<PosixSerialLibrary>(map), clock);
        EXPECT_EQ(l.Open(7, LineParameters{9600}), cComm::OpenResult::Refused);
        EXPECT_EQ(l.lastErrorDetail().sysErrno, ECONNREFUSED);
        EXPECT_EQ(l.lastErrorDetail().message(),
                  "connect 127.0.0.1:" + std::to_string(port) + ": Connection refused");
    }
}

// A listener whose queue is full drops the connection's SYN: the connect is never answered.
TEST(NetworkConnect, AnUnansweredConnectionEndsAtTheConnectTimeOut)
{
    const FullListener listener;
    ASSERT_TRUE(listener.full()) << "the listener's queue never filled";
    TcpTransport t(listener.endpoint(), 300ms);
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_FALSE(t.open());
    const auto took = std::chrono::steady_clock::now() - begun;
    EXPECT_EQ(t.lastError().sysErrno, ETIMEDOUT);
    EXPECT_NE(t.lastError().message().find(listener.endpoint().hostAndPort()), std::string::npos)
        << t.lastError().message();
    EXPECT_LT(took, 2s);
}

// Given events to run, the connect waits on a thread of its own while they run: the caller's
// thread is never held longer than a slice.
TEST(NetworkConnect, AnUnansweredConnectionLetsTheEventsRunUntilItsTimeOut)
{
    struct Events : EventPump {
        void processPendingEvents() override
        {
            const auto now = std::chrono::steady_clock::now();
            if (calls++ > 0) longest = std::max(longest, now - last);
            last = now;
        }
        int calls = 0;
        std::chrono::steady_clock::time_point last;
        std::chrono::steady_clock::duration longest{};
    } events;
    const FullListener listener;
    ASSERT_TRUE(listener.full()) << "the listener's queue never filled";
    TcpTransport t(listener.endpoint(), 300ms);
    t.setWaitPump(&events);
    EXPECT_FALSE(t.open());
    EXPECT_EQ(t.lastError().sysErrno, ETIMEDOUT);
    EXPECT_NE(t.lastError().message().find(listener.endpoint().hostAndPort()), std::string::npos);
    EXPECT_GE(events.calls, 10);
    EXPECT_LT(events.longest, 200ms);
}

}  // namespace
}  // namespace ktm
