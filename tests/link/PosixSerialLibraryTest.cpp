/*
 * Drives the serial library against real pseudo-terminals: a test calls the sio_ functions on the
 * slave side and uses the Pty object as the far end to send, receive, hang up or read back the
 * terminal's settings. A port has to be opened before it can be configured, read or written, and
 * each port keeps its own last error, which tells why a call failed or why a read returned 0.
 * Further tests cover paths that are no terminals, which must be refused untouched, and the
 * mapping from errno values to reasons.
 */
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "Pty.h"
#include "link/PosixSerialLibrary.h"
#include "link/PosixTtyCheck.h"
#include "link/TermiosPort.h"

namespace ktm {
namespace {

namespace fs = std::filesystem;

PortMap mapWith(int port, const std::string& path)
{
    PortMap map;
    map.set(port, path);
    return map;
}

// A library with COM1 on a fresh pseudo-terminal.
class OnPty : public ::testing::Test {
protected:
    Pty pty;
    // Declared after pty because its initialiser needs slavePath(). It is also destroyed first, so
    // the port is closed while the pseudo-terminal still exists. The port starts closed, and a
    // test opens it when it needs to.
    PosixSerialLibrary lib{mapWith(1, pty.slavePath())};
};

struct LineRow {
    const char* name;
    friend void PrintTo(const LineRow& r, std::ostream* os) { *os << r.name; }
    // An index into sio::kBaudRates, not a rate: 12 stands for 9600.
    int baudCode;
    // A combination of bit fields: 0, 2 and 3 choose 5, 7 and 8 data bits, 4 adds the second stop
    // bit, and 8, 24, 40 and 56 choose odd, even, mark and space parity. So 24 | 3 = 27 is even
    // parity with 8 data bits.
    int mode;
    speed_t speed;
    tcflag_t framing;
};

class LineSettings : public ::testing::TestWithParam<LineRow> {};

// Sets one row's codes and reads the result back from the pseudo-terminal itself, so the termios
// checks do not depend on what the library reports.
TEST_P(LineSettings, ReachTheTerminal)
{
    const auto& row = GetParam();
    Pty pty;
    PosixSerialLibrary lib(mapWith(1, pty.slavePath()));
    ASSERT_EQ(lib.sio_open(1), 0);
    ASSERT_EQ(lib.sio_ioctl(1, row.baudCode, row.mode), 0) << toString(lib.lastError(1));
    const termios t = pty.slaveSettings();
    EXPECT_EQ(cfgetospeed(&t), row.speed);
    EXPECT_EQ(cfgetispeed(&t), row.speed);
    // A Linux pseudo-terminal forces CS8 and clears PARENB whatever was asked; the odd,
    // mark/space and stop bits it keeps.
    constexpr tcflag_t kKept = PARODD | CMSPAR | CSTOPB;
    // For Rate38400Mark this compares PARODD | CMSPAR, for Rate921600SpaceTwoStop CMSPAR | CSTOPB;
    // PARENB and the character size drop out on both sides.
    EXPECT_EQ(t.c_cflag & kKept, row.framing & kKept);
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t{CS8});
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t{CLOCAL | CREAD});
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw mode";
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(lib.sio_getbaud(1), sio::kBaudRates[static_cast<std::size_t>(row.baudCode)]);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, LineSettings,
    ::testing::Values(LineRow{"Rate9600None8One", 12, 3, B9600, CS8},
                      LineRow{"Rate300TwoStop", 5, 3 | 4, B300, CS8 | CSTOPB},
                      LineRow{"Rate115200Odd", 16, 8 | 3, B115200, CS8 | PARENB | PARODD},
                      LineRow{"Rate19200Even", 13, 24 | 3, B19200, CS8 | PARENB},
                      LineRow{"Rate38400Mark", 14, 40 | 3, B38400, CS8 | PARENB | PARODD | CMSPAR},
                      LineRow{"Rate921600SpaceTwoStop", 19, 56 | 3 | 4, B921600,
                              CS8 | PARENB | CMSPAR | CSTOPB},
                      LineRow{"Rate2400SevenBits", 9, 2, B2400, CS7},
                      LineRow{"Rate50FiveBits", 0, 0, B50, CS5}),
    [](const auto& info) { return info.param.name; });

