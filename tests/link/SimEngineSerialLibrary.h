#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>

#include "link/SerialLibrary.h"
#include "platform/fake/VirtualScheduler.h"
#include "platform/fake/VirtualTimer.h"
#include "sim/LineSettings.h"
#include "sim/SimEngine.h"

namespace ktm {

// The serial library with the simulator's pure core on the far end of port 1, all on one
// virtual clock: what the link writes goes into SimEngine::receive, the engine is polled
// whenever it has something due (as the simulator's own loop does), and what it puts on the
// line waits for the link's sio_read. The line runs at the speed and stop bits of the last
// sio_ioctl. sio_wait moves the scheduler on until the engine's bytes are there or the
// time-out (in whole ms, rounded up) has passed; it is not for use inside a tick.
class SimEngineSerialLibrary : public SerialLibrary {
public:
    static constexpr int kPort = 1;

    // The engine is made by the caller with lineProbe() as its probe; both the scheduler
    // and the engine must outlive the library.
    explicit SimEngineSerialLibrary(VirtualScheduler& scheduler);
    ~SimEngineSerialLibrary() override;
    void attach(SimEngine& engine) { engine_ = &engine; }
    SimEngine::LineProbe lineProbe() const
    {
        return [this] { return line_; };
    }

    int sio_open(int port) override;
    int sio_close(int port) override;
    int sio_ioctl(int port, int baud, int mode) override;
    int sio_flowctrl(int port, int mode) override;
    int sio_DTR(int port, int mode) override;
    int sio_RTS(int port, int mode) override;
    long sio_getbaud(int port) override;
    int sio_GetWriteTimeouts(int port, std::uint32_t& timeoutMs) override;
    int sio_SetWriteTimeouts(int port, std::uint32_t timeoutMs) override;
    int sio_write(int port, ByteView data) override;
    int sio_read(int port, std::span<std::uint8_t> buffer) override;
    int sio_wait(int port, std::int64_t timeoutUs) override;
    TransportError lastErrorDetail(int port) const override;

    // Bytes the engine has put on the line that the link has not read yet.
    std::size_t unread() const { return rx_.size(); }
    std::uint64_t bytesWritten() const { return written_; }
    std::uint64_t bytesRead() const { return read_; }

private:
    bool check(int port);
    void fail(int port, SerialError why);
    void runLine();
    void armLine();

    VirtualScheduler& scheduler_;
    std::unique_ptr<VirtualTimer> lineTimer_;
    SimEngine* engine_ = nullptr;
    LineSettings line_{9600, 1};
    bool open_ = false;
    std::uint32_t writeTimeoutMs_ = 1000;
    std::deque<std::uint8_t> rx_;
    std::map<int, TransportError> errors_;
    std::uint64_t written_ = 0;
    std::uint64_t read_ = 0;
};

}  // namespace ktm
