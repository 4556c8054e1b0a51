/*
 * Lets a link talk to a simulated module in the same process, on virtual time and without a
 * device. Bytes written go straight to the engine, and a timer on the scheduler fires when the
 * engine's next event is due and moves what it transmits into the receive buffer. Reads drain that
 * buffer, while a wait advances the scheduler until the buffer holds something or the limit is
 * reached. The port must be opened before other calls succeed; a refused call records its reason
 * for that port. Without an engine, writes are accepted and no reply is produced.
 */
#include "SimEngineSerialLibrary.h"

#include <algorithm>

namespace ktm {

SimEngineSerialLibrary::SimEngineSerialLibrary(VirtualScheduler& scheduler)
    : scheduler_(scheduler), lineTimer_(scheduler.createTimer())
{
    lineTimer_->connect([this] { runLine(); });
}

SimEngineSerialLibrary::~SimEngineSerialLibrary() = default;

void SimEngineSerialLibrary::fail(int port, SerialError why)
{
    errors_[port] = TransportError{why, 0, "simulated port " + std::to_string(port)};
}

// Guards the calls that need an open port. A wrong number and a closed port are recorded as the
// same error.
bool SimEngineSerialLibrary::check(int port)
{
    if (port == kPort && open_) return true;
    fail(port, SerialError::NoSuchPort);
    return false;
}

// What the engine has due goes on the line; then wait for its next event.
void SimEngineSerialLibrary::runLine()
{
    if (engine_ == nullptr) return;
    for (const SimEngine::Transmission& t : engine_->poll()) {
        rx_.insert(rx_.end(), t.bytes.begin(), t.bytes.end());
    }
    armLine();
}

void SimEngineSerialLibrary::armLine()
{
    const std::optional<int> next = engine_ != nullptr ? engine_->msUntilNextEvent() : std::nullopt;
    if (!next) {
        lineTimer_->setEnabled(false);
        return;
    }
    lineTimer_->setEnabled(false);
    // An event that is due now is put off to 1 ms, so its bytes arrive through the timer and not
    // inside the write that caused them.
    lineTimer_->setInterval(std::max(1, *next));
    lineTimer_->setEnabled(true);
}

int SimEngineSerialLibrary::sio_open(int port)
{
    if (port != kPort) {
        fail(port, SerialError::NoSuchPort);
        return -1;
    }
    if (open_) {
        fail(port, SerialError::Busy);
        return -1;
    }
    open_ = true;
    return 0;
}

int SimEngineSerialLibrary::sio_close(int port)
{
    if (!check(port)) return -1;
    open_ = false;
    return 0;
}

int SimEngineSerialLibrary::sio_ioctl(int port, int baud, int mode)
{
    if (!check(port)) return -1;
    // The baud argument is a code, not a rate. An unknown code is refused before the line settings
    // are touched.
    const auto rate = sio::baudRateOfCode(baud);
    if (!rate) {
        fail(port, SerialError::Unsupported);
        return -1;
    }
    line_.baud = static_cast<std::uint32_t>(*rate);
    line_.stopBits = (mode & sio::kStopBits2) != 0 ? 2 : 1;
    return 0;
}

int SimEngineSerialLibrary::sio_flowctrl(int port, int)
{
    return check(port) ? 0 : -1;
}

int SimEngineSerialLibrary::sio_DTR(int port, int)
{
    return check(port) ? 0 : -1;
}

int SimEngineSerialLibrary::sio_RTS(int port, int)
{
    return check(port) ? 0 : -1;
}

long SimEngineSerialLibrary::sio_getbaud(int port)
{
    return check(port) ? static_cast<long>(line_.baud) : -1;
}

int SimEngineSerialLibrary::sio_GetWriteTimeouts(int port, std::uint32_t& timeoutMs)
{
    if (!check(port)) return -1;
    timeoutMs = writeTimeoutMs_;
    return 0;
}

int SimEngineSerialLibrary::sio_SetWriteTimeouts(int port, std::uint32_t timeoutMs)
{
    if (!check(port)) return -1;
    writeTimeoutMs_ = timeoutMs;
    return 0;
}

int SimEngineSerialLibrary::sio_write(int port, ByteView data)
{
    if (!check(port)) return -1;
    if (engine_ != nullptr) engine_->receive(data);
    written_ += data.size();
    // The new request may have changed when the engine is next due, so the timer is set again
    // after the engine has the bytes.
    armLine();
    return static_cast<int>(data.size());
}

int SimEngineSerialLibrary::sio_read(int port, std::span<std::uint8_t> buffer)
{
    if (!check(port)) return 0;
    // Takes what fits and leaves the rest in order: with seven bytes waiting and room for four,
    // three remain for the next read.
    const std::size_t n = std::min(buffer.size(), rx_.size());
    std::copy_n(rx_.begin(), n, buffer.begin());
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(n));
    read_ += n;
    return static_cast<int>(n);
}

int SimEngineSerialLibrary::sio_wait(int port, std::int64_t timeoutUs)
{
    if (!check(port)) return -1;
    // Microseconds are rounded up to the scheduler's milliseconds, so 1 us waits 1 ms and 1,500 us
    // waits 2 ms; a negative limit becomes zero. Bytes already received end the wait without
    // moving time.
    const std::int64_t limitMs = (std::max<std::int64_t>(timeoutUs, 0) + 999) / 1000;
    if (!rx_.empty()) return 1;
    return scheduler_.advanceUntil([this] { return !rx_.empty(); }, limitMs) ? 1 : 0;
}

TransportError SimEngineSerialLibrary::lastErrorDetail(int port) const
{
    const auto it = errors_.find(port);
    // A port without a recorded failure gives a default error.
    return it == errors_.end() ? TransportError{} : it->second;
}

}  // namespace ktm
