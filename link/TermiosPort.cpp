#include "link/TermiosPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "link/PosixTtyCheck.h"
#include "link/SerialCodes.h"
#include "platform/posix/PollWait.h"

namespace ktm {

namespace {

// termios speeds in baud-code order. 7200 baud has no termios constant on Linux.
constexpr std::optional<speed_t> kSpeeds[] = {
    B50,   B75, B110,  B134,   B150,   B300,   B600,    B1200,   B1800,   B2400,
    B4800, {},  B9600, B19200, B38400, B57600, B115200, B230400, B460800, B921600};
static_assert(std::size(kSpeeds) == sio::kBaudRates.size());

std::optional<speed_t> speedOfCode(int code)
{
    if (!sio::baudRateOfCode(code)) return std::nullopt;
    return kSpeeds[code];
}

std::optional<tcflag_t> parityFlags(int parity)
{
    switch (parity) {
        case sio::kParityNone:
            return tcflag_t{0};
        case sio::kParityOdd:
            return tcflag_t{PARENB | PARODD};
        case sio::kParityEven:
            return tcflag_t{PARENB};
        case sio::kParityMark:
            return tcflag_t{PARENB | PARODD | CMSPAR};
        case sio::kParitySpace:
            return tcflag_t{PARENB | CMSPAR};
        default:
            return std::nullopt;
    }
}

constexpr tcflag_t kDataBits[] = {CS5, CS6, CS7, CS8};
constexpr tcflag_t kFramingMask = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;

// What a vanished device answers: the pseudo-terminal's master gone (EIO), a device
// removed (ENXIO, ENODEV).
bool isVanished(int err)
{
    return err == EIO || err == ENXIO || err == ENODEV;
}

// A read of nothing is an idle line, unless the line was hung up: a hung-up terminal reads
// as end of file, which looks the same, so it is told apart by its poll flags.
bool isHungUp(int fd)
{
    pollfd pfd{fd, POLLIN, 0};
    return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

SerialError TermiosPort::errorFromErrno(int err)
{
    if (err == EACCES || err == EPERM || err == EROFS) return SerialError::PermissionDenied;
    if (err == ENOENT || err == ENXIO || err == ENODEV || err == ENOTDIR || err == ELOOP ||
        err == ENAMETOOLONG) {
        return SerialError::NoSuchPort;
    }
    // EWOULDBLOCK comes from flock on a port that another open holds.
    if (err == EBUSY || err == EWOULDBLOCK || err == EAGAIN) return SerialError::Busy;
    if (err == ENOTTY || err == EISDIR) return SerialError::NotATerminal;
    if (err == EINVAL || err == EOPNOTSUPP) return SerialError::Unsupported;
    return SerialError::Io;
}

bool TermiosPort::hasSpeed(long rate)
{
    for (std::size_t code = 0; code < std::size(kSpeeds); ++code) {
        if (sio::kBaudRates[code] == rate) return kSpeeds[code].has_value();
    }
    return false;
}

TermiosPort::TermiosPort(std::string devicePath) : path_(std::move(devicePath)) {}

TermiosPort::~TermiosPort()
{
    close();
}

bool TermiosPort::fail(SerialError why, std::string_view what)
{
    error_ = TransportError{why, 0, path_ + ": " + std::string(what)};
    return false;
}

bool TermiosPort::failErrno(int err, std::string_view what)
{
    return failErrno(err, what, errorFromErrno(err));
}

bool TermiosPort::failErrno(int err, std::string_view what, SerialError why)
{
    error_ = TransportError::fromErrno(why, err, std::string(what) + " " + path_);
    return false;
}

bool TermiosPort::failNotOpen()
{
    return fail(SerialError::NoSuchPort, "not open");
}

bool TermiosPort::open()
{
    if (isOpen()) return fail(SerialError::Busy, "open already");

    // Looked at before opening: opening a plain file, a pipe or a device other than a
    // terminal is refused without touching it.
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) return failErrno(errno, "stat");
    if (!PosixTtyCheck::isTty(path_, st)) return fail(SerialError::NotATerminal, "not a terminal");

    const int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return failErrno(errno, "open");
    const auto refuse = [fd](bool failed) {
        ::close(fd);
        return failed;
    };
    // Checked again on the open file, in case the path changed meanwhile.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISCHR(opened.st_mode) || opened.st_rdev != st.st_rdev ||
        ::isatty(fd) != 1) {
        return refuse(fail(SerialError::NotATerminal, "not the terminal it was"));
    }
    // TIOCEXCL keeps other programs out, but not root; the lock keeps out everyone who locks.
    // A port another program made exclusive is in use even when root may open it; its flag
    // is left as it is.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return refuse(failErrno(errno, "lock"));
    int exclusive = 0;
    if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) {
        return refuse(fail(SerialError::Busy, "held exclusively by another program"));
    }
    // Opening changes nothing: the settings found are put back at close once a configuring
    // call has changed them.
    termios found{};
    if (::tcgetattr(fd, &found) != 0) return refuse(failErrno(errno, "tcgetattr"));
    if (::ioctl(fd, TIOCEXCL) != 0) return refuse(failErrno(errno, "TIOCEXCL on"));
    fd_ = fd;
    found_ = found;
    changed_ = false;
    pseudoTerminal_ = PosixTtyCheck::isPseudoTerminal(fd);
    return true;
}

