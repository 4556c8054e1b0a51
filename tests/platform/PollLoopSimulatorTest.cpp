// The loop as a client without Qt will use it: a timer writes a request to the simulator's
// pseudo-terminal and a watch collects the reply.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <vector>

#include "platform/posix/PollLoop.h"
#include "platform/posix/PosixTimer.h"
#include "tests/support/SimulatorProcess.h"

namespace ktm {
namespace {

// Raw 9600 8N1, the line the simulator starts on.
bool setRaw9600(int fd)
{
    // Starts from the terminal's current settings, so that tcsetattr gets a complete structure
    // with only the needed fields changed.
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return false;
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    // cfmakeraw already sets eight data bits and clears parity, but it leaves CSTOPB alone, so one
    // stop bit has to be asked for here.
    t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB);
    return ::cfsetispeed(&t, B9600) == 0 && ::cfsetospeed(&t, B9600) == 0 &&
           ::tcsetattr(fd, TCSANOW, &t) == 0;
}

TEST(PollLoopOnSimulator, TemperatureReadWrittenOnATimerIsAnsweredThroughAWatch)
{
    SimulatorProcess sim;
    ASSERT_TRUE(sim.started()) << sim.startError();
    // O_NONBLOCK lets the read loop in the watch end with -1 once the terminal is drained; a
    // blocking descriptor would hang there.
    const int fd = ::open(sim.devicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << sim.devicePath();
    ASSERT_TRUE(setRaw9600(fd));

    PollLoop loop;
    const std::vector<std::uint8_t> request{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
    const std::vector<std::uint8_t> expected{0x01, 0x03, 0x02, 0x00, 0xEA, 0x39, 0xCB};
    std::vector<std::uint8_t> reply;
    bool hungUp = false;
    loop.watch(fd, PollLoop::Readable, [&](PollLoop::IoEvents what) {
        std::array<std::uint8_t, 256> buf{};
        ssize_t n = 0;
        while ((n = ::read(fd, buf.data(), buf.size())) > 0) {
            reply.insert(reply.end(), buf.begin(), buf.begin() + n);
        }
        hungUp = hungUp || (what & PollLoop::HangUp) != 0;
    });
    auto sender = loop.createTimer();
    // Stays -1 if the timer never ticks, so the later check of the written length also proves that
    // the tick came.
    ssize_t written = -1;
    sender->connect([&] {
        // Switching off first makes the repeating timer a one-shot, so the request goes out once.
        sender->setEnabled(false);
        written = ::write(fd, request.data(), request.size());
    });
    sender->setInterval(50);
    sender->setEnabled(true);

    // The reply may come in pieces, so the wait goes on until 7 bytes are collected. A hang-up
    // also ends it and makes arrived true, which is why hungUp is checked apart.
    const bool arrived = loop.runUntil([&] { return reply.size() >= expected.size() || hungUp; },
                                       SimulatorProcess::kDefaultTimeout);
    ::close(fd);
    EXPECT_EQ(written, static_cast<ssize_t>(request.size()));
    EXPECT_TRUE(arrived);
    EXPECT_FALSE(hungUp);
    EXPECT_EQ(reply, expected);
}

}  // namespace
}  // namespace ktm
