/*
 * Pins down how FakeSerialLibrary behaves, since tests built on it depend on that. It keeps a list
 * of calls, a queue of incoming chunks for a port and a clock of its own, which moves when a wait
 * needs time or a test passes it. Scripted failures and fixed answers override the normal results.
 * The FakeWait fixture records each clock step, and a later test passes such steps on to a
 * VirtualScheduler.
 */
#include <gtest/gtest.h>

#include <array>
#include <sstream>

#include "link/fake/FakeSerialLibrary.h"
#include "platform/fake/VirtualScheduler.h"
#include "platform/fake/VirtualTimer.h"

namespace ktm {
namespace {

using Fn = FakeSerialLibrary::Fn;

TEST(FakeSerialLibrary, OpensOnlyExistingPortsOnceAndOnlyThoseAnswerOtherCalls)
{
    FakeSerialLibrary fake;
    fake.setPorts({2});
    EXPECT_EQ(fake.sio_open(1), -1);
    EXPECT_EQ(fake.lastError(1), SerialError::NoSuchPort);
    EXPECT_EQ(fake.sio_open(2), 0);
    EXPECT_EQ(fake.sio_open(2), -1);
    EXPECT_EQ(fake.lastError(2), SerialError::Busy);
    EXPECT_EQ(fake.sio_DTR(1, 1), -1);
    EXPECT_EQ(fake.sio_write(1, Bytes{1}), -1);
    EXPECT_EQ(fake.sio_close(2), 0);
    EXPECT_EQ(fake.sio_ioctl(2, 12, 3), -1);
    EXPECT_EQ(fake.lastError(2), SerialError::NoSuchPort);
    // Refused calls are recorded too: three opens, DTR, write, close and ioctl make 7. Asking for
    // lastError() is not a call.
    EXPECT_EQ(fake.calls.size(), 7u);
}

TEST(FakeSerialLibrary, GetbaudFollowsTheLastBaudCodeUnlessScripted)
{
    FakeSerialLibrary fake;
    ASSERT_EQ(fake.sio_open(1), 0);
    EXPECT_EQ(fake.sio_getbaud(1), 9600);
    EXPECT_EQ(fake.sio_ioctl(1, 5, 3), 0);
    EXPECT_EQ(fake.sio_getbaud(1), 300);
    EXPECT_EQ(fake.sio_ioctl(1, 20, 3), -1);
    EXPECT_EQ(fake.sio_ioctl(1, 12, 16 | 3), -1);
    EXPECT_EQ(fake.lastError(1), SerialError::Unsupported);
    // Both refused calls left code 5 in force.
    EXPECT_EQ(fake.sio_getbaud(1), 300);
    // A scripted answer takes precedence over the speed of the last accepted code.
    fake.baudAnswer = 0;
    EXPECT_EQ(fake.sio_getbaud(1), 0);
}

TEST(FakeSerialLibrary, ReadsReturnQueuedChunksCutToTheBuffer)
{
    FakeSerialLibrary fake;
    ASSERT_EQ(fake.sio_open(1), 0);
    fake.queueRead(1, {1, 2, 3, 4, 5});
    fake.queueRead(1, {6});
    std::array<std::uint8_t, 3> buf{};
    EXPECT_EQ(fake.sio_read(1, buf), 3);
    EXPECT_EQ(buf, (std::array<std::uint8_t, 3>{1, 2, 3}));
    // The rest of the first chunk only: chunks are not joined, although the buffer has room for
    // the 6 as well.
    EXPECT_EQ(fake.sio_read(1, buf), 2);
    EXPECT_EQ(fake.sio_read(1, buf), 1);
    EXPECT_EQ(buf[0], 6);
    EXPECT_EQ(fake.sio_read(1, buf), 0);
}

TEST(FakeSerialLibrary, ScriptedFailuresCountDownAndWritesReachTheHook)
{
    FakeSerialLibrary fake;
    ASSERT_EQ(fake.sio_open(1), 0);
    // The count of 1 is used up by the first write, which fails without reaching the hook.
    fake.failCall(Fn::Write, SerialError::Busy, 1);
    std::vector<Bytes> seen;
    fake.onWrite = [&](int, ByteView b) { seen.emplace_back(b.begin(), b.end()); };
    EXPECT_EQ(fake.sio_write(1, Bytes{1, 2}), -1);
    EXPECT_EQ(fake.lastError(1), SerialError::Busy);
    EXPECT_EQ(fake.sio_write(1, Bytes{3, 4}), 2);
    // Changes the reported count only: the hook still gets both bytes, and the short count sets an
    // Io error.
    fake.writeResult = 1;
    EXPECT_EQ(fake.sio_write(1, Bytes{5, 6}), 1);
    EXPECT_EQ(fake.lastError(1), SerialError::Io);
    EXPECT_EQ(seen, (std::vector<Bytes>{{3, 4}, {5, 6}}));
    EXPECT_EQ(fake.callsOf(Fn::Write).size(), 3u);
}

// A fake with port 1 open whose clock steps are recorded.
class FakeWait : public ::testing::Test {
protected:
    FakeWait()
    {
        // Opened before the clock hook is set; the open is the first entry in the list of calls.
        fake.sio_open(1);
        fake.onTimePasses = [this](std::int64_t us) { steps.push_back(us); };
    }
    FakeSerialLibrary fake;
    std::vector<std::int64_t> steps;
    std::array<std::uint8_t, 16> buf{};
};

TEST_F(FakeWait, IsReadableAtOnceWhenAChunkIsQueued)
{
    fake.queueRead(1, {1, 2});
    EXPECT_EQ(fake.sio_wait(1, 5000), 1);
    EXPECT_EQ(fake.nowUs(), 0);
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(fake.sio_read(1, buf), 2);
}

TEST_F(FakeWait, MovesTheClockToTheNextChunkOrByTheWholeTimeOut)
{
    fake.queueReadAfter(1, 2500, {7});
    EXPECT_EQ(fake.sio_read(1, buf), 0) << "not there yet";
    EXPECT_EQ(fake.sio_wait(1, 1000), 0);
    EXPECT_EQ(fake.nowUs(), 1000);
    EXPECT_EQ(fake.sio_read(1, buf), 0);
    // The chunk is due at 2500 and the clock stands at 1000, so the wait takes 1500 of its 10000.
    EXPECT_EQ(fake.sio_wait(1, 10'000), 1);
    EXPECT_EQ(fake.nowUs(), 2500) << "only up to the arrival";
    EXPECT_EQ(fake.sio_read(1, buf), 1);
    EXPECT_EQ(fake.sio_wait(1, 3000), 0);
    EXPECT_EQ(fake.sio_wait(1, -5), 0);
    EXPECT_EQ(fake.sio_wait(1, 0), 0);
    // 2500 + 3000. The negative and the zero time-out add nothing, and no step is reported for
    // them.
    EXPECT_EQ(fake.nowUs(), 5500);
    EXPECT_EQ(steps, (std::vector<std::int64_t>{1000, 1500, 3000}));
    EXPECT_EQ(fake.callsOf(Fn::Wait).front(), (FakeSerialLibrary::Call{Fn::Wait, 1, 1000}));
    // The list leaves out waits as well as reads.
    EXPECT_TRUE(fake.callsWithoutReads().size() == 1) << "only the open";
}

TEST_F(FakeWait, ChunksArriveInTheOrderQueued)
{
    fake.queueReadAfter(1, 4000, {1});
    // Has no delay of its own, yet cannot be read until the chunk before it has arrived and been
    // taken.
    fake.queueRead(1, {2});
    fake.passTime(3999);
    EXPECT_EQ(fake.sio_read(1, buf), 0) << "the second waits behind the first";
    EXPECT_EQ(fake.sio_wait(1, 1), 1);
    EXPECT_EQ(fake.sio_read(1, buf), 1);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(fake.sio_wait(1, 100), 1);
    EXPECT_EQ(fake.sio_read(1, buf), 1);
    EXPECT_EQ(buf[0], 2);
    // 3999 + 1 reaches the first chunk's 4000. The last wait found the second chunk ready and took
    // no time.
    EXPECT_EQ(steps, (std::vector<std::int64_t>{3999, 1}));
}

TEST_F(FakeWait, FailsOnAPortThatIsNotOpenOrWhenScripted)
{
    fake.queueReadAfter(1, 100, {1});
    EXPECT_EQ(fake.sio_wait(2, 1000), -1);
    EXPECT_EQ(fake.lastErrorDetail(2),
              (TransportError{SerialError::NoSuchPort, 0, "sio_wait on port 2: NoSuchPort"}));
    fake.failCall(Fn::Wait, SerialError::Io, 1);
    EXPECT_EQ(fake.sio_wait(1, 1000), -1);
    EXPECT_EQ(fake.lastError(1), SerialError::Io);
    EXPECT_TRUE(steps.empty()) << "a failed wait takes no time";
    // The scripted failure is spent and the chunk is still queued, so the same wait now succeeds.
    EXPECT_EQ(fake.sio_wait(1, 1000), 1);
}

TEST(FakeSerialLibrary, WaitMovesATestsVirtualClockAlong)
{
    VirtualScheduler scheduler;
    auto timer = scheduler.createTimer();
    int ticks = 0;
    timer->connect([&] { ++ticks; });
    timer->setInterval(10);
    timer->setEnabled(true);
    FakeSerialLibrary fake;
    // The fake counts microseconds and the scheduler milliseconds. The division cuts off
    // fractions, so the steps here are whole milliseconds.
    fake.onTimePasses = [&](std::int64_t us) { scheduler.advance(us / 1000); };
    ASSERT_EQ(fake.sio_open(1), 0);
    fake.queueReadAfter(1, 35'000, {1});
    EXPECT_EQ(fake.sio_wait(1, 20'000), 0);
    EXPECT_EQ(scheduler.now(), 20);
    EXPECT_EQ(fake.sio_wait(1, 50'000), 1);
    EXPECT_EQ(scheduler.now(), 35);
    // The waits take 20 ms and then 15 ms, up to the arrival at 35; a 10 ms timer ticks at 10, 20
    // and 30.
    EXPECT_EQ(ticks, 3);
}

TEST(FakeSerialLibrary, CallsPrintReadably)
{
    std::ostringstream out;
    out << FakeSerialLibrary::Call{Fn::Write, 1, 0, 0, {0x01, 0xAB}};
    EXPECT_EQ(out.str(), "sio_write(1, 0, 0, [01 AB])");
}

}  // namespace
}  // namespace ktm
