// Descriptor watches on pipes and pseudo-terminals, wake-ups from other threads and signals.
// Every wait is bounded; no assertion depends on how long anything took.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/posix/PollLoop.h"
#include "platform/posix/PosixTimer.h"

namespace ktm {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kLimit{10000};

void closeFd(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Two connected descriptors, both non-blocking: near is watched, far is the other end.
struct Ends {
    int near = -1;
    int far = -1;
    Ends() = default;
    Ends(const Ends&) = delete;
    Ends& operator=(const Ends&) = delete;
    ~Ends()
    {
        closeFd(near);
        closeFd(far);
    }
};

void openPipe(Ends& e)
{
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    e.near = fds[0];
    e.far = fds[1];
}

// Master and a raw slave (no echo, no newline translation), so bytes pass unchanged.
void openPty(int& master, int& slave)
{
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    std::array<char, 128> name{};
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name.data(), name.size()) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    slave = ::open(name.data(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios t{};
    if (slave < 0 || ::tcgetattr(slave, &t) != 0) throw std::runtime_error("no slave");
    ::cfmakeraw(&t);
    if (::tcsetattr(slave, TCSANOW, &t) != 0) throw std::runtime_error("slave not raw");
}

void openPtyWatchingSlave(Ends& e)
{
    openPty(e.far, e.near);
}

void openPtyWatchingMaster(Ends& e)
{
    openPty(e.near, e.far);
}

// Reads what is there until the descriptor has nothing more (or has ended).
std::string readAll(int fd)
{
    std::string out;
    std::array<char, 256> buf{};
    while (true) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n <= 0) return out;
        out.append(buf.data(), static_cast<std::size_t>(n));
    }
}

void writeAll(int fd, const std::string& s)
{
    if (::write(fd, s.data(), s.size()) != static_cast<ssize_t>(s.size())) {
        throw std::runtime_error("short write");
    }
}

struct HangUpCase {
    const char* name;
    void (*open)(Ends&);
};

void PrintTo(const HangUpCase& c, std::ostream* os)
{
    *os << c.name;
}

class PollLoopHangUp : public ::testing::TestWithParam<HangUpCase> {};

// The far end goes away for good: the watch hears of it once and is suspended, and the loop
// goes on sleeping between timer ticks instead of returning from poll() at once.
TEST_P(PollLoopHangUp, FarEndClosingIsReportedOnceWithoutSpinning)
{
    Ends ends;
    GetParam().open(ends);
    PollLoop loop;
    std::string received;
    int hangUps = 0;
    const int id = loop.watch(ends.near, PollLoop::Readable, [&](PollLoop::IoEvents what) {
        if ((what & PollLoop::Readable) != 0) received += readAll(ends.near);
        if ((what & PollLoop::HangUp) != 0) ++hangUps;
    });

    writeAll(ends.far, "ping");
    ASSERT_TRUE(loop.runUntil([&] { return received == "ping"; }, kLimit)) << received;
    EXPECT_EQ(hangUps, 0);

    closeFd(ends.far);
    ASSERT_TRUE(loop.runUntil([&] { return hangUps == 1; }, kLimit));
    EXPECT_TRUE(loop.isSuspended(id));

    auto timer = loop.createTimer();
    int ticks = 0;
    timer->connect([&] { ++ticks; });
    timer->setInterval(5);
    timer->setEnabled(true);
    const std::uint64_t pollsBefore = loop.pollCount();
    ASSERT_TRUE(loop.runUntil([&] { return ticks == 10; }, kLimit));
    EXPECT_EQ(hangUps, 1);
    EXPECT_LE(loop.pollCount() - pollsBefore, 2u * 10u + 2u);

    loop.rearm(id);
    EXPECT_FALSE(loop.isSuspended(id));
    EXPECT_TRUE(loop.runUntil([&] { return hangUps == 2; }, kLimit));
}

INSTANTIATE_TEST_SUITE_P(Descriptors, PollLoopHangUp,
                         ::testing::Values(HangUpCase{"PipeWriterCloses", openPipe},
                                           HangUpCase{"PtyMasterCloses", openPtyWatchingSlave},
                                           HangUpCase{"PtySlaveCloses", openPtyWatchingMaster}),
                         [](const auto& info) { return std::string(info.param.name); });

// A pipe and a loop: near is the read end, far the write end.
class PollLoopPipe : public ::testing::Test {
protected:
    PollLoopPipe() { openPipe(ends); }

