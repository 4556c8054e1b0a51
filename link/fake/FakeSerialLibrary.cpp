/*
 * Simulates a set of serial ports in memory, with scripted answers and a clock of its own. Each
 * sio_ call first goes through begin, which records it, applies any scripted failure and checks
 * that the port is open; only then does it touch the port's state, its input queue or the clock.
 * Failures pass through fail, which keeps one reason per port for lastErrorDetail. Input is queued
 * with an arrival time on the virtual clock, so a read finds nothing until sio_wait or passTime
 * has moved that clock far enough.
 */
#include "link/fake/FakeSerialLibrary.h"

#include <algorithm>
#include <ostream>

namespace ktm {

void FakeSerialLibrary::setPorts(std::set<int> ports)
{
    // Only the list of ports and the refusals change: a port left out here keeps its state and
    // queued input, and if it was open its calls go on working.
    ports_ = std::move(ports);
    refused_.clear();
}

void FakeSerialLibrary::refusePort(int port, SerialError why)
{
    // The port must exist as well, since sio_open looks for absence first and would answer
    // NoSuchPort instead of this reason.
    ports_.insert(port);
    refused_[port] = why;
}

void FakeSerialLibrary::failCall(Fn fn, SerialError why, int times)
{
    failures_[fn] = Failure{why, times};
}

void FakeSerialLibrary::clearFailures()
{
    failures_.clear();
}

void FakeSerialLibrary::queueRead(int port, Bytes chunk)
{
    queueReadAfter(port, 0, std::move(chunk));
}

void FakeSerialLibrary::queueReadAfter(int port, std::int64_t delayUs, Bytes chunk)
{
    auto& queue = input_[port];
    std::int64_t at = nowUs_ + std::max<std::int64_t>(delayUs, 0);
    // Arrival times never decrease along the queue, so readers need to look at the front chunk
    // only. With the clock at 0 and a chunk due at 5000, a new one with a delay of 2500 is also
    // due at 5000.
    if (!queue.empty()) at = std::max(at, queue.back().atUs);
    queue.push_back(Chunk{at, std::move(chunk)});
}

void FakeSerialLibrary::passTime(std::int64_t us)
{
    if (us <= 0) return;
    // The clock moves before the callback runs, so a callback that reads nowUs or queues input
    // works from the new time.
    nowUs_ += us;
    if (onTimePasses) onTimePasses(us);
}

std::optional<std::int64_t> FakeSerialLibrary::nextArrival(int port) const
{
    const auto it = input_.find(port);
    if (it == input_.end() || it->second.empty()) return std::nullopt;
    return it->second.front().atUs;
}

std::vector<FakeSerialLibrary::Call> FakeSerialLibrary::callsWithoutReads() const
{
    std::vector<Call> out;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(out),
                 [](const Call& c) { return c.fn != Fn::Read && c.fn != Fn::Wait; });
    return out;
}

std::vector<FakeSerialLibrary::Call> FakeSerialLibrary::callsOf(Fn fn) const
{
    std::vector<Call> out;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(out),
                 [fn](const Call& c) { return c.fn == fn; });
    return out;
}

const FakeSerialLibrary::PortState& FakeSerialLibrary::state(int port) const
{
    // One shared closed state answers for ports never opened, so that asking about a port adds no
    // entry and the returned reference stays valid.
    static const PortState kClosed;
    const auto it = states_.find(port);
    return it == states_.end() ? kClosed : it->second;
}

std::size_t FakeSerialLibrary::queuedChunks(int port) const
{
    const auto it = input_.find(port);
    return it == input_.end() ? 0 : it->second.size();
}

int FakeSerialLibrary::fail(int port, Fn fn, SerialError why)
{
    // A later failure on the port overwrites this; a successful call does not clear it.
    errors_[port] = TransportError{
        why, 0,
        std::string(toString(fn)) + " on port " + std::to_string(port) + ": " + toString(why)};
    return -1;
}

