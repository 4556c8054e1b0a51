/*
 * Checks the link's termios backend on a pseudo-terminal: the test plays the device on the master
 * end while the link opens the slave end by its path. The bytes and line settings pass through the
 * kernel, but polls happen only when a test advances the virtual scheduler. A test that feeds a
 * reply must therefore wait until the slave is readable before it moves the clock. The later tests
 * cover a vanished device, refused opens, and a line whose settings and exclusive flag must
 * survive the link's use of it.
 */
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <filesystem>
#include <fstream>

#include "Pty.h"
#include "link/PosixSerialLibrary.h"
#include "link/cComm.h"
#include "platform/fake/VirtualScheduler.h"
#include "platform/fake/VirtualTimer.h"

namespace ktm {
namespace {

// The link on the termios backend: real bytes on a pseudo-terminal, the poll driven by a
// virtual timer.
class LinkOverPty : public ::testing::Test {
protected:
    // Maps port 1 to the slave's path and leaves the other numbers unmapped. The poll timer is
    // handed over here, before a test opens the port.
    LinkOverPty()
    {
        PortMap map;
        map.set(1, pty.slavePath());
        comm = std::make_unique<cComm>(std::make_unique<PosixSerialLibrary>(map), scheduler);
        comm->InitObject(*timer);
        comm->OnComm.connect([this] { onCommAt.push_back(scheduler.now()); });
    }

    Pty pty;
    VirtualScheduler scheduler;
    // Created during member initialisation, so the scheduler must be declared above it. The link
    // comes after both and is thus destroyed before the timer and clock it was given.
    std::unique_ptr<VirtualTimer> timer = scheduler.createTimer();
    std::unique_ptr<cComm> comm;
    std::vector<std::int64_t> onCommAt;
};

TEST_F(LinkOverPty, RequestGoesOutAndTheReplyIsAnnouncedAndTaken)
{
    // Odd parity, two stop bits.
    ASSERT_EQ(comm->Open(1, LineParameters{19200, 1, 2}), cComm::OpenResult::Opened);
    const termios t = pty.slaveSettings();
    EXPECT_EQ(cfgetospeed(&t), B19200);
    // CMSPAR is in the mask because PARODD together with CMSPAR would mean mark parity; it has to
    // be clear for odd parity.
    EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR | CSTOPB), tcflag_t{PARODD | CSTOPB});