// A refusal has to leave the line as the last accepted call set it, here at the 9600 baud of code
// 12.
TEST_F(OnPty, CodesTheTerminalCannotTakeAreRefusedAndChangeNothing)
{
    ASSERT_EQ(lib.sio_open(1), 0);
    ASSERT_EQ(lib.sio_ioctl(1, 12, 3), 0);
    const struct {
        int baud;
        // 16 and 32 name a parity only together with 8, as in 24 and 40; without it they are
        // refused, and so is 64.
        int mode;
    } rows[] = {{11, 3}, {20, 3}, {-1, 3}, {12, 16 | 3}, {12, 32 | 3}, {12, 64 | 3}};
    for (const auto& row : rows) {
        EXPECT_EQ(lib.sio_ioctl(1, row.baud, row.mode), -1) << row.baud << " " << row.mode;
        EXPECT_EQ(lib.lastError(1), SerialError::Unsupported);
    }
    EXPECT_EQ(lib.sio_getbaud(1), 9600);
    EXPECT_EQ(lib.sio_flowctrl(1, 16), -1);
    EXPECT_EQ(lib.lastError(1), SerialError::Unsupported);
}

// The flow control modes are bits as well: 3 is hardware flow control, 4 sets IXON, and 12 = 4 + 8
// adds IXOFF.
TEST_F(OnPty, FlowControlAndModemLines)
{
    ASSERT_EQ(lib.sio_open(1), 0);
    const struct {
        int mode;
        tcflag_t cflag;
        tcflag_t iflag;
    } rows[] = {{3, CRTSCTS, 0},
                {12, 0, IXON | IXOFF},
                {4, 0, IXON},
                {15, CRTSCTS, IXON | IXOFF},
                {0, 0, 0}};
    // The rows run on one open port, so each must also clear what the one before it set: mode 12
    // after 3 drops CRTSCTS, and mode 0 at the end clears everything.
    for (const auto& row : rows) {
        ASSERT_EQ(lib.sio_flowctrl(1, row.mode), 0) << row.mode;
        const termios t = pty.slaveSettings();
        EXPECT_EQ(t.c_cflag & CRTSCTS, row.cflag) << row.mode;
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF), row.iflag) << row.mode;
    }
    // A pseudo-terminal has no modem lines: nothing to set, and no failure.
    EXPECT_EQ(lib.sio_DTR(1, 1), 0);
    EXPECT_EQ(lib.sio_RTS(1, 1), 0);
    EXPECT_EQ(lib.sio_DTR(1, 0), 0);
    EXPECT_EQ(lib.sio_RTS(1, 0), 0);
}

TEST_F(OnPty, WrittenBytesArriveAtTheFarEndAndItsBytesAreRead)
{
    ASSERT_EQ(lib.sio_open(1), 0);
    ASSERT_EQ(lib.sio_ioctl(1, 12, 3), 0);
    // The tail holds bytes that a line not in raw mode could change or swallow: 0x0D and 0x0A as
    // line ends, 0x11 and 0x13 as flow control characters.
    Bytes frame{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A, 0x00, 0x0D, 0x0A, 0x11, 0x13, 0xFF};
    EXPECT_EQ(lib.sio_write(1, frame), static_cast<int>(frame.size()));
    EXPECT_EQ(pty.readMaster(frame.size()), frame);

    std::array<std::uint8_t, 1024> buf{};
    EXPECT_EQ(lib.sio_read(1, buf), 0) << "nothing waiting, and no wait";
    const Bytes reply{0x01, 0x03, 0x02, 0x00, 0xEA, 0x39, 0xCB, 0x0D, 0x03, 0x7F};
    pty.writeMaster(reply);
    // sio_read does not wait, so the bytes must have reached the slave side first; otherwise it
    // could return 0 here.
    ASSERT_TRUE(pty.waitSlaveReadable());
    const int n = lib.sio_read(1, buf);
    ASSERT_EQ(n, static_cast<int>(reply.size()));
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + n), reply);
    EXPECT_EQ(lib.sio_write(1, Bytes{}), 0);
}