bool FakeSerialLibrary::begin(Call call, bool needsOpen)
{
    const int port = call.port;
    const Fn fn = call.fn;
    // Recorded ahead of every check, so calls that fail appear in the list too.
    calls.push_back(std::move(call));
    const auto it = failures_.find(calls.back().fn);
    if (it != failures_.end() && it->second.remaining != 0) {
        // A count of 2 fails two calls and then rests at 0, which lets calls through; a negative
        // count is never decremented and so never runs out.
        if (it->second.remaining > 0) --it->second.remaining;
        fail(port, fn, it->second.why);
        return false;
    }
    if (needsOpen && !state(port).open) {
        fail(port, fn, SerialError::NoSuchPort);
        return false;
    }
    return true;
}

int FakeSerialLibrary::sio_open(int port)
{
    if (!begin({Fn::Open, port}, false)) return -1;
    if (!ports_.contains(port)) return fail(port, Fn::Open, SerialError::NoSuchPort);
    if (const auto it = refused_.find(port); it != refused_.end()) {
        return fail(port, Fn::Open, it->second);
    }
    if (state(port).open) return fail(port, Fn::Open, SerialError::Busy);
    // The whole record is replaced, so line settings from an earlier opening are gone, whereas
    // sio_close clears just the open flag and leaves them readable.
    states_[port] = PortState{.open = true, .writeTimeoutMs = kInitialWriteTimeoutMs};
    return 0;
}

int FakeSerialLibrary::sio_close(int port)
{
    if (!begin({Fn::Close, port})) return -1;
    states_[port].open = false;
    return 0;
}

int FakeSerialLibrary::sio_ioctl(int port, int baud, int mode)
{
    if (!begin({Fn::Ioctl, port, baud, mode})) return -1;
    const int parity = mode & sio::kParityMask;
    // Parity is compared as a whole field, because a value can lie within the mask and still match
    // none of the codes. A refused call leaves the earlier settings in place.
    const bool parityKnown = parity == sio::kParityNone || parity == sio::kParityOdd ||
                             parity == sio::kParityEven || parity == sio::kParityMark ||
                             parity == sio::kParitySpace;
    if (!sio::baudRateOfCode(baud) || (mode & ~sio::kLineModeMask) != 0 || !parityKnown) {
        return fail(port, Fn::Ioctl, SerialError::Unsupported);
    }
    states_[port].baudCode = baud;
    states_[port].lineMode = mode;
    return 0;
}

int FakeSerialLibrary::sio_flowctrl(int port, int mode)
{
    if (!begin({Fn::FlowCtrl, port, mode})) return -1;
    if ((mode & ~(sio::kFlowHardware | sio::kFlowSoftware)) != 0) {
        return fail(port, Fn::FlowCtrl, SerialError::Unsupported);
    }
    states_[port].flowMode = mode;
    return 0;
}

int FakeSerialLibrary::sio_DTR(int port, int mode)
{
    if (!begin({Fn::Dtr, port, mode})) return -1;
    states_[port].dtr = mode;
    return 0;
}

int FakeSerialLibrary::sio_RTS(int port, int mode)
{
    if (!begin({Fn::Rts, port, mode})) return -1;
    states_[port].rts = mode;
    return 0;
}

long FakeSerialLibrary::sio_getbaud(int port)
{
    if (!begin({Fn::GetBaud, port})) return -1;
    if (baudAnswer) return *baudAnswer;
    return sio::baudRateOfCode(state(port).baudCode).value_or(9600);
}

int FakeSerialLibrary::sio_GetWriteTimeouts(int port, std::uint32_t& timeoutMs)
{
    if (!begin({Fn::GetWriteTimeouts, port})) return -1;
    timeoutMs = state(port).writeTimeoutMs;
    return 0;
}