void TermiosPort::close()
{
    if (!isOpen()) return;
    // TCSANOW: waiting for the output to drain could last for ever on a line held by flow
    // control. On a vanished device both calls fail, and the close still goes through.
    if (changed_) ::tcsetattr(fd_, TCSANOW, &found_);
    ::ioctl(fd_, TIOCNXCL);  // set by open, which refuses a port already exclusive
    ::close(fd_);            // also drops the lock
    fd_ = -1;
}

bool TermiosPort::makeRaw()
{
    if (changed_) return true;
    termios tio = found_;
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    // Marked first: a tcsetattr that fails may still have taken part of the settings.
    changed_ = true;
    return ::tcsetattr(fd_, TCSANOW, &tio) == 0 || failErrno(errno, "tcsetattr");
}

bool TermiosPort::setLine(int baudCode, int lineMode)
{
    if (!isOpen()) return failNotOpen();
    const auto speed = speedOfCode(baudCode);
    const auto parity = parityFlags(lineMode & sio::kParityMask);
    if (!speed) return fail(SerialError::Unsupported, "no termios speed for that baud code");
    if (!parity || (lineMode & ~sio::kLineModeMask) != 0) {
        return fail(SerialError::Unsupported, "line mode not supported");
    }
    tcflag_t framing = *parity | kDataBits[lineMode & sio::kDataBitsMask] |
                       ((lineMode & sio::kStopBits2) != 0 ? CSTOPB : 0);
    // A pseudo-terminal carries no parity bit and always eight data bits: its driver clears
    // PARENB and sets CS8 at every tcsetattr, and glibc fails the call with EINVAL when that
    // left everything as it was (asked for even parity at the speed it already runs). So it
    // is asked only for what it holds: the speed, the stop bits, PARODD and CMSPAR.
    if (pseudoTerminal_) framing = (framing & ~static_cast<tcflag_t>(PARENB | CSIZE)) | CS8;
    if (!makeRaw()) return false;

    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0) return failErrno(errno, "tcgetattr");
    tio.c_cflag = (tio.c_cflag & ~kFramingMask) | framing;
    if (::cfsetispeed(&tio, *speed) != 0 || ::cfsetospeed(&tio, *speed) != 0) {
        return fail(SerialError::Unsupported, "speed not taken");
    }
    if (::tcsetattr(fd_, TCSANOW, &tio) != 0) return failErrno(errno, "tcsetattr");

    // tcsetattr succeeds when any part was taken, and a driver quietly drops a speed, a
    // parity or a character size it cannot do.
    termios now{};
    if (::tcgetattr(fd_, &now) != 0) return failErrno(errno, "tcgetattr");
    if (::cfgetospeed(&now) != *speed || (now.c_cflag & kFramingMask) != framing) {
        return fail(SerialError::Unsupported, "the device did not take the speed or framing");
    }
    return true;
}

bool TermiosPort::setFlowControl(int flowMode)
{
    if (!isOpen()) return failNotOpen();
    if ((flowMode & ~(sio::kFlowHardware | sio::kFlowSoftware)) != 0) {
        return fail(SerialError::Unsupported, "flow mode not supported");
    }
    if (!makeRaw()) return false;
    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0) return failErrno(errno, "tcgetattr");
    // termios has one switch for CTS and RTS together.
    tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    if ((flowMode & sio::kFlowHardware) != 0) tio.c_cflag |= CRTSCTS;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    if ((flowMode & sio::kFlowTxXon) != 0) tio.c_iflag |= IXON;
    if ((flowMode & sio::kFlowRxXon) != 0) tio.c_iflag |= IXOFF;
    if (::tcsetattr(fd_, TCSANOW, &tio) != 0) return failErrno(errno, "tcsetattr");
    return true;
}