TEST_F(OnPty, WaitIsReadableOnceTheFarEndWritesAndTimesOutWhenItIsSilent)
{
    using Clock = std::chrono::steady_clock;
    ASSERT_EQ(lib.sio_open(1), 0);
    const auto start = Clock::now();
    // The time-out is in microseconds: 20'000 is the 20 ms checked next.
    EXPECT_EQ(lib.sio_wait(1, 20'000), 0);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(20)) << "the whole time-out";
    // A time-out of 0 or -1 also gives 0 on a silent line: -1 is neither an error nor a wait
    // without end.
    EXPECT_EQ(lib.sio_wait(1, 0), 0);
    EXPECT_EQ(lib.sio_wait(1, -1), 0);

    const Bytes reply{0x01, 0x03, 0x02, 0x00, 0xEA, 0x39, 0xCB};
    pty.writeMaster(reply);
    EXPECT_EQ(lib.sio_wait(1, 5'000'000), 1);
    std::array<std::uint8_t, 64> buf{};
    const int n = lib.sio_read(1, buf);
    // After a failed read n would be negative and the range would end before it began; max turns
    // that into an empty range and so into a plain mismatch.
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + std::max(n, 0)), reply);
    EXPECT_EQ(lib.sio_wait(1, 1000), 0) << "all of it was read";
}

TEST_F(OnPty, WaitFailsWhenTheFarEndIsGoneAndOnAPortThatIsNotOpen)
{
    // A port that is not open gives a negative result, unlike the 0 of a time-out, so a caller can
    // tell a failed port from a silent line.
    EXPECT_LT(lib.sio_wait(1, 1000), 0);
    EXPECT_EQ(lib.lastError(1), SerialError::NoSuchPort);
    ASSERT_EQ(lib.sio_open(1), 0);
    pty.closeMaster();
    // A hang-up answers at once, long before the time-out.
    EXPECT_LT(lib.sio_wait(1, 60'000'000), 0);
    EXPECT_EQ(lib.lastError(1), SerialError::Io);
    EXPECT_LT(lib.sio_wait(1, 60'000'000), 0) << "and every time after";
}

// sio_read returns 0 both on an idle line and after a hang-up, so the last error is what tells
// them apart: None for the first, Io for the second.
TEST_F(OnPty, AnEmptyReadIsNoErrorAndAHungUpLineIs)
{
    ASSERT_EQ(lib.sio_open(1), 0);
    ASSERT_EQ(lib.sio_ioctl(1, 12, 3), 0);
    std::array<std::uint8_t, 64> buf{};
    EXPECT_EQ(lib.sio_read(1, buf), 0);
    EXPECT_EQ(lib.lastError(1), SerialError::None) << "an idle line";
    pty.closeMaster();
    EXPECT_EQ(lib.sio_read(1, buf), 0);
    EXPECT_EQ(lib.lastError(1), SerialError::Io);
}

TEST_F(OnPty, WithoutAConfiguringCallTheLineIsStillRaw)
{
    ASSERT_EQ(lib.sio_open(1), 0);
    // Line end, interrupt and erase characters that a terminal in its usual mode would
    // translate, act on or echo.
    const Bytes bytes{0x0A, 0x03, 0x7F, 0x0D};
    ASSERT_EQ(lib.sio_write(1, bytes), static_cast<int>(bytes.size()));
    EXPECT_EQ(pty.readMaster(bytes.size()), bytes);
    pty.writeMaster(bytes);
    ASSERT_TRUE(pty.waitSlaveReadable());
    std::array<std::uint8_t, 64> buf{};
    ASSERT_EQ(lib.sio_read(1, buf), static_cast<int>(bytes.size()));
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 4), bytes);
    // An echo would come back on the master side, so not even one byte may arrive there.
    EXPECT_EQ(pty.readMaster(1, 100), Bytes{}) << "nothing echoed";
}

TEST_F(OnPty, WriteStopsAtTheTimeOutWhenTheFarEndTakesNothing)
{
    ASSERT_EQ(lib.sio_open(1), 0);
    ASSERT_EQ(lib.sio_SetWriteTimeouts(1, 50), 0);
    // 1 << 20 is 1,048,576 bytes, far more than a pseudo-terminal buffers. Nobody reads the
    // master, so the write takes what fits, stalls and gives up after the time-out of 50 set
    // above.
    const Bytes lots(1 << 20, 0x55);
    const int n = lib.sio_write(1, lots);
    // The result is the count of bytes taken before the stall, with the error set beside it: a
    // positive result alone does not mean success, and a caller has to compare it with the size it
    // passed.
    EXPECT_GT(n, 0);
    EXPECT_LT(n, static_cast<int>(lots.size()));
    EXPECT_EQ(lib.lastError(1), SerialError::Io);
}

