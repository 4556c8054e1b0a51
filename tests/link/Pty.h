#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <stdexcept>
#include <string>

#include "protocol/FrameCodec.h"

namespace ktm {

// A pseudo-terminal for tests: the master stands for the far end of the line. The test keeps
// its own descriptor on the slave, taken before the library opens it, to look at the slave's
// settings and to wait until input has reached it.
class Pty {
public:
    Pty()
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        std::array<char, 128> name{};
        if (::ptsname_r(master_, name.data(), name.size()) != 0) {
            throw std::runtime_error("no slave name");
        }
        slavePath_ = name.data();
        slave_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (slave_ < 0) throw std::runtime_error("slave does not open");
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~Pty()
    {
        closeMaster();
        if (slave_ >= 0) ::close(slave_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& slavePath() const { return slavePath_; }
    int slave() const { return slave_; }
    int master() const { return master_; }

    void closeMaster()
    {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

    termios slaveSettings() const
    {
        termios t{};
        ::tcgetattr(slave_, &t);
        return t;
    }

    void writeMaster(ByteView bytes) const
    {
        if (::write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            throw std::runtime_error("master write");
        }
    }

    // What the slave side wrote, until `count` bytes came or nothing more came for the limit.
    Bytes readMaster(std::size_t count, int limitMs = 2000) const
    {
        Bytes out;
        std::array<std::uint8_t, 4096> buf{};
        while (out.size() < count) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, limitMs) <= 0) break;
            const ssize_t n = ::read(master_, buf.data(), buf.size());
            if (n <= 0) break;
            out.insert(out.end(), buf.begin(), buf.begin() + n);
        }
        return out;
    }

    // Waits until input from the master has reached the slave's queue.
    bool waitSlaveReadable(int limitMs = 2000) const
    {
        pollfd p{slave_, POLLIN, 0};
        return ::poll(&p, 1, limitMs) == 1 && (p.revents & POLLIN) != 0;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

}  // namespace ktm