bool TermiosPort::setModemLine(int line, bool on, std::string_view name)
{
    if (!isOpen()) return failNotOpen();
    int bits = line;
    if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits) == 0) return true;
    // A device without modem lines (a pseudo-terminal) has nothing to set.
    if (errno == ENOTTY || errno == EINVAL) return true;
    return failErrno(errno, name);
}

bool TermiosPort::setDtr(bool on)
{
    return setModemLine(TIOCM_DTR, on, "set DTR on");
}

bool TermiosPort::setRts(bool on)
{
    return setModemLine(TIOCM_RTS, on, "set RTS on");
}

std::optional<long> TermiosPort::speed()
{
    if (!isOpen()) {
        failNotOpen();
        return std::nullopt;
    }
    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0) {
        failErrno(errno, "tcgetattr");
        return std::nullopt;
    }
    const speed_t speed = ::cfgetospeed(&tio);
    for (std::size_t code = 0; code < std::size(kSpeeds); ++code) {
        if (kSpeeds[code] == speed) return sio::kBaudRates[code];
    }
    fail(SerialError::Unsupported, "runs at a speed outside the baud table");
    return std::nullopt;
}

int TermiosPort::write(ByteView data, std::chrono::milliseconds timeout)
{
    using Clock = std::chrono::steady_clock;
    if (!isOpen()) {
        failNotOpen();
        return -1;
    }
    if (!makeRaw()) return -1;
    const auto deadline = Clock::now() + timeout;
    std::size_t done = 0;
    const auto partly = [&] { return done > 0 ? static_cast<int>(done) : -1; };
    while (done < data.size()) {
        const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        const int err = n < 0 ? errno : 0;
        if (err == EINTR) continue;
        if (n < 0 && err != EAGAIN && err != EWOULDBLOCK) {
            failErrno(err, "write", isVanished(err) ? SerialError::Io : errorFromErrno(err));
            return -1;
        }
        // The output queue is full: wait for room until the time-out has passed.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            fail(SerialError::Io, "write time-out: " + std::to_string(done) + " of " +
                                      std::to_string(data.size()) + " bytes taken in " +
                                      std::to_string(timeout.count()) + " ms");
            return partly();
        }
        pollfd pfd{fd_, POLLOUT, 0};
        const int r =
            ::poll(&pfd, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60000)));
        if (r < 0 && errno != EINTR) {
            failErrno(errno, "poll");
            return partly();
        }
        if (r > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            fail(SerialError::Io, "hung up");
            return partly();
        }
    }
    return static_cast<int>(done);
}

int TermiosPort::read(std::span<std::uint8_t> buffer)
{
    if (!isOpen()) {
        failNotOpen();
        return -1;
    }
    if (buffer.empty()) return 0;
    if (!makeRaw()) return -1;
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n > 0) return static_cast<int>(n);
    if (n == 0) {
        if (!isHungUp(fd_)) return 0;
        fail(SerialError::Io, "hung up");
        return -1;
    }
    const int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) return 0;
    failErrno(err, "read", isVanished(err) ? SerialError::Io : errorFromErrno(err));
    return -1;
}

ByteTransport::Wait TermiosPort::waitReadable(std::chrono::microseconds timeout)
{
    using namespace std::chrono;
    if (!isOpen()) {
        failNotOpen();
        return Wait::Failed;
    }
    // A terminal in its usual mode is readable only once a whole line has come.
    if (!makeRaw()) return Wait::Failed;
    const auto deadline = steady_clock::now() + std::max(timeout, microseconds(0));
    while (true) {
        const auto left = ceil<microseconds>(deadline - steady_clock::now());
        pollfd pfd{fd_, POLLIN, 0};
        const int r = pollFor(&pfd, 1, std::max<std::int64_t>(left.count(), 0));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            failErrno(errno, "poll");
            return Wait::Failed;
        }
        if (r == 0) return Wait::TimedOut;
        if ((pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0) return Wait::Readable;
        // A hung-up terminal polls readable for ever and reads nothing; bytes still queued
        // are read first.
        int queued = 0;
        if (::ioctl(fd_, FIONREAD, &queued) == 0 && queued > 0) return Wait::Readable;
        fail(SerialError::Io, "hung up");
        return Wait::Failed;
    }
}

}  // namespace ktm