TEST_F(OnPty, WriteTimeOutsAreKeptPerPort)
{
    Pty other;
    PortMap map = mapWith(1, pty.slavePath());
    map.set(2, other.slavePath());
    PosixSerialLibrary two(map);
    ASSERT_EQ(two.sio_open(1), 0);
    ASSERT_EQ(two.sio_open(2), 0);
    std::uint32_t t = 0;
    ASSERT_EQ(two.sio_GetWriteTimeouts(1, t), 0);
    EXPECT_EQ(t, PosixSerialLibrary::kInitialWriteTimeoutMs);
    ASSERT_EQ(two.sio_SetWriteTimeouts(1, 512), 0);
    ASSERT_EQ(two.sio_GetWriteTimeouts(1, t), 0);
    EXPECT_EQ(t, 512u);
    ASSERT_EQ(two.sio_GetWriteTimeouts(2, t), 0);
    EXPECT_EQ(t, PosixSerialLibrary::kInitialWriteTimeoutMs);
}

// The exclusive hold is on the device, not on the port number: a second library that knows it as
// port 3 is refused as well. Once the first one closes, that same second object can open it, so a
// failed open leaves nothing behind that blocks a retry.
TEST_F(OnPty, ThePortIsTakenExclusively)
{
    ASSERT_EQ(lib.sio_open(1), 0);
    EXPECT_EQ(lib.sio_open(1), -1);
    EXPECT_EQ(lib.lastError(1), SerialError::Busy);

    PosixSerialLibrary second(mapWith(3, pty.slavePath()));
    EXPECT_EQ(second.sio_open(3), -1);
    EXPECT_EQ(second.lastError(3), SerialError::Busy);

    ASSERT_EQ(lib.sio_close(1), 0);
    EXPECT_EQ(second.sio_open(3), 0);
}

TEST_F(OnPty, PortsLeftOpenAreClosedWithTheLibrary)
{
    {
        PosixSerialLibrary first(mapWith(1, pty.slavePath()));
        ASSERT_EQ(first.sio_open(1), 0);
    }
    // This would fail with Busy if the destructor of first had left the device held.
    EXPECT_EQ(lib.sio_open(1), 0);
}

TEST_F(OnPty, CallsOnAPortThatIsNotOpenFailWithNoSuchPort)
{
    std::array<std::uint8_t, 8> buf{};
    std::uint32_t t = 0;
    const int results[] = {lib.sio_close(1),
                           lib.sio_ioctl(1, 12, 3),
                           lib.sio_flowctrl(1, 0),
                           lib.sio_DTR(1, 1),
                           lib.sio_RTS(1, 1),
                           static_cast<int>(lib.sio_getbaud(1)),
                           lib.sio_GetWriteTimeouts(1, t),
                           lib.sio_SetWriteTimeouts(1, 9),
                           lib.sio_write(1, Bytes{1}),
                           lib.sio_read(1, buf)};
    for (const int r : results) EXPECT_LT(r, 0);
    EXPECT_EQ(lib.lastError(1), SerialError::NoSuchPort);
}

TEST_F(OnPty, VanishedDeviceReadsAsNothingAndWritesFail)
{
    ASSERT_EQ(lib.sio_open(1), 0);
    pty.closeMaster();
    std::array<std::uint8_t, 1024> buf{};
    for (int i = 0; i < 100; ++i) ASSERT_EQ(lib.sio_read(1, buf), 0);
    EXPECT_EQ(lib.lastError(1), SerialError::Io);
    EXPECT_LT(lib.sio_write(1, Bytes{1, 2, 3}), 0);
    EXPECT_EQ(lib.lastError(1), SerialError::Io);
    // The port still counts as open after the hang-up, so closing it succeeds.
    EXPECT_EQ(lib.sio_close(1), 0);
}

