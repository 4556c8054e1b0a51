#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "link/SerialLibrary.h"

namespace ktm {

// A scriptable serial library for tests. It records every call, holds the state of each port
// (open, line settings, write time-out) and answers as a test tells it to.
//
//   auto lib = std::make_unique<FakeSerialLibrary>();
//   FakeSerialLibrary& fake = *lib;
//   fake.setPorts({1, 3});                       // the ports that exist (default: only 1)
//   fake.refusePort(3, SerialError::PermissionDenied);
//   fake.failCall(FakeSerialLibrary::Fn::Dtr);   // every sio_DTR fails with Io from now on
//   fake.queueRead(1, {0x01, 0x03});             // the next sio_read on port 1 returns these
//   fake.queueReadAfter(1, 2500, {0x0A});        // readable 2.5 ms on, after the chunk before
//   fake.onTimePasses = [&](std::int64_t us) { scheduler.advance(us / 1000); };
//   fake.onWrite = [&](int port, ByteView frame) { fake.queueRead(port, answer(frame)); };
//   cComm link(std::move(lib), scheduler);
//   EXPECT_EQ(fake.callsWithoutReads(), (std::vector<FakeSerialLibrary::Call>{...}));
//
// Behaviour without scripting:
// - sio_open succeeds on an existing port that is not open; an absent port fails with
//   NoSuchPort, an open one with Busy. Every other call on a port that is not open fails
//   with NoSuchPort.
// - sio_ioctl accepts baud codes 0..19 and the line modes of link/SerialCodes.h, otherwise
//   Unsupported; sio_flowctrl accepts modes 0..15.
// - sio_getbaud answers the rate of the last sio_ioctl's baud code (9600 before any).
// - The write time-out starts at kInitialWriteTimeoutMs when a port opens.
// - sio_write takes every byte; sio_read returns the next queued chunk that has arrived (cut
//   to the buffer size, the rest stays queued) or 0 when none has. Queued bytes stay across
//   a close.
// - Virtual time, in microseconds: the fake's clock (nowUs) moves only in sio_wait and
//   passTime, and onTimePasses sees every step, so that a test can move its own clock along.
//   sio_wait answers 1 at once when a chunk has arrived; otherwise it moves the clock on to
//   the next chunk's arrival if that comes within the time-out (1), or by the whole time-out
//   (0). A negative time-out counts as 0.
// A failing call returns -1 and leaves its reason for lastErrorDetail.
class FakeSerialLibrary : public SerialLibrary {
public:
    enum class Fn {
        Open,
        Close,
        Ioctl,
        FlowCtrl,
        Dtr,
        Rts,
        GetBaud,
        GetWriteTimeouts,
        SetWriteTimeouts,
        Write,
        Read,
        Wait
    };

    // One call. a: baud code (Ioctl), mode (FlowCtrl, Dtr, Rts), time-out in ms
    // (SetWriteTimeouts), buffer size (Read), time-out in us (Wait); b: line mode (Ioctl);
    // data: bytes (Write).
    struct Call {
        Fn fn;
        int port;
        long a = 0;
        long b = 0;
        Bytes data = {};
        friend bool operator==(const Call&, const Call&) = default;
    };

    struct PortState {
        bool open = false;
        int baudCode = -1;  // -1 until the first sio_ioctl
        int lineMode = 0;
        int flowMode = 0;
        int dtr = 0;
        int rts = 0;
        std::uint32_t writeTimeoutMs = 0;
    };

    static constexpr std::uint32_t kInitialWriteTimeoutMs = 1000;
    static constexpr int kAlways = -1;

    // The ports that exist; replaces the earlier set and any refusal.
    void setPorts(std::set<int> ports);
    // The port exists but sio_open fails with this reason.
    void refusePort(int port, SerialError why);
    // The next `times` calls of fn (on any port) fail with `why`; kAlways for every one.
    void failCall(Fn fn, SerialError why = SerialError::Io, int times = kAlways);
    void clearFailures();
    // Bytes for a later sio_read on that port; each chunk is returned by one read.
    void queueRead(int port, Bytes chunk);
    // The same, arriving delayUs from now, but never before the chunk queued ahead of it.
    void queueReadAfter(int port, std::int64_t delayUs, Bytes chunk);
    // Time passes outside sio_wait (the test's own step); onTimePasses sees it too.
    void passTime(std::int64_t us);
    std::int64_t nowUs() const { return nowUs_; }

    // What sio_getbaud answers instead of the rate of the last baud code.
    std::optional<long> baudAnswer;
    // What sio_write returns instead of the byte count; a short count counts as a failure
    // with Io. onWrite still sees the whole frame.
    std::optional<int> writeResult;
    // Called for every sio_write that reached an open port and was not made to fail by
    // failCall (a short writeResult still calls it), with the bytes given to it.
    std::function<void(int port, ByteView data)> onWrite;
    // Called with every step of the fake's clock, in microseconds.
    std::function<void(std::int64_t us)> onTimePasses;

    // Every call so far, in order.
    std::vector<Call> calls;
    // Every call but sio_read and sio_wait.
    std::vector<Call> callsWithoutReads() const;
    std::vector<Call> callsOf(Fn fn) const;
    void clearCalls() { calls.clear(); }
    const PortState& state(int port) const;
    bool isOpen(int port) const { return state(port).open; }
    std::size_t queuedChunks(int port) const;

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

private:
    struct Failure {
        SerialError why;
        int remaining;
    };
    struct Chunk {
        std::int64_t atUs;
        Bytes bytes;
    };

    // Records the call; answers whether it goes on (false: it failed, the reason is kept).
    bool begin(Call call, bool needsOpen = true);
    int fail(int port, Fn fn, SerialError why);
    // The arrival of the next queued chunk on that port, if any.
    std::optional<std::int64_t> nextArrival(int port) const;

    std::set<int> ports_{1};
    std::map<int, SerialError> refused_;
    std::map<Fn, Failure> failures_;
    std::map<int, PortState> states_;
    std::map<int, std::deque<Chunk>> input_;
    std::map<int, TransportError> errors_;
    std::int64_t nowUs_ = 0;
};

const char* toString(FakeSerialLibrary::Fn fn);
std::ostream& operator<<(std::ostream& out, const FakeSerialLibrary::Call& call);

}  // namespace ktm
