/*
 * Creates a pseudo-terminal pair and keeps both ends open, so that the device looks like a serial
 * line to a client. open() builds the object step by step and hands it out only when the pair is
 * usable. The other methods mostly query the slave descriptor, which shares its terminal state
 * with the client's. The destructor closes the descriptors and removes the link.
 */
#include "sim/PseudoTerminal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sim/LineRate.h"

namespace ktm {

namespace {

// Call it straight after the failing call, before another one can overwrite errno.
std::string failure(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

std::unique_ptr<PseudoTerminal> PseudoTerminal::open(const LineSettings& start, std::string& error)
{
    // An early return below runs the destructor, which skips descriptors still at -1.
    std::unique_ptr<PseudoTerminal> pty(new PseudoTerminal);
    pty->master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (pty->master_ < 0) {
        error = failure("posix_openpt");
        return nullptr;
    }
    if (grantpt(pty->master_) != 0 || unlockpt(pty->master_) != 0) {
        error = failure("grantpt/unlockpt");
        return nullptr;
    }
    const char* name = ptsname(pty->master_);
    if (name == nullptr) {
        error = failure("ptsname");
        return nullptr;
    }
    // Copied because ptsname() returns a buffer that its next call may overwrite.
    pty->path_ = name;
    const int flags = fcntl(pty->master_, F_GETFL);
    if (flags < 0 || fcntl(pty->master_, F_SETFL, flags | O_NONBLOCK) != 0 ||
        fcntl(pty->master_, F_SETFD, FD_CLOEXEC) != 0) {
        error = failure("fcntl");
        return nullptr;
    }
    pty->slave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (pty->slave_ < 0) {
        error = failure(name);
        return nullptr;
    }
    termios t{};
    if (tcgetattr(pty->slave_, &t) != 0) {
        error = failure("tcgetattr");
        return nullptr;
    }
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    if (start.stopBits == 2) {
        t.c_cflag |= CSTOPB;
    } else {
        t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
    }
    // The speed goes last: writeLineRate() reads the settings back and changes only the speed, so
    // raw mode and stop bits survive.
    if (tcsetattr(pty->slave_, TCSANOW, &t) != 0 || !writeLineRate(pty->slave_, start.baud)) {
        error = failure("tcsetattr");
        return nullptr;
    }
    // Without it the caller falls back to looking now and then.
    pty->closeEvents_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (pty->closeEvents_ >= 0 &&
        inotify_add_watch(pty->closeEvents_, name, IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        ::close(pty->closeEvents_);
        pty->closeEvents_ = -1;
    }
    return pty;
}

PseudoTerminal::~PseudoTerminal()
{
    if (!link_.empty()) {
        char target[4096];
        // readlink() adds no terminating zero, so the text is built from the returned length.
        const ssize_t n = readlink(link_.c_str(), target, sizeof target - 1);
        if (n >= 0 && std::string(target, static_cast<std::size_t>(n)) == path_) {
            unlink(link_.c_str());
        }
    }
    if (closeEvents_ >= 0) ::close(closeEvents_);
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
}

LineSettings PseudoTerminal::lineSettings() const
{
    // No module listens at 0 baud, so requests on an unreadable line are ignored.
    LineSettings line{0, 1};
    termios t{};
    if (tcgetattr(slave_, &t) != 0) return line;
    line.stopBits = (t.c_cflag & CSTOPB) != 0 ? 2 : 1;
    line.baud = readLineRate(slave_).value_or(0);
    return line;
}

int PseudoTerminal::unreadByClient() const
{
    int n = 0;
    // What we write to the master waits in the slave's input queue until the client reads it.
    if (ioctl(slave_, TIOCINQ, &n) != 0) return 0;
    return n;
}

void PseudoTerminal::drainCloseEvents()
{
    if (closeEvents_ < 0) return;
    alignas(inotify_event) char buffer[4096];
    // The descriptor does not block, so the loop ends when no events are left. Their content is
    // not needed.
    while (read(closeEvents_, buffer, sizeof buffer) > 0) {
    }
}

PseudoTerminal::Exclusive PseudoTerminal::releaseStaleExclusive()
{
    int exclusive = 0;
    if (ioctl(slave_, TIOCGEXCL, &exclusive) != 0 || exclusive == 0) return Exclusive::Free;
    // LOCK_NB keeps this from waiting for a live client. The flag is cleared while we hold the
    // lock, so a client that locks first cannot set it in between.
    if (flock(slave_, LOCK_EX | LOCK_NB) != 0) return Exclusive::Held;
    // Dropped at once, so that the next client's lock is refused for no longer than this.
    ioctl(slave_, TIOCNXCL);
    flock(slave_, LOCK_UN);
    return Exclusive::Released;
}

bool PseudoTerminal::createLink(const std::string& linkPath, std::string& error)
{
    struct stat st {};
    // lstat() looks at the link itself, so a link whose target is gone is still found and
    // replaced.
    if (lstat(linkPath.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            error = linkPath + " exists and is not a symbolic link; not replaced";
            return false;
        }
        if (unlink(linkPath.c_str()) != 0) {
            error = failure(linkPath.c_str());
            return false;
        }
    } else if (errno != ENOENT) {
        error = failure(linkPath.c_str());
        return false;
    }
    if (symlink(path_.c_str(), linkPath.c_str()) != 0) {
        error = failure(linkPath.c_str());
        return false;
    }
    // Set only after success, because the destructor checks and may remove whatever path is stored
    // here.
    link_ = linkPath;
    return true;
}

}  // namespace ktm