class NotATerminal : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test's name keep runs side by side out of each other's
        // directories.
        dir_ = fs::temp_directory_path() /
               ("ktm-link-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(NotATerminal, PlainFilePipeDirectoryAndOtherDevicesAreRefusedUntouched)
{
    const fs::path file = dir_ / "plain";
    {
        // The unnamed stream is closed at the end of the statement, so the text is in the file
        // before its time is taken below.
        std::ofstream(file) << "keep me";
    }
    const auto before = fs::last_write_time(file);
    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // What exists but is no terminal gives NotATerminal; what cannot be found gives NoSuchPort,
    // also below a plain file, where the system's error is ENOTDIR rather than ENOENT.
    const struct {
        fs::path path;
        SerialError why;
    } rows[] = {{file, SerialError::NotATerminal},
                {fifo, SerialError::NotATerminal},
                {dir_, SerialError::NotATerminal},
                {"/dev/null", SerialError::NotATerminal},
                {"/dev/zero", SerialError::NotATerminal},
                {dir_ / "missing", SerialError::NoSuchPort},
                {dir_ / "missing" / "deeper", SerialError::NoSuchPort},
                {file / "below-a-file", SerialError::NoSuchPort}};
    for (const auto& row : rows) {
        PosixSerialLibrary lib(mapWith(1, row.path.string()));
        EXPECT_EQ(lib.sio_open(1), -1) << row.path;
        EXPECT_EQ(lib.lastError(1), row.why) << row.path;
    }
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    // Text, time and the still missing path together show that the attempts neither truncated,
    // wrote nor created anything.
    EXPECT_EQ(text, "keep me");
    EXPECT_EQ(fs::last_write_time(file), before);
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST(PosixTtyCheck, TerminalsOfTheTtySubsystemPassAndOtherDevicesDoNot)
{
    Pty pty;
    const struct {
        std::string path;
        bool tty;
    } rows[] = {{"/dev/null", false}, {"/dev/zero", false}, {pty.slavePath(), true},
                {"/dev/ptmx", true},  {"/dev/tty", true},   {"/", false}};
    for (const auto& row : rows) {
        // isTty is given the result of stat, which opens nothing: /dev/tty can be examined even in
        // a process without a controlling terminal, where opening it would fail.
        struct stat st {};
        ASSERT_EQ(::stat(row.path.c_str(), &st), 0) << row.path;
        EXPECT_EQ(PosixTtyCheck::isTty(row.path, st), row.tty) << row.path;
    }
}

// Nodes of this test's own for the devices of /dev/null and /dev/zero: any open of them
// shows in their inotify events, and no other program opens them meanwhile.
TEST_F(NotATerminal, MemoryDevicesAreRefusedBeforeAnyOpen)
{
    const struct {
        const char* name;
        dev_t device;
    } rows[] = {{"null", makedev(1, 3)}, {"zero", makedev(1, 5)}};
    for (const auto& row : rows) {
        const fs::path node = dir_ / row.name;
        if (::mknod(node.c_str(), S_IFCHR | 0600, row.device) != 0) {
            GTEST_SKIP() << "no device nodes here: " << std::strerror(errno);
        }
        // Non-blocking, so that the read below fails at once when no event is queued instead of
        // waiting for one.
        const int events = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(events, 0);
        // The watch has to be in place before sio_open, as inotify reports only what happens
        // afterwards. Looking at the node with stat raises none of these events.
        ASSERT_GE(::inotify_add_watch(events, node.c_str(), IN_OPEN | IN_ACCESS | IN_MODIFY), 0);
        PosixSerialLibrary lib(mapWith(1, node.string()));
        EXPECT_EQ(lib.sio_open(1), -1) << row.name;
        EXPECT_EQ(lib.lastError(1), SerialError::NotATerminal) << row.name;
        std::array<char, 4096> buf{};
        EXPECT_LT(::read(events, buf.data(), buf.size()), 0) << row.name << " was opened";
        ::close(events);
    }
}

TEST(PosixSerialLibrary, PortWithoutDevicePathIsNoSuchPort)
{
    PosixSerialLibrary lib(PortMap::defaults());
    EXPECT_EQ(lib.sio_open(65), -1);
    EXPECT_EQ(lib.lastError(65), SerialError::NoSuchPort);
    // The failure on 65 is kept with that port: 66, which was not used, still reports None.
    EXPECT_EQ(lib.lastError(66), SerialError::None);
}

TEST(PosixSerialLibrary, ErrnoValuesBecomeReasons)
{
    // EWOULDBLOCK is how a non-blocking lock reports another holder, hence Busy beside EBUSY.
    // ENOSPC has no reason of its own and ends as Io.
    const struct {
        int err;
        SerialError why;
    } rows[] = {{EACCES, SerialError::PermissionDenied},
                {EPERM, SerialError::PermissionDenied},
                {ENOENT, SerialError::NoSuchPort},
                {ENXIO, SerialError::NoSuchPort},
                {ENODEV, SerialError::NoSuchPort},
                {EBUSY, SerialError::Busy},
                {EWOULDBLOCK, SerialError::Busy},
                {ENOTTY, SerialError::NotATerminal},
                {EINVAL, SerialError::Unsupported},
                {EIO, SerialError::Io},
                {ENOSPC, SerialError::Io}};
    for (const auto& row : rows) {
        EXPECT_EQ(TermiosPort::errorFromErrno(row.err), row.why) << row.err;
    }
}

}  // namespace
}  // namespace ktm
