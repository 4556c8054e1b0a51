/*
 * Runs TermiosPort against pseudo-terminals, with the test holding the master side as the far end
 * of the line. A port is opened on the slave path, bytes are passed both ways, and then the errors
 * left by failed calls are compared in code, system error number and words. Hanging up the master
 * plays a device that is pulled out. The last test reads the slave's settings back to see what
 * setLine really put on the terminal.
 */
#include <gtest/gtest.h>

#include <array>
#include <cerrno>

#include "Pty.h"
#include "link/SerialCodes.h"
#include "link/TermiosPort.h"

namespace ktm {
namespace {

using namespace std::chrono_literals;

TEST(TermiosPort, CarriesBytesBothWaysAndPollsOnItsDescriptorWhileOpen)
{
    Pty pty;
    TermiosPort port(pty.slavePath());
    EXPECT_EQ(port.description(), pty.slavePath());
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.pollDescriptor(), -1);
    ASSERT_TRUE(port.open()) << port.lastError().message();
    EXPECT_TRUE(port.isOpen());
    EXPECT_GE(port.pollDescriptor(), 0);
    // A second open on the same object is refused as Busy and leaves the first one working, as the
    // write below shows.
    EXPECT_FALSE(port.open());
    EXPECT_EQ(port.lastError().code, SerialError::Busy);

    const Bytes request{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
    EXPECT_EQ(port.write(request, 100ms), 8);
    EXPECT_EQ(pty.readMaster(request.size()), request);

    std::array<std::uint8_t, 32> buf{};
    // Zero means an idle line and a negative result an error, so callers have to tell the two
    // apart.
    EXPECT_EQ(port.read(buf), 0);
    EXPECT_EQ(port.waitReadable(0us), ByteTransport::Wait::TimedOut);
    pty.writeMaster(Bytes{0x01, 0x03, 0x02});
    EXPECT_EQ(port.waitReadable(5s), ByteTransport::Wait::Readable);
    EXPECT_EQ(port.read(buf), 3);

    port.close();
    // Closing twice must do no harm.
    port.close();
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.pollDescriptor(), -1);
    EXPECT_LT(port.read(buf), 0);
    EXPECT_EQ(port.lastError().code, SerialError::NoSuchPort);
    EXPECT_EQ(port.waitReadable(1s), ByteTransport::Wait::Failed);
    EXPECT_FALSE(port.setLine(12, 3));
    EXPECT_EQ(port.speed(), std::nullopt);
    ASSERT_TRUE(port.open()) << "opens again after a close";
}

TEST(TermiosPort, FailuresKeepTheSystemsErrorNumberAndWords)
{
    TermiosPort missing("/nonexistent/ttyKTM");
    EXPECT_FALSE(missing.open());
    EXPECT_EQ(missing.lastError(),
              (TransportError{SerialError::NoSuchPort, ENOENT,
                              "stat /nonexistent/ttyKTM: No such file or directory"}));

    // This path exists, so no system call supplies an error number: the refusal is the port's own
    // finding and sysErrno stays 0.
    TermiosPort null("/dev/null");
    EXPECT_FALSE(null.open());
    EXPECT_EQ(null.lastError(),
              (TransportError{SerialError::NotATerminal, 0, "/dev/null: not a terminal"}));

    Pty pty;
    TermiosPort port(pty.slavePath());
    ASSERT_TRUE(port.open());
    EXPECT_FALSE(port.setLine(11, 3)) << "7200 baud has no termios speed";
    EXPECT_EQ(port.lastError().code, SerialError::Unsupported);
    EXPECT_EQ(port.lastError().words.rfind(pty.slavePath() + ": ", 0), 0u)
        << port.lastError().words;
    // A second object on the same device is also Busy, but here the system refuses it, so there is
    // an error number.
    TermiosPort second(pty.slavePath());
    EXPECT_FALSE(second.open());
    EXPECT_EQ(second.lastError().code, SerialError::Busy);
    EXPECT_NE(second.lastError().sysErrno, 0);
}

TEST(TermiosPort, VanishedDeviceFailsReadsWaitsAndWritesWithIo)
{
    Pty pty;
    TermiosPort port(pty.slavePath());
    ASSERT_TRUE(port.open());
    std::array<std::uint8_t, 32> buf{};
    EXPECT_EQ(port.read(buf), 0);
    EXPECT_FALSE(port.lastError().failed()) << "an idle line";

    pty.closeMaster();
    // The same call gave 0 on the idle line. After the hang-up it has to be negative, or the loss
    // of the device would look like silence.
    EXPECT_LT(port.read(buf), 0);
    EXPECT_EQ(port.lastError(),
              (TransportError{SerialError::Io, 0, pty.slavePath() + ": hung up"}));
    EXPECT_EQ(port.waitReadable(60s), ByteTransport::Wait::Failed)
        << "at once, not at the time-out";
    EXPECT_LT(port.write(Bytes{1, 2, 3}, 100ms), 0);
    EXPECT_EQ(port.lastError().code, SerialError::Io);
    // The write carries the system's EIO, whereas the hang-up found by the read had no error
    // number.
    EXPECT_EQ(port.lastError().sysErrno, EIO);
    port.close();
    EXPECT_FALSE(port.isOpen());
}

TEST(TermiosPort, PseudoTerminalTakesEveryParityAndStopBitsAtTheSpeedItRuns)
{
    struct Case {
        const char* name;
        int mode;
        tcflag_t held;  // what a pseudo-terminal keeps of it: no PARENB, always CS8
    };
    const Case cases[] = {
        {"8N1", sio::kParityNone | sio::kDataBits8, 0},
        {"8O1", sio::kParityOdd | sio::kDataBits8, PARODD},
        {"8E1", sio::kParityEven | sio::kDataBits8, 0},
        {"8M1", sio::kParityMark | sio::kDataBits8, PARODD | CMSPAR},
        {"8S1", sio::kParitySpace | sio::kDataBits8, CMSPAR},
        {"8N2", sio::kParityNone | sio::kDataBits8 | sio::kStopBits2, CSTOPB},
        {"8E2", sio::kParityEven | sio::kDataBits8 | sio::kStopBits2, CSTOPB},
        {"8M2", sio::kParityMark | sio::kDataBits8 | sio::kStopBits2, PARODD | CMSPAR | CSTOPB},
        {"7E1", sio::kParityEven | 2, 0},
    };
    constexpr int k38400 = 14;  // a fresh pseudo-terminal's speed
    constexpr int k9600 = 12;
    for (const auto& c : cases) {
        Pty pty;
        TermiosPort port(pty.slavePath());
        ASSERT_TRUE(port.open());
        // Once at the speed the terminal already runs, then at another one, then again: each
        // time only the framing is new.
        for (const int speed : {k38400, k9600, k9600}) {
            // setLine has to succeed even though the terminal drops part of what it was asked for:
            // 7E1 ends up as CS8 without PARENB.
            EXPECT_TRUE(port.setLine(speed, c.mode)) << c.name << ": " << port.lastError().words;
            const termios now = pty.slaveSettings();
            // The mask covers size, parity and stop bits together, so a flag left over from other
            // settings would show as well.
            EXPECT_EQ(now.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB), CS8 | c.held)
                << c.name;
            EXPECT_EQ(cfgetospeed(&now), speed == k9600 ? B9600 : B38400) << c.name;
        }
    }
}

}  // namespace
}  // namespace ktm
