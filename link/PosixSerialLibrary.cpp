#include "link/PosixSerialLibrary.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "link/PosixTtyCheck.h"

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

SerialError PosixSerialLibrary::errorFromErrno(int err)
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

PosixSerialLibrary::PosixSerialLibrary(PortMap map) : map_(std::move(map)) {}

PosixSerialLibrary::~PosixSerialLibrary()
{
    while (!open_.empty()) sio_close(open_.begin()->first);
}

PosixSerialLibrary::OpenPort* PosixSerialLibrary::find(int port)
{
    const auto it = open_.find(port);
    return it == open_.end() ? nullptr : &it->second;
}

int PosixSerialLibrary::fail(int port, SerialError why)
{
    errors_[port] = why;
    return -1;
}

int PosixSerialLibrary::failErrno(int port, int err)
{
    return fail(port, errorFromErrno(err));
}

TransportError PosixSerialLibrary::lastErrorDetail(int port) const
{
    const auto it = errors_.find(port);
    return it == errors_.end() ? TransportError{} : TransportError{it->second, 0, {}};
}

int PosixSerialLibrary::sio_open(int port)
{
    if (find(port) != nullptr) return fail(port, SerialError::Busy);
    const auto path = map_.devicePath(port);
    if (!path) return fail(port, SerialError::NoSuchPort);

    // Looked at before opening: opening a plain file, a pipe or a device other than a
    // terminal is refused without touching it.
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0) return failErrno(port, errno);
    if (!PosixTtyCheck::isTty(*path, st)) return fail(port, SerialError::NotATerminal);

    const int fd = ::open(path->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return failErrno(port, errno);
    const auto refuse = [&](SerialError why) {
        ::close(fd);
        return fail(port, why);
    };
    // Checked again on the open file, in case the path changed meanwhile.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISCHR(opened.st_mode) || opened.st_rdev != st.st_rdev ||
        ::isatty(fd) != 1) {
        return refuse(SerialError::NotATerminal);
    }
    // TIOCEXCL keeps other programs out, but not root; the lock keeps out everyone who locks.
    // A port another program made exclusive is in use even when root may open it; its flag
    // is left as it is.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return refuse(errorFromErrno(errno));
    int exclusive = 0;
    if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) {
        return refuse(SerialError::Busy);
    }
    // Opening changes nothing: the settings found are put back at close once a configuring
    // call has changed them.
    termios found{};
    if (::tcgetattr(fd, &found) != 0) return refuse(errorFromErrno(errno));
    if (::ioctl(fd, TIOCEXCL) != 0) return refuse(errorFromErrno(errno));
    open_[port] = OpenPort{fd, kInitialWriteTimeoutMs, found, false};
    return 0;
}

int PosixSerialLibrary::sio_close(int port)
{
    OpenPort* p = find(port);
    if (p == nullptr) return fail(port, SerialError::NoSuchPort);
    // TCSANOW: waiting for the output to drain could last for ever on a line held by flow
    // control. On a vanished device both calls fail, and the close still goes through.
    if (p->changed) ::tcsetattr(p->fd, TCSANOW, &p->found);
    ::ioctl(p->fd, TIOCNXCL);  // set by sio_open, which refuses a port already exclusive
    ::close(p->fd);            // also drops the lock
    open_.erase(port);
    return 0;
}

int PosixSerialLibrary::makeRaw(int port, OpenPort& p)
{
    if (p.changed) return 0;
    termios tio = p.found;
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    // Marked first: a tcsetattr that fails may still have taken part of the settings.
    p.changed = true;
    if (::tcsetattr(p.fd, TCSANOW, &tio) != 0) return failErrno(port, errno);
    return 0;
}

int PosixSerialLibrary::sio_ioctl(int port, int baud, int mode)
{
    OpenPort* p = find(port);
    if (p == nullptr) return fail(port, SerialError::NoSuchPort);
    const auto speed = speedOfCode(baud);
    const auto parity = parityFlags(mode & sio::kParityMask);
    if (!speed || !parity || (mode & ~sio::kLineModeMask) != 0) {
        return fail(port, SerialError::Unsupported);
    }
    const tcflag_t framing = *parity | kDataBits[mode & sio::kDataBitsMask] |
                             ((mode & sio::kStopBits2) != 0 ? CSTOPB : 0);
    if (makeRaw(port, *p) != 0) return -1;

    termios tio{};
    if (::tcgetattr(p->fd, &tio) != 0) return failErrno(port, errno);
    tio.c_cflag = (tio.c_cflag & ~kFramingMask) | framing;
    if (::cfsetispeed(&tio, *speed) != 0 || ::cfsetospeed(&tio, *speed) != 0) {
        return fail(port, SerialError::Unsupported);
    }
    if (::tcsetattr(p->fd, TCSANOW, &tio) != 0) return failErrno(port, errno);

    // tcsetattr succeeds when any part was taken, and a driver quietly drops a speed or a
    // mark/space parity it cannot do. Data bits and parity enable are not compared: a
    // pseudo-terminal always reports CS8 without PARENB.
    termios now{};
    if (::tcgetattr(p->fd, &now) != 0) return failErrno(port, errno);
    constexpr tcflag_t kKept = PARODD | CMSPAR | CSTOPB;
    if (::cfgetospeed(&now) != *speed || (now.c_cflag & kKept) != (framing & kKept)) {
        return fail(port, SerialError::Unsupported);
    }
    return 0;
}

