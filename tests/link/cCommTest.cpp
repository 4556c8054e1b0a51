/*
 * Drives cComm over a fake serial library on virtual time, so that poll times and library calls
 * can be compared exactly. The tests follow a port from opening through sending and polling to
 * closing. Replies are scripted by queueing chunks in the fake; advancing the scheduler fires the
 * poll timer, which reads them into the link's buffer, and OnComm reports when the line has gone
 * quiet or the buffer has overflowed. Most expected times are multiples of the 50 ms poll
 * interval, and a chunk queued now is read at the next poll.
 */
#include <gtest/gtest.h>

#include <map>
#include <numeric>

#include "LinkRig.h"
#include "link/cComm.h"

namespace ktm {
namespace {

using Fn = FakeSerialLibrary::Fn;
using Call = FakeSerialLibrary::Call;

// Neighbouring bytes differ by 7, modulo 256, so lost, swapped or doubled bytes show in a
// comparison. pattern(3, 7) is 7, 14, 21; the first byte is the seed itself, and the sequence
// repeats after 256 bytes.
Bytes pattern(std::size_t n, std::uint8_t seed)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
    return b;
}

// Drops the arguments, for tests where just the order of calls matters.
std::vector<Fn> fns(const std::vector<Call>& calls)
{
    std::vector<Fn> out;
    for (const Call& c : calls) out.push_back(c.fn);
    return out;
}

class Link : public ::testing::Test, public LinkRig {};

// Uses a timer of its own, set to another interval and already running, so that both changes made
// by InitObject can be seen.
TEST_F(Link, InitObjectTakesTheTimerOffAndSetsFiftyMs)
{
    VirtualScheduler s;
    auto t = s.createTimer();
    t->setInterval(300);
    t->setEnabled(true);
    cComm c(std::make_unique<FakeSerialLibrary>(), s);
    c.InitObject(*t);
    EXPECT_FALSE(t->isEnabled());
    EXPECT_EQ(t->interval(), 50);
    EXPECT_EQ(c.Port(), 1);
    EXPECT_FALSE(c.PortOpen());
}

TEST_F(Link, OpenAtRateNotInTableReturns3OpensNothingAndLeavesPollingAlone)
{
    // Opening and closing first leaves the poll timer running, so the loop can show that result 3
    // does not stop it, unlike a refusal by the library.
    ASSERT_EQ(comm->OpenComm(1, 9600, 0, 0), 0);
    comm->CloseComm();
    fake->clearCalls();
    // The rate is checked before the library is called but after the port number is stored. 9601
    // shows that a near miss is not rounded to a rate in the table.
    for (const int rate : {56000, 43000, 0, -9600, 9601}) {
        EXPECT_EQ(comm->OpenComm(7, rate, 0, 0), 3) << rate;
        EXPECT_FALSE(comm->PortOpen());
        EXPECT_TRUE(timer->isEnabled()) << "result 3 leaves the poll timer running";
    }
    EXPECT_TRUE(fake->calls.empty());
    EXPECT_EQ(comm->Port(), 7) << "the port number keeps its new value";
}

TEST_F(Link, OpenWhileOpenReturns2AndChangesNothing)
{
    ASSERT_EQ(comm->OpenComm(1, 9600, 0, 0), 0);
    fake->clearCalls();
    EXPECT_EQ(comm->OpenComm(2, 19200, 1, 4), 2);
    EXPECT_TRUE(fake->calls.empty());
    EXPECT_EQ(comm->Port(), 1);
    EXPECT_TRUE(comm->PortOpen());
    EXPECT_TRUE(timer->isEnabled());

    // The refused call left the framing as it was: positions out of range keep it too.
    comm->CloseComm();
    fake->clearCalls();
    ASSERT_EQ(comm->OpenComm(1, 9600, 7, 9), 0);
    // Code 12 is 9600 baud, and mode 3 is eight data bits, no parity and one stop bit. Had the
    // refused call stored its positions 1 and 4, the mode would be 56 | 3 | 4 = 63.
    EXPECT_EQ(fake->calls.at(1), (Call{Fn::Ioctl, 1, 12, 3}));
}

struct FramingRow {
    const char* name;
    // Lets a failing case print its name instead of the raw bytes of the struct.
    friend void PrintTo(const FramingRow& r, std::ostream* os) { *os << r.name; }
    int stopBit;
    int parity;
    int mode;
};

class OpenFraming : public ::testing::TestWithParam<FramingRow>, public LinkRig {};

TEST_P(OpenFraming, ConfiguresThePortInOrderAndStartsPolling)
{
    const auto& row = GetParam();
    fake->setPorts({4});
    EXPECT_EQ(comm->OpenComm(4, 19200, row.stopBit, row.parity), 0);
    // The whole sequence is compared, so an extra or swapped call fails as well. 19200 baud goes
    // out as table code 13. The speed is asked for after the line is set, because the write
    // time-out that follows is worked out from the library's answer.
    const std::vector<Call> expected{{Fn::Open, 4},
                                     {Fn::Ioctl, 4, 13, row.mode},
                                     {Fn::FlowCtrl, 4, 0},
                                     {Fn::Dtr, 4, 1},
                                     {Fn::Rts, 4, 1},
                                     {Fn::GetBaud, 4},
                                     {Fn::SetWriteTimeouts, 4, 100}};
    EXPECT_EQ(fake->calls, expected);
    EXPECT_TRUE(comm->PortOpen());
    EXPECT_TRUE(timer->isEnabled());
    EXPECT_EQ(comm->LastError(), SerialError::None);
}

// The mode is a sum of bits: 3 for eight data bits, 4 for two stop bits, and 8, 24, 40 or 56 for
// the parity. Space parity with two stop bits gives 56 | 3 | 4 = 63. Positions outside the lists
// leave the defaults in place and are no error.
INSTANTIATE_TEST_SUITE_P(StopAndParityPositions, OpenFraming,
                         ::testing::Values(FramingRow{"OneStopNoParity", 0, 0, 0 | 3 | 0},
                                           FramingRow{"TwoStop", 1, 0, 0 | 3 | 4},
                                           FramingRow{"Odd", 0, 1, 8 | 3},
                                           FramingRow{"Even", 0, 2, 24 | 3},
                                           FramingRow{"Mark", 0, 3, 40 | 3},
                                           FramingRow{"Space", 0, 4, 56 | 3},
                                           FramingRow{"SpaceTwoStop", 1, 4, 56 | 3 | 4},
                                           FramingRow{"OutOfRangeKeepsDefaults", 2, 5, 3},
                                           FramingRow{"NegativeKeepsDefaults", -1, -1, 3}),
                         [](const auto& info) { return info.param.name; });

struct OpenResultRow {
    const char* name;
    friend void PrintTo(const OpenResultRow& r, std::ostream* os) { *os << r.name; }
    // Brings a rig into the state the row needs. It runs once on each of the two rigs, so it must
    // not depend on anything outside the one it is given.
    void (*script)(LinkRig&);
    int port;
    int rate;
    cComm::OpenResult result;
};

class OpenResults : public ::testing::TestWithParam<OpenResultRow> {};

// Open is OpenComm with the line as values and a name for its number: two stop bits and even
// parity are positions 1 and 2 of the lists, with the same result, the same library calls and
// the same state afterwards.
TEST_P(OpenResults, OpenAnswersWhatOpenCommAnswersAndDoesTheSame)
{
    const auto& row = GetParam();
    LinkRig typed;
    LinkRig numbered;
    row.script(typed);
    row.script(numbered);
    // The AlreadyOpen script opens a port itself; its calls are cleared so that just those of the
    // open under test are compared.
    typed.fake->clearCalls();
    numbered.fake->clearCalls();
    EXPECT_EQ(typed.comm->Open(row.port, LineParameters{row.rate, 2, 2}), row.result);
    EXPECT_EQ(numbered.comm->OpenComm(row.port, row.rate, 1, 2), static_cast<int>(row.result));
    EXPECT_EQ(typed.fake->calls, numbered.fake->calls);
    EXPECT_EQ(typed.comm->PortOpen(), numbered.comm->PortOpen());
    EXPECT_EQ(typed.comm->Port(), numbered.comm->Port());
    EXPECT_EQ(typed.timer->isEnabled(), numbered.timer->isEnabled());
    EXPECT_EQ(typed.comm->lastErrorDetail(), numbered.comm->lastErrorDetail());
}

INSTANTIATE_TEST_SUITE_P(
    EveryResult, OpenResults,
    ::testing::Values(OpenResultRow{"Opened", [](LinkRig&) {}, 1, 9600, cComm::OpenResult::Opened},
                      OpenResultRow{"Refused", [](LinkRig& r) { r.fake->setPorts({2}); }, 1, 9600,
                                    cComm::OpenResult::Refused},
                      OpenResultRow{
                          "AlreadyOpen",
                          [](LinkRig& r) { ASSERT_EQ(r.comm->OpenComm(1, 9600, 0, 0), 0); }, 2,
                          19200, cComm::OpenResult::AlreadyOpen},
                      OpenResultRow{"RateNotInTable", [](LinkRig&) {}, 1, 56000,
                                    cComm::OpenResult::RateNotInTable}),
    [](const auto& info) { return info.param.name; });

TEST_F(Link, RefusedOpenKeepsTheReasonOfTheCallThatFailedWithItsWords)
{
    fake->refusePort(1, SerialError::PermissionDenied);
    ASSERT_EQ(comm->Open(1, LineParameters{9600}), cComm::OpenResult::Refused);
    // The close that follows the refusal fails too; its reason does not replace the open's.
    EXPECT_EQ(fake->lastError(1), SerialError::NoSuchPort);
    // The link has to copy the reason before it closes the port, since the close overwrites the
    // one held by the library.
    EXPECT_EQ(comm->lastErrorDetail().code, SerialError::PermissionDenied);
    EXPECT_EQ(comm->lastErrorDetail().words, "sio_open on port 1: PermissionDenied");
    EXPECT_EQ(comm->LastError(), SerialError::PermissionDenied);

    fake->setPorts({1});
    ASSERT_EQ(comm->Open(1, LineParameters{9600}), cComm::OpenResult::Opened);
    EXPECT_EQ(comm->lastErrorDetail(), TransportError{});
    // Two of three bytes written is a failure too, although the library call itself returns a
    // positive count.
    fake->writeResult = 2;
    EXPECT_FALSE(comm->SendData(Bytes{1, 2, 3}));
    EXPECT_EQ(comm->lastErrorDetail(), fake->lastErrorDetail(1));
    EXPECT_EQ(comm->lastErrorDetail().message(), "sio_write on port 1: Io");
}

TEST_F(Link, TakeReplyGivesNothingWhenNothingCameAndEachReplyOnce)
{
    EXPECT_EQ(comm->TakeReply(), std::nullopt);
    ASSERT_EQ(comm->Open(1, LineParameters{9600}), cComm::OpenResult::Opened);
    fake->queueRead(1, pattern(10, 0x41));
    // The bytes are read at the first poll and announced two polls before the halfway mark of this
    // wait, so the reply is complete when it is taken.
    scheduler.advance(500);
    ASSERT_EQ(onCommAt.size(), 1u);
    EXPECT_EQ(comm->TakeReply(), pattern(10, 0x41));
    EXPECT_EQ(comm->DataLen(), 0);
    EXPECT_EQ(comm->TakeReply(), std::nullopt) << "no stale byte";
    EXPECT_EQ(comm->GetData(), Bytes{0x41}) << "GetData keeps the console's stale byte";

    // Bytes taken before the line fell quiet: what came so far.
    fake->queueRead(1, pattern(3, 7));
    // One poll is enough to read the bytes but not to find the line quiet, so no OnComm has come
    // for them yet.
    scheduler.advance(50);
    EXPECT_EQ(comm->TakeReply(), pattern(3, 7));
}

// Walks the table by index, because the index is the speed code that sio_ioctl receives. Even the
// slowest rate, 50 baud, needs just 60 ms for three bits and so stays at the minimum of 100.
TEST(LinkWriteTimeout, IsOneHundredMsAfterOpenAtEveryRateOfTheTable)
{
    for (std::size_t code = 0; code < sio::kBaudRates.size(); ++code) {
        LinkRig rig;
        const long rate = sio::kBaudRates[code];
        ASSERT_EQ(rig.comm->OpenComm(1, static_cast<int>(rate), 0, 0), 0) << rate;
        EXPECT_EQ(rig.fake->calls.at(1).a, static_cast<long>(code)) << rate;
        EXPECT_EQ(rig.fake->calls.back(), (Call{Fn::SetWriteTimeouts, 1, 100})) << rate;
    }
}

TEST(LinkWriteTimeout, AtOpenFollowsSpeedsTheLibraryReportsBelowTheTable)
{
    // Three bit times in whole ms (ties to even), at least 100; a speed the library cannot
    // tell gives the minimum.
    const struct {
        // The bit time is rounded before it is tripled: at 16 baud 62.5 ms becomes 62, and 3 * 62
        // = 186. Rounding at the end would give 188. Zero and negative speeds must not reach the
        // division.
        long reported;
        long timeout;
    } rows[] = {{50, 100}, {16, 186}, {8, 375}, {5, 600}, {1, 3000}, {0, 100}, {-1, 100}};
    for (const auto& row : rows) {
        LinkRig rig;
        rig.fake->baudAnswer = row.reported;
        ASSERT_EQ(rig.comm->OpenComm(1, 9600, 0, 0), 0);
        EXPECT_EQ(rig.fake->calls.back(), (Call{Fn::SetWriteTimeouts, 1, row.timeout}))
            << row.reported;
    }
}

struct RefusalRow {
    const char* name;
    friend void PrintTo(const RefusalRow& r, std::ostream* os) { *os << r.name; }
    void (*script)(FakeSerialLibrary&);
    // The calls expected up to the failure, with the closing one. They show that nothing further
    // is set on the port after a step has failed.
    std::vector<Fn> calls;
    SerialError why;
};

class OpenRefused : public ::testing::TestWithParam<RefusalRow>, public LinkRig {};

TEST_P(OpenRefused, Returns1ClosesThePortAndKeepsPollingOff)
{
    const auto& row = GetParam();
    row.script(*fake);
    // Polling is switched on beforehand, so that a timer found off afterwards was turned off by
    // the refused open.
    timer->setEnabled(true);
    EXPECT_EQ(comm->OpenComm(1, 9600, 0, 0), 1);
    EXPECT_EQ(fns(fake->calls), row.calls);
    // The port is closed even when sio_open itself failed, so each failure leaves by the same way.
    EXPECT_EQ(fake->calls.back(), (Call{Fn::Close, 1}));
    EXPECT_FALSE(comm->PortOpen());
    EXPECT_FALSE(timer->isEnabled());
    EXPECT_EQ(comm->LastError(), row.why);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, OpenRefused,
    ::testing::Values(
        RefusalRow{"NoSuchPort",
                   [](FakeSerialLibrary& f) { f.setPorts({2}); },
                   {Fn::Open, Fn::Close},
                   SerialError::NoSuchPort},
        RefusalRow{"PermissionDenied",
                   [](FakeSerialLibrary& f) { f.refusePort(1, SerialError::PermissionDenied); },
                   {Fn::Open, Fn::Close},
                   SerialError::PermissionDenied},
        RefusalRow{"IoctlFails",
                   [](FakeSerialLibrary& f) { f.failCall(Fn::Ioctl, SerialError::Unsupported); },
                   {Fn::Open, Fn::Ioctl, Fn::Close},
                   SerialError::Unsupported},
        RefusalRow{"FlowControlFails",
                   [](FakeSerialLibrary& f) { f.failCall(Fn::FlowCtrl); },
                   {Fn::Open, Fn::Ioctl, Fn::FlowCtrl, Fn::Close},
                   SerialError::Io},
        RefusalRow{"DtrFails",
                   [](FakeSerialLibrary& f) { f.failCall(Fn::Dtr); },
                   {Fn::Open, Fn::Ioctl, Fn::FlowCtrl, Fn::Dtr, Fn::Close},
                   SerialError::Io},
        RefusalRow{"RtsFails",
                   [](FakeSerialLibrary& f) { f.failCall(Fn::Rts, SerialError::Busy); },
                   {Fn::Open, Fn::Ioctl, Fn::FlowCtrl, Fn::Dtr, Fn::Rts, Fn::Close},
                   SerialError::Busy}),
    [](const auto& info) { return info.param.name; });

TEST_F(Link, OpenAfterARefusalSucceedsAndClearsTheReason)
{
    // The last argument limits the failure to one call, so the second open meets a working
    // library.
    fake->failCall(Fn::Open, SerialError::Busy, 1);
    EXPECT_EQ(comm->OpenComm(1, 9600, 0, 0), 1);
    EXPECT_EQ(comm->LastError(), SerialError::Busy);
    EXPECT_EQ(comm->OpenComm(1, 9600, 0, 0), 0);
    EXPECT_EQ(comm->LastError(), SerialError::None);
}

TEST(LinkSend, ScalesTheWriteTimeOutToTheSpeedAndRestoresIt)
{
    const struct {
        int rate;
        // For this frame the values follow 512000 divided by the speed, rounded, with 512 as the
        // least. 300 baud gives 1706.7, so 1707; 1200 baud gives 426.7 and is raised to 512.
        long during;
    } rows[] = {{9600, 512}, {300, 1707}, {50, 10240}, {1200, 512}, {600, 853}, {921600, 512}};
    const Bytes frame{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
    for (const auto& row : rows) {
        LinkRig rig;
        ASSERT_EQ(rig.comm->OpenComm(1, row.rate, 0, 0), 0);
        rig.fake->clearCalls();
        EXPECT_TRUE(rig.comm->SendData(frame));
        // The current time-out is read first and put back last, so the longer one holds just for
        // this write. Without the restore, later writes could block for over ten seconds at 50
        // baud.
        const std::vector<Call> expected{{Fn::GetWriteTimeouts, 1},
                                         {Fn::GetBaud, 1},
                                         {Fn::SetWriteTimeouts, 1, row.during},
                                         {Fn::Write, 1, 0, 0, frame},
                                         {Fn::SetWriteTimeouts, 1, 100}};
        EXPECT_EQ(rig.fake->calls, expected) << row.rate;
        EXPECT_EQ(rig.sent, std::vector<Bytes>{frame});
        EXPECT_EQ(rig.comm->LastError(), SerialError::None);
    }
}

struct SendFailureRow {
    const char* name;
    friend void PrintTo(const SendFailureRow& r, std::ostream* os) { *os << r.name; }
    void (*script)(FakeSerialLibrary&);
    SerialError why;
};

class SendFails : public ::testing::TestWithParam<SendFailureRow>, public LinkRig {};

TEST_P(SendFails, ReturnsFalseRaisesNoOnSendAndRestoresTheTimeOut)
{
    const auto& row = GetParam();
    ASSERT_EQ(comm->OpenComm(1, 9600, 0, 0), 0);
    row.script(*fake);
    EXPECT_FALSE(comm->SendData(Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(comm->LastError(), row.why);
    // The time-out has to be put back on the failing path too; otherwise one bad write would leave
    // the port with the long one.
    EXPECT_EQ(fake->calls.back(), (Call{Fn::SetWriteTimeouts, 1, 100}));

    // The same open port must send again once the fault is gone, and the success wipes the old
    // reason.
    fake->clearFailures();
    fake->writeResult.reset();
    EXPECT_TRUE(comm->SendData(Bytes{9}));
    EXPECT_EQ(comm->LastError(), SerialError::None);
    EXPECT_EQ(sent.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SendFails,
    ::testing::Values(
        SendFailureRow{"WriteRefused",
                       [](FakeSerialLibrary& f) { f.failCall(Fn::Write, SerialError::Busy); },
                       SerialError::Busy},
        SendFailureRow{"ShortWrite", [](FakeSerialLibrary& f) { f.writeResult = 3; },
                       SerialError::Io},
        SendFailureRow{"NothingWritten", [](FakeSerialLibrary& f) { f.writeResult = 0; },
                       SerialError::Io}),
    [](const auto& info) { return info.param.name; });

// The link does not check for an open port itself. It makes the full round of calls, and the
// library's refusal of the write supplies the reason.
TEST_F(Link, SendOnAClosedPortFailsWithNoSuchPort)
{
    EXPECT_FALSE(comm->SendData(Bytes{1, 2}));
    EXPECT_EQ(comm->LastError(), SerialError::NoSuchPort);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(fns(fake->calls),
              (std::vector<Fn>{Fn::GetWriteTimeouts, Fn::GetBaud, Fn::SetWriteTimeouts, Fn::Write,
                               Fn::SetWriteTimeouts}));
}

TEST_F(Link, SendPutsBackTheOpenTimeOutWhenTheLibraryCannotTellTheCurrentOne)
{
    ASSERT_EQ(comm->OpenComm(1, 9600, 0, 0), 0);
    // Without an answer there is no earlier value to restore, so the link falls back on the 100 ms
    // it set when opening.
    fake->failCall(Fn::GetWriteTimeouts);
    EXPECT_TRUE(comm->SendData(Bytes{1}));
    EXPECT_EQ(fake->state(1).writeTimeoutMs, 100u);
}

TEST_F(Link, ReplyIsAnnouncedOnceAtTheThirdPollAfterItsLastByte)
{
    ASSERT_EQ(comm->OpenComm(1, 9600, 0, 0), 0);
    fake->queueRead(1, {0x01, 0x03, 0x02, 0x00, 0xEA, 0x39, 0xCB});
    scheduler.advance(1000);
    // Read at the poll at 50 ms; quiet for more than 100 ms at the poll at 200 ms.
    EXPECT_EQ(onCommAt, std::vector<std::int64_t>{200});
    EXPECT_EQ(comm->DataLen(), 7);

    fake->queueRead(1, {0xAA});
    scheduler.advance(1000);
    // The second byte is read at 1050 ms, so 1200 is again the third poll after it. The quiet
    // second in between raised no further OnComm.
    EXPECT_EQ(onCommAt, (std::vector<std::int64_t>{200, 1200}));
}

TEST_F(Link, TenBytesInTwoPollsFiftyMsApartAreOneReply)
{
    ASSERT_EQ(comm->OpenComm(1, 9600, 0, 0), 0);
    const Bytes reply = pattern(10, 1);
    fake->queueRead(1, Bytes(reply.begin(), reply.begin() + 6));
    scheduler.advance(50);
    fake->queueRead(1, Bytes(reply.begin() + 6, reply.end()));
    scheduler.advance(500);
    // Six bytes are read at 50 ms and four at 100 ms. The second chunk starts the quiet time
    // afresh, so the reply is due at 100 + 150 = 250 ms and not at 200.
    EXPECT_EQ(onCommAt, std::vector<std::int64_t>{250});
    EXPECT_EQ(comm->DataLen(), 10);
    EXPECT_EQ(comm->GetData(), reply);
}

TEST_F(Link, BytesEveryPollHoldTheReplyOpenUntilTheLineFallsQuiet)
{
    ASSERT_EQ(comm->OpenComm(1, 9600, 0, 0), 0);
    for (int i = 0; i < 10; ++i) {
        fake->queueRead(1, {static_cast<std::uint8_t>(i)});
        scheduler.advance(50);
    }
    EXPECT_TRUE(onCommAt.empty());
    scheduler.advance(500);
    // The last of the ten bytes is read at 500 ms, which puts the announcement at 650. There is no
    // limit on how long a reply may stay open this way, apart from the buffer's size.
    EXPECT_EQ(onCommAt, std::vector<std::int64_t>{650});
    EXPECT_EQ(comm->DataLen(), 10);
}

TEST_F(Link, RepliesNotTakenInBetweenAreJoined)
{
    ASSERT_EQ(comm->OpenComm(1, 9600, 0, 0), 0);
    fake->queueRead(1, pattern(8, 1));
    scheduler.advance(500);
    fake->queueRead(1, pattern(8, 100));
    scheduler.advance(500);
    // Both replies are announced, yet neither announcement empties the buffer. A receiver that
    // skips one gets the two frames as a single run of 16 bytes.
    EXPECT_EQ(onCommAt.size(), 2u);
    Bytes joined = pattern(8, 1);
    const Bytes second = pattern(8, 100);
    joined.insert(joined.end(), second.begin(), second.end());
    EXPECT_EQ(comm->GetData(), joined);
}

// GetData does not return an empty array, so DataLen has to be read before it to tell one real
// byte from none. The filler is 0x00 before anything has come in and the old first buffer byte
// later.
TEST_F(Link, GetDataWithNothingReceivedGivesOneElementAndKeepsDataLenZero)
{
    EXPECT_EQ(comm->GetData(), Bytes{0x00});
    ASSERT_EQ(comm->OpenComm(1, 9600, 0, 0), 0);
    fake->queueRead(1, pattern(10, 0x41));
    scheduler.advance(500);
    EXPECT_EQ(comm->GetData(), pattern(10, 0x41));
    EXPECT_EQ(comm->DataLen(), 0);
    EXPECT_EQ(comm->GetData(), Bytes{0x41}) << "the first byte of the last reply";
    EXPECT_EQ(comm->DataLen(), 0);
}

TEST_F(Link, PortListOnAMachineWithOnlyCom3)
{
    fake->setPorts({3});
    // The five entries of 77 show that the caller's list is resized and overwritten, whatever it
    // held.
    std::vector<std::int32_t> list(5, 77);
    EXPECT_EQ(comm->GetComPortList(list), 1);
    ASSERT_EQ(list.size(), 100u);
    EXPECT_EQ(list[0], 3);
    std::vector<Call> expected;
    // Ports that refuse to open are closed as well, so the search makes 200 calls in strict pairs
    // and leaves no port held.
    for (int port = 1; port <= 100; ++port) {
        expected.push_back({Fn::Open, port});
        expected.push_back({Fn::Close, port});
    }
    EXPECT_EQ(fake->calls, expected);
    EXPECT_FALSE(fake->isOpen(3));
}

TEST_F(Link, PortListKeepsIncreasingOrder)
{
    // The ports are given out of order and 17 is refused: the result is sorted by the order of the
    // search and has no gap for the refused one. Entries past the returned count are not part of
    // the answer.
    fake->setPorts({100, 2, 17, 1});
    fake->refusePort(17, SerialError::PermissionDenied);
    std::vector<std::int32_t> list;
    ASSERT_EQ(comm->GetComPortList(list), 3);
    EXPECT_EQ(std::vector<std::int32_t>(list.begin(), list.begin() + 3),
              (std::vector<std::int32_t>{1, 2, 100}));
}

TEST_F(Link, PortListKeepsWhyEachPortTriedDidNotOpen)
{
    fake->setPorts({1, 2, 17});
    fake->refusePort(2, SerialError::Busy);
    fake->refusePort(17, SerialError::PermissionDenied);
    std::vector<std::int32_t> list;
    ASSERT_EQ(comm->GetComPortList(list), 1);
    // One hundred ports are tried and port 1 opens, so 99 reasons remain. A port that opened has
    // no entry at all.
    ASSERT_EQ(comm->ProbeErrors().size(), 99U);
    EXPECT_EQ(comm->ProbeErrors().at(2), SerialError::Busy);
    EXPECT_EQ(comm->ProbeErrors().at(17), SerialError::PermissionDenied);
    EXPECT_EQ(comm->ProbeErrors().at(3), SerialError::NoSuchPort);
    EXPECT_FALSE(comm->ProbeErrors().contains(1));

    // Setting the ports again also lifts the earlier refusal, so port 2 opens now and its old Busy
    // must be gone.
    fake->setPorts({2});
    ASSERT_EQ(comm->GetComPortList(list), 1);
    EXPECT_FALSE(comm->ProbeErrors().contains(2)) << "only the last search counts";
}

// The tick count has 32 bits and starts again at 0, so elapsed time has to come from an unsigned
// difference. Starting 60 below the top, the reply is read at 0xFFFFFFF5 and the poll at 200 ms
// sees 0x8B: the difference is still 150. A plain comparison of the two would take the later poll
// for the earlier one.
TEST(LinkTickWrap, QuietLineIsMeasuredAcrossTheWrapOfTheTickCount)
{
    // The reply is read 50 ms in; the wrap falls before, between and after the polls that
    // follow it.
    for (const std::uint32_t start :
         {0u, 0xFFFFFFFFu - 120, 0xFFFFFFFFu - 60, 0xFFFFFFFFu - 45, 0xFFFFFFFFu}) {
        LinkRig rig(start);
        ASSERT_EQ(rig.comm->OpenComm(1, 9600, 0, 0), 0);
        rig.fake->queueRead(1, pattern(8, 3));
        rig.scheduler.advance(1000);
        EXPECT_EQ(rig.onCommAt, std::vector<std::int64_t>{200}) << std::hex << start;
    }
}

// Virtual time whose tick count is off by a millisecond or two at chosen polls, as real
// timers that fire a little late or early read it.
class JitteryClock : public TickClock {
public:
    // skew maps a virtual time in ms to the error of the tick count read at that moment; times not
    // listed are read exactly.
    JitteryClock(const VirtualScheduler& scheduler, std::map<std::int64_t, int> skew)
        : scheduler_(scheduler), skew_(std::move(skew))
    {
    }
    std::uint32_t tickCount() const override
    {
        const auto it = skew_.find(scheduler_.now());
        // A negative skew becomes a large unsigned number, and the addition wraps round to the
        // wanted smaller count: adding 0xFFFFFFFF takes one away.
        return scheduler_.tickCount() +
               static_cast<std::uint32_t>(it == skew_.end() ? 0 : it->second);
    }
    std::int64_t nowUs() const override { return scheduler_.nowUs(); }

private:
    // Held by reference, so the scheduler has to outlive the clock.
    const VirtualScheduler& scheduler_;
    std::map<std::int64_t, int> skew_;
};

TEST(LinkTimerJitter, ReplyIsStillAnnouncedAtTheThirdPoll)
{
    // Bytes read at the poll at 50 ms; the poll at 150 ms is the second after it.
    const std::map<std::int64_t, int> skews[] = {
        {{150, 1}}, {{150, 3}}, {{50, -1}, {150, 1}}, {{200, -1}}, {{50, 1}, {200, -2}}};
    for (const auto& skew : skews) {
        VirtualScheduler scheduler;
        JitteryClock clock(scheduler, skew);
        // The timer runs on the exact scheduler and just the tick readings are skewed, so polls
        // still fall on multiples of 50 ms. It is declared before the link because the link's
        // destructor stops it.
        auto timer = scheduler.createTimer();
        auto library = std::make_unique<FakeSerialLibrary>();
        library->queueRead(1, pattern(7, 9));
        cComm comm(std::move(library), clock);
        comm.InitObject(*timer);
        std::vector<std::int64_t> onCommAt;
        comm.OnComm.connect([&] { onCommAt.push_back(scheduler.now()); });
        ASSERT_EQ(comm.OpenComm(1, 9600, 0, 0), 0);
        scheduler.advance(1000);
        EXPECT_EQ(onCommAt, std::vector<std::int64_t>{200}) << skew.rbegin()->first;
    }
}

TEST_F(Link, OverflowKeepsTheFirst20480BytesAndTheNextReplyStartsClean)
{
    ASSERT_EQ(comm->OpenComm(1, 9600, 0, 0), 0);
    // These 25700 bytes make 26 chunks, the last of 100 bytes. One chunk is read per poll, so the
    // 21st is the first that no longer fits in 20480 bytes.
    const Bytes burst = pattern(25 * 1024 + 100, 5);
    for (std::size_t at = 0; at < burst.size(); at += 1024) {
        const auto end = std::min(burst.size(), at + 1024);
        fake->queueRead(1, Bytes(burst.begin() + static_cast<std::ptrdiff_t>(at),
                                 burst.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    scheduler.advance(50 * 26 + 500);
    // The overflow has already been announced, so the quiet line at the end of the burst must not
    // announce it a second time.
    EXPECT_EQ(onCommAt.size(), 1u);
    EXPECT_EQ(comm->DataLen(), 20480);
    EXPECT_EQ(comm->GetData(), Bytes(burst.begin(), burst.begin() + 20480));

    fake->queueRead(1, pattern(8, 9));
    scheduler.advance(500);
    EXPECT_EQ(onCommAt.size(), 2u);
    EXPECT_EQ(comm->GetData(), pattern(8, 9));
}

TEST_F(Link, TailOfAnOverflowingBurstTakenMidwayIsDropped)
{
    ASSERT_EQ(comm->OpenComm(1, 9600, 0, 0), 0);
    for (int i = 0; i < 24; ++i) fake->queueRead(1, pattern(1024, static_cast<std::uint8_t>(i)));
    scheduler.advance(50 * 21);  // 21 chunks read: the buffer is full, the 21st dropped
    ASSERT_EQ(comm->DataLen(), 20480);
    EXPECT_EQ(comm->GetData().size(), 20480u);
    // Three chunks are still to come when the buffer has just been emptied. There is room for
    // them, but they must be dropped, or the middle of a burst would be taken for a new frame.
    scheduler.advance(500);
    EXPECT_EQ(onCommAt.size(), 1u);
    EXPECT_EQ(comm->DataLen(), 0) << "the burst's tail is not a reply of its own";

    fake->queueRead(1, pattern(8, 9));
    scheduler.advance(500);
    EXPECT_EQ(comm->GetData(), pattern(8, 9));
}

TEST_F(Link, BurstThatMeetsAFullBufferIsDroppedButStillAnnounced)
{
    ASSERT_EQ(comm->OpenComm(1, 9600, 0, 0), 0);
    // Twenty chunks of 1024 fill the 20480 bytes exactly, which is not yet an overflow, so this
    // burst is announced in the usual way when the line falls quiet.
    for (int i = 0; i < 20; ++i) fake->queueRead(1, pattern(1024, static_cast<std::uint8_t>(i)));
    scheduler.advance(50 * 20 + 500);
    ASSERT_EQ(comm->DataLen(), 20480);
    fake->queueRead(1, pattern(8, 9));
    scheduler.advance(500);
    // The eight bytes find no room, but the receiver is still told, because taking the old data is
    // what makes the link usable again.
    EXPECT_EQ(onCommAt.size(), 2u);
    const Bytes kept = comm->GetData();
    EXPECT_EQ(Bytes(kept.begin(), kept.begin() + 1024), pattern(1024, 0));
    EXPECT_EQ(Bytes(kept.end() - 1024, kept.end()), pattern(1024, 19));
}

// A flood never falls quiet: it is announced at the poll that overflows the buffer, once, and
// the bytes taken then say so; what follows is dropped until the line is quiet, and the next
// reply is a reply again.
TEST_F(Link, FloodIsAnnouncedWhenItOverflowsAndOnlyThen)
{
    ASSERT_EQ(comm->OpenComm(1, 9600, 0, 0), 0);
    for (int i = 0; i < 100; ++i) fake->queueRead(1, pattern(1024, static_cast<std::uint8_t>(i)));
    scheduler.advance(50 * 20);
    EXPECT_TRUE(onCommAt.empty()) << "20480 bytes fit: not yet";
    EXPECT_FALSE(comm->DataOverflowed());
    scheduler.advance(50);
    ASSERT_EQ(onCommAt, std::vector<std::int64_t>{50 * 21});
    EXPECT_TRUE(comm->DataOverflowed());
    EXPECT_EQ(comm->GetData().size(), 20480u);
    // Taking the data also resets the flag, so DataOverflowed has to be asked before GetData.
    EXPECT_FALSE(comm->DataOverflowed());

    // 79 chunks are left and need 79 of these 100 polls. The remaining 21 are quiet, which ends
    // the dropping and lets the next reply through.
    scheduler.advance(50 * 100);
    EXPECT_EQ(onCommAt.size(), 1u) << "neither the rest of the flood nor its end is announced";
    EXPECT_EQ(comm->DataLen(), 0);
    fake->queueRead(1, pattern(8, 9));
    scheduler.advance(500);
    EXPECT_EQ(onCommAt.size(), 2u);
    EXPECT_FALSE(comm->DataOverflowed());
    EXPECT_EQ(comm->GetData(), pattern(8, 9));
}

// Opened again at once, the port's first reply is no tail of the flood before the close.
TEST_F(Link, CloseEndsAnOverflowingBurst)
{
    ASSERT_EQ(comm->OpenComm(1, 9600, 0, 0), 0);
    for (int i = 0; i < 21; ++i) fake->queueRead(1, pattern(1024, static_cast<std::uint8_t>(i)));
    scheduler.advance(50 * 21);
    ASSERT_TRUE(comm->DataOverflowed());
    (void)comm->GetData();
    comm->CloseComm();
    ASSERT_EQ(comm->OpenComm(1, 9600, 0, 0), 0);
    fake->queueRead(1, pattern(8, 9));
    scheduler.advance(50);
    // Checked after a single poll, before the line could count as quiet: the bytes are kept at
    // once, so it was the close that ended the dropping and not a pause.
    EXPECT_EQ(comm->DataLen(), 8);
    scheduler.advance(500);
    EXPECT_EQ(comm->GetData(), pattern(8, 9));
}

TEST_F(Link, CloseLeavesThePollTimerRunningOnTheClosedPort)
{
    ASSERT_EQ(comm->OpenComm(1, 9600, 0, 0), 0);
    comm->CloseComm();
    EXPECT_FALSE(comm->PortOpen());
    EXPECT_FALSE(fake->isOpen(1));
    EXPECT_TRUE(timer->isEnabled());
    fake->queueRead(1, pattern(8, 1));
    fake->clearCalls();
    scheduler.advance(500);
    // Ten polls in 500 ms still call sio_read on the closed port. They get no data, so the queued
    // bytes neither reach the buffer nor raise OnComm.
    EXPECT_EQ(fake->callsOf(Fn::Read).size(), 10u);
    EXPECT_TRUE(onCommAt.empty());
    EXPECT_EQ(comm->DataLen(), 0);
}

TEST_F(Link, ReadErrorsCountAsNoData)
{
    ASSERT_EQ(comm->OpenComm(1, 9600, 0, 0), 0);
    // The five failures use up the polls from 50 to 250 ms and leave the queue untouched. The
    // sixth poll reads the four bytes, so a passing error costs time but no data.
    fake->failCall(Fn::Read, SerialError::Io, 5);
    fake->queueRead(1, pattern(4, 1));
    scheduler.advance(250);
    EXPECT_EQ(comm->DataLen(), 0);
    scheduler.advance(500);
    EXPECT_EQ(comm->DataLen(), 4);
    EXPECT_EQ(onCommAt.size(), 1u);
}

TEST_F(Link, EveryReceiverOfOnCommIsCalled)
{
    int second = 0;
    // A second receiver is added to the one the rig already has; connecting must not replace it.
    comm->OnComm.connect([&] { ++second; });
    ASSERT_EQ(comm->OpenComm(1, 9600, 0, 0), 0);
    fake->queueRead(1, {1, 2});
    scheduler.advance(500);
    EXPECT_EQ(onCommAt.size(), 1u);
    EXPECT_EQ(second, 1);
}

// Forwards to a fake the test keeps, so that calls made while the link dies can be seen.
class ForwardingLibrary : public SerialLibrary {
public:
    explicit ForwardingLibrary(FakeSerialLibrary& to) : to_(to) {}
    int sio_open(int p) override { return to_.sio_open(p); }
    int sio_close(int p) override { return to_.sio_close(p); }
    int sio_ioctl(int p, int b, int m) override { return to_.sio_ioctl(p, b, m); }
    int sio_flowctrl(int p, int m) override { return to_.sio_flowctrl(p, m); }
    int sio_DTR(int p, int m) override { return to_.sio_DTR(p, m); }
    int sio_RTS(int p, int m) override { return to_.sio_RTS(p, m); }
    long sio_getbaud(int p) override { return to_.sio_getbaud(p); }
    int sio_GetWriteTimeouts(int p, std::uint32_t& t) override
    {
        return to_.sio_GetWriteTimeouts(p, t);
    }
    int sio_SetWriteTimeouts(int p, std::uint32_t t) override
    {
        return to_.sio_SetWriteTimeouts(p, t);
    }
    int sio_write(int p, ByteView d) override { return to_.sio_write(p, d); }
    int sio_read(int p, std::span<std::uint8_t> b) override { return to_.sio_read(p, b); }
    int sio_wait(int p, std::int64_t t) override { return to_.sio_wait(p, t); }
    TransportError lastErrorDetail(int p) const override { return to_.lastErrorDetail(p); }

private:
    // The link owns its library and destroys it, so the fake is held by reference and has to
    // outlive this object.
    FakeSerialLibrary& to_;
};

TEST(LinkLifetime, DestructionStopsPollingClosesThePortAndLetsGoOfTheTimer)
{
    VirtualScheduler s;
    auto timer = s.createTimer();
    FakeSerialLibrary fake;
    int otherReceiver = 0;
    // This receiver was connected before the link came and must still be served after it has gone:
    // the link may remove just its own connection.
    timer->connect([&] { ++otherReceiver; });
    {
        cComm c(std::make_unique<ForwardingLibrary>(fake), s);
        c.InitObject(*timer);
        ASSERT_EQ(c.OpenComm(1, 9600, 0, 0), 0);
        // Clearing at the end of the block leaves just the calls made by the destructor, which
        // have to be a single close.
        fake.clearCalls();
    }
    EXPECT_FALSE(timer->isEnabled());
    EXPECT_EQ(fake.calls, std::vector<Call>{(Call{Fn::Close, 1})});
    EXPECT_FALSE(fake.isOpen(1));

    // If the link's connection were still there, the next tick would call into a destroyed object.
    // The interval of 50 ms set by InitObject stays, so 200 ms bring four ticks.
    timer->setEnabled(true);
    s.advance(200);
    EXPECT_EQ(otherReceiver, 4);
    EXPECT_TRUE(fake.calls.size() == 1) << "no poll reaches the library any more";
}

}  // namespace
}  // namespace ktm
