// The network transports against a small device server of the test's own on 127.0.0.1, that
// cuts, joins, delays and floods replies the way real servers and networks do and answers the
// RFC 2217 settings as scripted: frames are still cut by their length and CRC, never by what
// one read brings or by a pause, a flood ends a read at once, and a refused setting is named.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "link/PortMap.h"
#include "link/PosixSerialLibrary.h"
#include "link/Rfc2217Port.h"
#include "link/Session.h"
#include "link/TelnetCodec.h"
#include "platform/posix/MonotonicClock.h"
#include "protocol/ModbusRequest.h"
#include "protocol/RtuFramer.h"
#include "tests/support/ScriptedDeviceServer.h"

namespace ktm {
namespace {

using namespace std::chrono_literals;
using Kind = SessionOutcome::Kind;

// 01 03 02 FF E4 F9 FF: 0xFF in the value and in the CRC.
const Bytes kReadRequest = ModbusRequest::read(1, 0x0000);
const Bytes kReply{0x01, 0x03, 0x02, 0xFF, 0xE4, 0xF9, 0xFF};

using Cut = ScriptedDeviceServer::Cut;

// kReply to every request, cut as asked, over raw TCP or Telnet that acknowledges no setting.
ScriptedDeviceServer::Script script(Cut cut, bool telnet)
{
    ScriptedDeviceServer::Script s;
    s.telnet = telnet;
    s.cut = cut;
    s.reply = kReply;
    return s;
}

class Scripted : public ::testing::TestWithParam<bool> {
protected:
    std::unique_ptr<cComm> open(const ScriptedDeviceServer& server)
    {
        PortMap map;
        map.set(9, server.url());
        auto l = std::make_unique<cComm>(std::make_unique<PosixSerialLibrary>(map), clock);
        EXPECT_EQ(l->Open(9, LineParameters{9600}), cComm::OpenResult::Opened)
            << l->lastErrorDetail().message();
        return l;
    }
    MonotonicClock clock;
};

TEST_P(Scripted, AReplyCutIntoSingleBytesIsOneFrame)
{
    ScriptedDeviceServer server(script(Cut::Split, GetParam()));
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
    ScriptedDeviceServer server(script(Cut::Join, GetParam()));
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

// A network that holds the reply's tail back for 300 ms, far past the silence and the grace:
// the request says how long its answer is, so the wait goes on for the rest.
TEST_P(Scripted, AReplyPausedForThreeHundredMsIsOneFrame)
{
    ScriptedDeviceServer server(script(Cut::Pause, GetParam()));
    auto l = open(server);
    Session session(*l, [] { return 0xA55A; });
    for (int i = 0; i < 2; ++i) {
        const SessionOutcome o = session.transact(kReadRequest, 2s);
        ASSERT_EQ(o.kind, Kind::Answered) << i << ": " << GetHEXString(o.reply);
        EXPECT_EQ(o.reply, kReply);
    }
}

// A peer that sends without end: the read ends as soon as more came than any reply holds, and
// every read after it does the same instead of waiting out its time-out or growing.
TEST_P(Scripted, AFloodEndsEachReadAsMalformedBeforeItsTimeOut)
{
    ScriptedDeviceServer server(ScriptedDeviceServer::flooding(GetParam()));
    auto l = open(server);
    Session session(*l, [] { return 0xA55A; });
    for (int i = 0; i < 20; ++i) {
        const SessionOutcome o = session.transact(kReadRequest, 5s);
        ASSERT_EQ(o.kind, Kind::CrcFailure) << i;
        EXPECT_TRUE(o.overlong) << i;
        EXPECT_EQ(o.reply.size(), RtuFramer::kMaxFrameBytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Schemes, Scripted, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Rfc2217" : "Tcp"; });

// The server takes the settings without a word: the port opens after one bounded wait, keeps
// the rate asked for, and does not wait again for later settings.
TEST(ScriptedRfc2217, AServerThatAcknowledgesNoSettingIsTolerated)
{
    ScriptedDeviceServer server(script(Cut::Join, true));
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

struct RefusedRow {
    const char* name;
    std::uint8_t command;
    Bytes answered;
    int baudCode;
    int lineMode;
    LineRefusal refusal;
    const char* words;  // after "the server at HOST:PORT refused "
};

void PrintTo(const RefusedRow& row, std::ostream* os)
{
    *os << row.name;
}

class RefusedSetting : public ::testing::TestWithParam<RefusedRow> {};

// A server that answers a setting with another value: the port is not taken as set, and the
// reason names the setting asked for and what the server answered.
TEST_P(RefusedSetting, IsNamedWithWhatTheServerAnswered)
{
    const RefusedRow& row = GetParam();
    ScriptedDeviceServer server(ScriptedDeviceServer::refusing(row.command, row.answered));
    Rfc2217Port port(server.endpoint(), 1s, 1s);
    ASSERT_TRUE(port.open()) << port.lastError().message();
    EXPECT_FALSE(port.setLine(row.baudCode, row.lineMode));
    const TransportError& why = port.lastError();
    EXPECT_EQ(why.code, SerialError::Unsupported);
    EXPECT_EQ(why.words,
              "the server at " + server.endpoint().hostAndPort() + " refused " + row.words);
    EXPECT_EQ(why.refusal, row.refusal);
}

constexpr int k8N1 = sio::kDataBits8;

INSTANTIATE_TEST_SUITE_P(Settings, RefusedSetting,
                         ::testing::Values(RefusedRow{"Parity",
                                                      Rfc2217Port::kSetParity,
                                                      {2},
                                                      12,
                                                      k8N1 | sio::kParityEven,
                                                      {LineRefusal::Setting::Parity, 3, 2},
                                                      "parity even: it answered odd"},
                                           RefusedRow{"Rate",
                                                      Rfc2217Port::kSetBaudRate,
                                                      {0x00, 0x00, 0x12, 0xC0},
                                                      12,
                                                      k8N1,
                                                      {LineRefusal::Setting::Rate, 9600, 4800},
                                                      "9600 baud: it answered 4800 baud"},
                                           RefusedRow{"DataBits",
                                                      Rfc2217Port::kSetDataSize,
                                                      {7},
                                                      12,
                                                      k8N1,
                                                      {LineRefusal::Setting::DataBits, 8, 7},
                                                      "8 data bits: it answered 7 data bits"},
                                           RefusedRow{"StopBits",
                                                      Rfc2217Port::kSetStopSize,
                                                      {3},
                                                      12,
                                                      k8N1 | sio::kStopBits2,
                                                      {LineRefusal::Setting::StopBits, 2, 3},
                                                      "2 stop bits: it answered 1.5 stop bits"},
                                           RefusedRow{"ParityOutsideTheProtocol",
                                                      Rfc2217Port::kSetParity,
                                                      {9},
                                                      12,
                                                      k8N1,
                                                      {LineRefusal::Setting::Parity, 1, 9},
                                                      "parity none: it answered 9"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same server taking every setting as asked: the port opens.
TEST(ScriptedRfc2217, AServerThatTakesEverySettingOpensThePort)
{
    ScriptedDeviceServer::Script taking = script(Cut::Whole, true);
    taking.answerSettings = true;
    ScriptedDeviceServer server(taking);
    Rfc2217Port port(server.endpoint(), 1s, 1s);
    ASSERT_TRUE(port.open()) << port.lastError().message();
    EXPECT_TRUE(port.setLine(13, k8N1 | sio::kParityEven)) << port.lastError().message();
    EXPECT_EQ(port.speed(), 19200);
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
    ScriptedDeviceServer server(script(Cut::Join, true));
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
        EXPECT_EQ(link.Open(10, LineParameters{115200}), cComm::OpenResult::Refused);
        EXPECT_EQ(link.lastErrorDetail().code, SerialError::Busy);
        EXPECT_EQ(lib.sio_read(9, buffer), 0);
        EXPECT_EQ(lib.sio_wait(9, 0), 0);
        EXPECT_LT(lib.sio_write(9, kReadRequest), 0);
        EXPECT_EQ(lib.lastError(9), SerialError::Busy);
        EXPECT_LT(lib.sio_close(9), 0);
    };
    ASSERT_EQ(link.Open(9, LineParameters{9600}), cComm::OpenResult::Opened)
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
