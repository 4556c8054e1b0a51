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
// - sio_write takes every byte; sio_read returns the next queued chunk (cut to the buffer
//   size, the rest stays queued) or 0 when nothing is queued. Queued bytes stay across a close.
// A failing call returns -1 and leaves its reason for lastError.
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
        Read
    };

    // One call. a: baud code (Ioctl), mode (FlowCtrl, Dtr, Rts), time-out in ms
    // (SetWriteTimeouts), buffer size (Read); b: line mode (Ioctl); data: bytes (Write).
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

    // What sio_getbaud answers instead of the rate of the last baud code.
    std::optional<long> baudAnswer;
    // What sio_write returns instead of the byte count; a short count counts as a failure
    // with Io. onWrite still sees the whole frame.
    std::optional<int> writeResult;
    // Called for every sio_write that reached an open port and was not made to fail by
    // failCall (a short writeResult still calls it), with the bytes given to it.
    std::function<void(int port, ByteView data)> onWrite;

    // Every call so far, in order.
    std::vector<Call> calls;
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
    SerialError lastError(int port) const override;

private:
    struct Failure {
        SerialError why;
        int remaining;
    };

    // Records the call; answers whether it goes on (false: it failed, the reason is kept).
    bool begin(Call call, bool needsOpen = true);
    int fail(int port, SerialError why);

    std::set<int> ports_{1};
    std::map<int, SerialError> refused_;
    std::map<Fn, Failure> failures_;
    std::map<int, PortState> states_;
    std::map<int, std::deque<Bytes>> input_;
    std::map<int, SerialError> errors_;
};

const char* toString(FakeSerialLibrary::Fn fn);
std::ostream& operator<<(std::ostream& out, const FakeSerialLibrary::Call& call);

}  // namespace ktm