    const Bytes request{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
    EXPECT_TRUE(comm->SendData(request));
    EXPECT_EQ(pty.readMaster(request.size()), request);
    std::uint32_t timeout = 0;
    ASSERT_EQ(comm->library().sio_GetWriteTimeouts(1, timeout), 0);
    EXPECT_EQ(timeout, 100u) << "the open-time write time-out is back";

    const Bytes reply{0x01, 0x03, 0x02, 0x00, 0xEA, 0x39, 0xCB};
    pty.writeMaster(reply);
    // Virtual polls take no real time, so without this wait they could all run before the kernel
    // had delivered the reply.
    ASSERT_TRUE(pty.waitSlaveReadable());
    scheduler.advance(1000);
    // The poll at 50 ms reads the seven bytes and the burst is announced 150 ms after that read,
    // at 200. Running on to 1000 shows that it is announced just once.
    EXPECT_EQ(onCommAt, std::vector<std::int64_t>{200});
    EXPECT_EQ(comm->TakeReply(), reply);
}

TEST_F(LinkOverPty, VanishedDeviceKeepsThePollQuietAndSendsFail)
{
    ASSERT_EQ(comm->Open(1, LineParameters{9600}), cComm::OpenResult::Opened);
    // Closing the master hangs up the line while the link still has the slave open.
    pty.closeMaster();
    scheduler.advance(10'000);  // 200 polls
    EXPECT_EQ(timer->tickCountDelivered(), 200);
    EXPECT_TRUE(onCommAt.empty());
    EXPECT_EQ(comm->DataLen(), 0);
    EXPECT_FALSE(comm->SendData(Bytes{1, 2, 3}));
    EXPECT_EQ(comm->LastError(), SerialError::Io);
    comm->CloseComm();
    // Time runs on after the close to show that no late announcement follows.
    scheduler.advance(1000);
    EXPECT_TRUE(onCommAt.empty());
}

TEST_F(LinkOverPty, PortListFindsThePseudoTerminalAndOpenRefusalsSayWhy)
{
    std::vector<std::int32_t> list;
    ASSERT_EQ(comm->GetComPortList(list), 1);
    EXPECT_EQ(list[0], 1);

    // Port 2 is not in the map, so the open fails before a line setting could matter.
    EXPECT_EQ(comm->Open(2, LineParameters{9600}), cComm::OpenResult::Refused);
    EXPECT_EQ(comm->LastError(), SerialError::NoSuchPort);
    EXPECT_EQ(comm->Open(1, LineParameters{7200}), cComm::OpenResult::Refused)
        << "7200 is in the table but not in termios";
    EXPECT_EQ(comm->LastError(), SerialError::Unsupported);
    EXPECT_FALSE(comm->PortOpen());
    // Neither refusal may leave the port held or half open, so a valid open must succeed right
    // after them.
    EXPECT_EQ(comm->Open(1, LineParameters{9600}), cComm::OpenResult::Opened);
}

// What a program of its own left on the line: line editing and echo on, 19200 baud.
termios setOwnSettings(const Pty& pty)
{
    termios t = pty.slaveSettings();
    t.c_lflag |= ICANON | ECHO | ISIG;
    t.c_oflag |= OPOST;
    t.c_cc[VMIN] = 1;
    ::cfsetispeed(&t, B19200);
    ::cfsetospeed(&t, B19200);
    ::tcsetattr(pty.slave(), TCSANOW, &t);
    // Returns what the driver reports, not the struct passed in: tcsetattr succeeds even if just
    // some of the changes were made, and later comparisons need the line's real state.
    return pty.slaveSettings();
}

// A failing ioctl counts as not exclusive.
bool isExclusive(const Pty& pty)
{
    int on = 0;
    return ::ioctl(pty.slave(), TIOCGEXCL, &on) == 0 && on != 0;
}

// Compares part by part, so that a failure names the flag word that differs. The control
// characters are copied into Bytes to compare them as one value.
void expectSameSettings(const termios& want, const termios& got)
{
    EXPECT_EQ(got.c_iflag, want.c_iflag);
    EXPECT_EQ(got.c_oflag, want.c_oflag);
    EXPECT_EQ(got.c_cflag, want.c_cflag);
    EXPECT_EQ(got.c_lflag, want.c_lflag);
    EXPECT_EQ(Bytes(std::begin(got.c_cc), std::end(got.c_cc)),
              Bytes(std::begin(want.c_cc), std::end(want.c_cc)));
    EXPECT_EQ(cfgetospeed(&got), cfgetospeed(&want));
}

// The test holds the line in its own mode, exclusive or not; the port list and an open and
// close must leave both as they were. A line made exclusive by another program is in use,
// also for root, whom TIOCEXCL does not keep out.
TEST_F(LinkOverPty, PortListOpenAndCloseLeaveTheLineAsTheyFoundIt)
{
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held exclusively" : "free");
        const termios before = setOwnSettings(pty);
        ASSERT_EQ(::ioctl(pty.slave(), held ? TIOCEXCL : TIOCNXCL), 0);

        std::vector<std::int32_t> list;
        // A line held by someone else is left out of the search result, although its path exists.
        EXPECT_EQ(comm->GetComPortList(list), held ? 0 : 1);
        expectSameSettings(before, pty.slaveSettings());
        EXPECT_EQ(isExclusive(pty), held);

        if (held) {
            EXPECT_EQ(comm->OpenComm(1, 9600, 0, 0), 1);
            EXPECT_EQ(comm->LastError(), SerialError::Busy);
        } else {
            ASSERT_EQ(comm->OpenComm(1, 9600, 0, 0), 0);
            const termios open = pty.slaveSettings();
            EXPECT_EQ(cfgetospeed(&open), B9600);
            // The link needs a raw line: with ICANON input would wait for a line end, and with
            // ECHO each reply would be sent back to the device.
            EXPECT_EQ(open.c_lflag & (ICANON | ECHO | ISIG), 0u);
            EXPECT_TRUE(isExclusive(pty));
        }
        // Also runs after the refused open of the held case, where closing must neither restore
        // settings nor drop the other holder's exclusive flag.
        comm->CloseComm();
        expectSameSettings(before, pty.slaveSettings());
        EXPECT_EQ(isExclusive(pty), held);
    }
}

}  // namespace
}  // namespace ktm