int FakeSerialLibrary::sio_SetWriteTimeouts(int port, std::uint32_t timeoutMs)
{
    if (!begin({Fn::SetWriteTimeouts, port, static_cast<long>(timeoutMs)})) return -1;
    states_[port].writeTimeoutMs = timeoutMs;
    return 0;
}

int FakeSerialLibrary::sio_write(int port, ByteView data)
{
    if (!begin({Fn::Write, port, 0, 0, Bytes(data.begin(), data.end())})) return -1;
    const int result = writeResult.value_or(static_cast<int>(data.size()));
    // A short count records Io but is still returned as it is, not as -1, so the caller has to
    // compare it with the frame's length.
    if (result < 0 || static_cast<std::size_t>(result) < data.size())
        fail(port, Fn::Write, SerialError::Io);
    // Input that the callback queues without delay is stamped with the current time, so the next
    // sio_read can return it without a wait.
    if (onWrite) onWrite(port, data);
    return result;
}

int FakeSerialLibrary::sio_read(int port, std::span<std::uint8_t> buffer)
{
    if (!begin({Fn::Read, port, static_cast<long>(buffer.size())})) return -1;
    auto& queue = input_[port];
    if (queue.empty() || queue.front().atUs > nowUs_) return 0;
    Bytes& chunk = queue.front().bytes;
    // One read never joins two chunks. A 10-byte chunk read into a 4-byte buffer comes out as 4, 4
    // and 2 bytes; the rest keeps its arrival time and is readable at once.
    const std::size_t n = std::min(chunk.size(), buffer.size());
    std::copy_n(chunk.begin(), n, buffer.begin());
    chunk.erase(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    if (chunk.empty()) queue.pop_front();
    return static_cast<int>(n);
}

int FakeSerialLibrary::sio_wait(int port, std::int64_t timeoutUs)
{
    if (!begin({Fn::Wait, port, static_cast<long>(timeoutUs)})) return -1;
    const std::int64_t limit = std::max<std::int64_t>(timeoutUs, 0);
    const auto next = nextArrival(port);
    // With the clock at 1000 and a chunk due at 3500, a time-out of 2500 answers 1 at 3500, while
    // 2000 answers 0 at 3000. For a chunk already due the difference is zero or negative, and
    // passTime then leaves the clock alone.
    if (next && *next - nowUs_ <= limit) {
        passTime(*next - nowUs_);
        return 1;
    }
    passTime(limit);
    return 0;
}

TransportError FakeSerialLibrary::lastErrorDetail(int port) const
{
    const auto it = errors_.find(port);
    return it == errors_.end() ? TransportError{} : it->second;
}

const char* toString(FakeSerialLibrary::Fn fn)
{
    using Fn = FakeSerialLibrary::Fn;
    switch (fn) {
        case Fn::Open:
            return "sio_open";
        case Fn::Close:
            return "sio_close";
        case Fn::Ioctl:
            return "sio_ioctl";
        case Fn::FlowCtrl:
            return "sio_flowctrl";
        case Fn::Dtr:
            return "sio_DTR";
        case Fn::Rts:
            return "sio_RTS";
        case Fn::GetBaud:
            return "sio_getbaud";
        case Fn::GetWriteTimeouts:
            return "sio_GetWriteTimeouts";
        case Fn::SetWriteTimeouts:
            return "sio_SetWriteTimeouts";
        case Fn::Write:
            return "sio_write";
        case Fn::Read:
            return "sio_read";
        case Fn::Wait:
            return "sio_wait";
    }
    return "?";
}

std::ostream& operator<<(std::ostream& out, const FakeSerialLibrary::Call& call)
{
    // Both numbers are printed even where the call has no use for them: a read of 1024 bytes on
    // port 1 shows as sio_read(1, 1024, 0).
    out << toString(call.fn) << '(' << call.port << ", " << call.a << ", " << call.b;
    if (!call.data.empty()) out << ", [" << GetHEXString(call.data) << ']';
    return out << ')';
}

}  // namespace ktm