    Ends ends;
    PollLoop loop;
};

TEST_F(PollLoopPipe, DataLeftWhenTheWriterClosesComesWithTheHangUp)
{
    std::string received;
    PollLoop::IoEvents seen = 0;
    loop.watch(ends.near, PollLoop::Readable, [&](PollLoop::IoEvents what) {
        seen = what;
        received += readAll(ends.near);
    });
    writeAll(ends.far, "last words");
    closeFd(ends.far);
    ASSERT_TRUE(loop.runUntil([&] { return seen != 0; }, kLimit));
    EXPECT_EQ(seen, PollLoop::Readable | PollLoop::HangUp);
    EXPECT_EQ(received, "last words");
}

TEST_F(PollLoopPipe, WritableIsReportedOnlyOnceThereIsRoom)
{
    const std::string block(4096, 'x');
    while (::write(ends.far, block.data(), block.size()) > 0) {
    }
    int writable = 0;
    loop.watch(ends.far, PollLoop::Writable, [&](PollLoop::IoEvents what) {
        EXPECT_EQ(what, PollLoop::Writable);
        ++writable;
    });
    loop.processPendingEvents();
    EXPECT_EQ(writable, 0);
    readAll(ends.near);
    EXPECT_TRUE(loop.runUntil([&] { return writable > 0; }, kLimit));
}

TEST_F(PollLoopPipe, WatchRemovedFromItsOwnCallbackIsNotCalledAgain)
{
    writeAll(ends.far, "unread");
    int calls = 0;
    int id = 0;
    id = loop.watch(ends.near, PollLoop::Readable, [&](PollLoop::IoEvents) {
        ++calls;
        loop.unwatch(id);
    });
    loop.processPendingEvents();
    loop.processPendingEvents();
    EXPECT_EQ(calls, 1);
}

TEST_F(PollLoopPipe, WatchWithNoEventsIsNotPolledUntilGivenSome)
{
    writeAll(ends.far, "x");
    int calls = 0;
    const int id = loop.watch(ends.near, 0, [&](PollLoop::IoEvents) { ++calls; });
    loop.processPendingEvents();
    EXPECT_EQ(calls, 0);
    loop.setEvents(id, PollLoop::Readable);
    loop.processPendingEvents();
    EXPECT_EQ(calls, 1);
}

// A thread that does its work once the loop has gone into poll() for the first time.
std::thread onceWaiting(PollLoop& loop, std::function<void()> work)
{
    return std::thread([&loop, work = std::move(work)] {
        while (loop.pollCount() == 0) std::this_thread::yield();
        work();
    });
}

// The helper thread waits until the loop has gone into poll(), which with nothing to wait
// for sleeps to the limit; only the wake-up can end it early.
TEST(PollLoopWake, WakeUpFromAnotherThreadEndsTheWait)
{
    PollLoop loop;
    std::atomic<bool> flag{false};
    std::thread helper = onceWaiting(loop, [&] {
        flag.store(true);
        loop.wakeUp();
    });
    const auto start = loop.clock().nowUs();
    const bool done = loop.runUntil([&] { return flag.load(); }, milliseconds(30000));
    const auto waitedUs = loop.clock().nowUs() - start;
    helper.join();
    EXPECT_TRUE(done);
    EXPECT_LT(waitedUs, 30000 * 1000) << "the wait ran to its limit: the wake-up was lost";
}

TEST(PollLoopWake, TaskPostedFromAnotherThreadRunsOnTheLoopThread)
{
    PollLoop loop;
    std::thread::id ranOn;
    std::thread helper =
        onceWaiting(loop, [&] { loop.post([&] { ranOn = std::this_thread::get_id(); }); });
    EXPECT_TRUE(loop.runUntil([&] { return ranOn != std::thread::id(); }, kLimit));
    helper.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(PollLoopWake, QuitFromAnotherThreadEndsRun)
{
    PollLoop loop;
    std::thread helper = onceWaiting(loop, [&] { loop.quit(4); });
    EXPECT_EQ(loop.run(), 4);
    helper.join();
}

TEST(PollLoopSignal, SignalSentToTheProcessReachesTheCallbackOnTheLoop)
{
    struct sigaction before {};
    ::sigaction(SIGUSR2, nullptr, &before);
    {
        PollLoop loop;
        int caught = 0;
        std::thread::id ranOn;
        ASSERT_TRUE(loop.onSignal({SIGUSR1, SIGUSR2}, [&](int sig) {
            caught = sig;
            ranOn = std::this_thread::get_id();
        }));
        PollLoop other;
        EXPECT_FALSE(other.onSignal({SIGUSR2}, [](int) {})) << "held by the first loop";

        std::thread sender = onceWaiting(loop, [&] { ::kill(::getpid(), SIGUSR2); });
        EXPECT_TRUE(loop.runUntil([&] { return caught != 0; }, kLimit));
        sender.join();
        EXPECT_EQ(caught, SIGUSR2);
        EXPECT_EQ(ranOn, std::this_thread::get_id());
    }
    struct sigaction after {};
    ::sigaction(SIGUSR2, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler) << "the loop's handler was left behind";
}

// A refused list catches none of its signals, also those that could have been caught.
TEST(PollLoopSignal, SignalsThatCannotBeCaughtAreRefused)
{
    struct sigaction before {};
    ::sigaction(SIGUSR1, nullptr, &before);
    PollLoop loop;
    for (int bad : {SIGKILL, 0, NSIG}) {
        EXPECT_FALSE(loop.onSignal({SIGUSR1, bad}, [](int) {})) << bad;
        struct sigaction now {};
        ::sigaction(SIGUSR1, nullptr, &now);
        EXPECT_EQ(now.sa_handler, before.sa_handler) << bad;
    }
    PollLoop other;
    EXPECT_TRUE(other.onSignal({SIGUSR1}, [](int) {})) << "the refused loop still holds it";
}

}  // namespace
}  // namespace ktm