int PosixSerialLibrary::sio_flowctrl(int port, int mode)
{
    OpenPort* p = find(port);
    if (p == nullptr) return fail(port, SerialError::NoSuchPort);
    if ((mode & ~(sio::kFlowHardware | sio::kFlowSoftware)) != 0) {
        return fail(port, SerialError::Unsupported);
    }
    if (makeRaw(port, *p) != 0) return -1;
    termios tio{};
    if (::tcgetattr(p->fd, &tio) != 0) return failErrno(port, errno);
    // termios has one switch for CTS and RTS together.
    tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    if ((mode & sio::kFlowHardware) != 0) tio.c_cflag |= CRTSCTS;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    if ((mode & sio::kFlowTxXon) != 0) tio.c_iflag |= IXON;
    if ((mode & sio::kFlowRxXon) != 0) tio.c_iflag |= IXOFF;
    if (::tcsetattr(p->fd, TCSANOW, &tio) != 0) return failErrno(port, errno);
    return 0;
}

int PosixSerialLibrary::setModemLine(int port, int line, int mode)
{
    OpenPort* p = find(port);
    if (p == nullptr) return fail(port, SerialError::NoSuchPort);
    int bits = line;
    if (::ioctl(p->fd, mode != 0 ? TIOCMBIS : TIOCMBIC, &bits) == 0) return 0;
    // A device without modem lines (a pseudo-terminal) has nothing to set.
    if (errno == ENOTTY || errno == EINVAL) return 0;
    return failErrno(port, errno);
}

int PosixSerialLibrary::sio_DTR(int port, int mode)
{
    return setModemLine(port, TIOCM_DTR, mode);
}

int PosixSerialLibrary::sio_RTS(int port, int mode)
{
    return setModemLine(port, TIOCM_RTS, mode);
}

long PosixSerialLibrary::sio_getbaud(int port)
{
    OpenPort* p = find(port);
    if (p == nullptr) return fail(port, SerialError::NoSuchPort);
    termios tio{};
    if (::tcgetattr(p->fd, &tio) != 0) return failErrno(port, errno);
    const speed_t speed = ::cfgetospeed(&tio);
    for (std::size_t code = 0; code < std::size(kSpeeds); ++code) {
        if (kSpeeds[code] == speed) return sio::kBaudRates[code];
    }
    return fail(port, SerialError::Unsupported);
}

int PosixSerialLibrary::sio_GetWriteTimeouts(int port, std::uint32_t& timeoutMs)
{
    OpenPort* p = find(port);
    if (p == nullptr) return fail(port, SerialError::NoSuchPort);
    timeoutMs = p->writeTimeoutMs;
    return 0;
}

int PosixSerialLibrary::sio_SetWriteTimeouts(int port, std::uint32_t timeoutMs)
{
    OpenPort* p = find(port);
    if (p == nullptr) return fail(port, SerialError::NoSuchPort);
    p->writeTimeoutMs = timeoutMs;
    return 0;
}

int PosixSerialLibrary::sio_write(int port, ByteView data)
{
    using Clock = std::chrono::steady_clock;
    OpenPort* p = find(port);
    if (p == nullptr) return fail(port, SerialError::NoSuchPort);
    if (makeRaw(port, *p) != 0) return -1;

    const auto deadline = Clock::now() + std::chrono::milliseconds(p->writeTimeoutMs);
    std::size_t done = 0;
    const auto stop = [&](SerialError why) {
        fail(port, why);
        return done > 0 ? static_cast<int>(done) : -1;
    };
    while (done < data.size()) {
        const ssize_t n = ::write(p->fd, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            fail(port, isVanished(errno) ? SerialError::Io : errorFromErrno(errno));
            return -1;
        }
        // The output queue is full: wait for room until the time-out has passed.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return stop(SerialError::Io);
        pollfd pfd{p->fd, POLLOUT, 0};
        const int r =
            ::poll(&pfd, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60000)));
        if (r < 0 && errno != EINTR) return stop(errorFromErrno(errno));
        if (r > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
            return stop(SerialError::Io);
    }
    return static_cast<int>(done);
}

int PosixSerialLibrary::sio_read(int port, std::span<std::uint8_t> buffer)
{
    OpenPort* p = find(port);
    if (p == nullptr) return fail(port, SerialError::NoSuchPort);
    if (buffer.empty()) return 0;
    if (makeRaw(port, *p) != 0) return 0;
    const ssize_t n = ::read(p->fd, buffer.data(), buffer.size());
    if (n > 0) return static_cast<int>(n);
    if (n == 0) {
        if (isHungUp(p->fd)) fail(port, SerialError::Io);
        return 0;
    }
    const int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) return 0;
    if (isVanished(err)) {
        fail(port, SerialError::Io);
        return 0;
    }
    return failErrno(port, err);
}

int PosixSerialLibrary::sio_wait(int port, std::int64_t timeoutUs)
{
    using namespace std::chrono;
    OpenPort* p = find(port);
    if (p == nullptr) return fail(port, SerialError::NoSuchPort);
    // A terminal in its usual mode is readable only once a whole line has come.
    if (makeRaw(port, *p) != 0) return -1;
    const auto deadline = steady_clock::now() + microseconds(std::max<std::int64_t>(timeoutUs, 0));
    while (true) {
        const auto left = std::max(nanoseconds(0), deadline - steady_clock::now());
        const auto secs = duration_cast<seconds>(left);
        const timespec ts{static_cast<time_t>(secs.count()),
                          static_cast<long>((left - secs).count())};
        pollfd pfd{p->fd, POLLIN, 0};
        const int r = ::ppoll(&pfd, 1, &ts, nullptr);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return failErrno(port, errno);
        if (r == 0) return 0;
        if ((pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0) return 1;
        // A hung-up terminal polls readable for ever and reads nothing; bytes still queued
        // are read first.
        int queued = 0;
        if (::ioctl(p->fd, FIONREAD, &queued) == 0 && queued > 0) return 1;
        return fail(port, SerialError::Io);
    }
}

}  // namespace ktm
