/*
 * Runs PosixSerialLibrary on channels held in memory, so that its port handling is tested without
 * a device. The fixture's factory makes a transport and a line for a mapped path and keeps
 * pointers to both; the tests call the library on one side and set up or inspect those objects on
 * the other. Errors start in the fakes and must come out of the library with reason, number and
 * words intact. The last test puts a cComm on top, with virtual time driving its polling.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "link/PosixSerialLibrary.h"
#include "link/SerialCodes.h"
#include "link/cComm.h"
#include "platform/fake/VirtualScheduler.h"
#include "platform/fake/VirtualTimer.h"

namespace ktm {
namespace {

using namespace std::chrono_literals;

// Bytes in memory: what is written is kept, what the test puts into `input` is read.
class MemoryTransport : public ByteTransport {
public:
    explicit MemoryTransport(std::string name) : name_(std::move(name)) {}

    bool open() override
    {
        // The refusal is looked at on each open, so it has to be set before the library opens the
        // transport.
        if (refusal) return failWith(*refusal);
        open_ = true;
        return true;
    }
    void close() override { open_ = false; }
    bool isOpen() const override { return open_; }
    int read(std::span<std::uint8_t> buffer) override
    {
        // A hang-up wins over bytes still in `input` here, whereas waitReadable() reports such
        // bytes first.
        if (hungUp) {
            failWith({SerialError::Io, 0, name_ + ": hung up"});
            return -1;
        }
        const std::size_t n = std::min(buffer.size(), input.size());
        std::copy_n(input.begin(), n, buffer.begin());
        // What was handed out is removed, so a chunk longer than the buffer is continued by the
        // next read.
        input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(n));
        return static_cast<int>(n);
    }
    int write(ByteView data, std::chrono::milliseconds timeout) override
    {
        // With `takes` at 2, three bytes record two, set the time-out error and return 2. The
        // caller sees a short count and finds the reason in lastError().
        const std::size_t n = std::min(data.size(), takes.value_or(data.size()));
        writes.push_back(
            {Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n)), timeout});
        if (n < data.size()) failWith({SerialError::Io, 0, name_ + ": write time-out"});
        // Taking nothing of a non-empty write is a failure, -1; an empty write is a success with
        // 0.
        return n > 0 || data.empty() ? static_cast<int>(n) : -1;
    }
    Wait waitReadable(std::chrono::microseconds timeout) override
    {
        // Recorded before the outcome is known, so failed and timed-out waits are listed too. No
        // real time passes.
        waits.push_back(timeout);
        if (!input.empty()) return Wait::Readable;
        if (hungUp) {
            failWith({SerialError::Io, 0, name_ + ": hung up"});
            return Wait::Failed;
        }
        return Wait::TimedOut;
    }
    int pollDescriptor() const override { return -1; }
    const TransportError& lastError() const override { return error_; }
    std::string description() const override { return name_; }

    struct Written {
        Bytes bytes;
        std::chrono::milliseconds timeout;
        friend bool operator==(const Written&, const Written&) = default;
    };
    Bytes input;
    std::vector<Written> writes;
    std::vector<std::chrono::microseconds> waits;
    std::optional<TransportError> refusal;
    std::optional<std::size_t> takes;  // bytes one write takes; all by default
    bool hungUp = false;

private:
    // Returns false in every case, so that a bool method can store the reason and fail in one
    // statement.
    bool failWith(TransportError why)
    {
        error_ = std::move(why);
        return false;
    }

    std::string name_;
    bool open_ = false;
    TransportError error_;
};

// Line settings without a device: remembered, and the speed answered from them.
class RememberingLine : public LineControl {
public:
    bool setLine(int code, int mode) override
    {
        // Checked before anything is stored: a refused code leaves the former speed and mode in
        // place.
        if (!sio::baudRateOfCode(code)) {
            error_ = {SerialError::Unsupported, 0, "no rate for code " + std::to_string(code)};
            return false;
        }
        baudCode = code;
        lineMode = mode;
        return true;
    }
    bool setFlowControl(int mode) override
    {
        flowMode = mode;
        return true;
    }
    bool setDtr(bool on) override
    {
        dtr = on;
        return true;
    }
    bool setRts(bool on) override
    {
        rts = on;
        return true;
    }
    std::optional<long> speed() override { return sio::baudRateOfCode(baudCode); }
    const TransportError& lastError() const override { return error_; }

    int baudCode = 12;
    int lineMode = 0;
    // -1 here and the empty optionals below mean "not set yet", which 0 or false could not tell
    // from a real call.
    int flowMode = -1;
    std::optional<bool> dtr;
    std::optional<bool> rts;

private:
    TransportError error_;
};

// The library with port 5 at "mem://five": every channel the factory makes is kept, and
// "mem://none" gets no transport.
class FacadeOverMemory : public ::testing::Test {
protected:
    FacadeOverMemory()
    {
        PortMap map;
        map.set(5, "mem://five");
        map.set(6, "mem://none");
        // Called when a port is opened, not when the library is built. `transport` and `line` then
        // point to the newest channel, and the objects of an earlier open are no longer reachable
        // through them.
        lib = std::make_unique<PosixSerialLibrary>(map, [this](const std::string& path) {
            paths.push_back(path);
            if (path == "mem://none") return PortChannel{};
            transport = std::make_shared<MemoryTransport>(path);
            line = std::make_shared<RememberingLine>();
            // The only moment at which a test can reach the new transport before the library opens
            // it.
            if (prepare) prepare(*transport);
            return PortChannel{transport, line};
        });
    }

    std::vector<std::string> paths;
    std::function<void(MemoryTransport&)> prepare;
    std::shared_ptr<MemoryTransport> transport;
    std::shared_ptr<RememberingLine> line;
    // Declared last and so destroyed first, while the members that its factory writes to still
    // exist.
    std::unique_ptr<PosixSerialLibrary> lib;
};

TEST_F(FacadeOverMemory, MakesTheChannelForThePortsPathAndForwardsEveryCall)
{
    ASSERT_EQ(lib->sio_open(5), 0);
    EXPECT_EQ(paths, std::vector<std::string>{"mem://five"});
    EXPECT_TRUE(transport->isOpen());
    EXPECT_EQ(lib->sio_ioctl(5, 13, sio::kParityEven | sio::kDataBits8), 0);
    EXPECT_EQ(line->baudCode, 13);
    EXPECT_EQ(line->lineMode, sio::kParityEven | sio::kDataBits8);
    // The answer comes from the line's speed(): code 13 was set above and stands for 19200.
    EXPECT_EQ(lib->sio_getbaud(5), 19200);
    EXPECT_EQ(lib->sio_flowctrl(5, sio::kFlowHardware), 0);
    EXPECT_EQ(line->flowMode, sio::kFlowHardware);
    EXPECT_EQ(lib->sio_DTR(5, 1), 0);
    EXPECT_EQ(lib->sio_RTS(5, 0), 0);
    EXPECT_EQ(line->dtr, true);
    EXPECT_EQ(line->rts, false);

    // The write time-out is the facade's, per port, and goes with each write.
    const Bytes frame{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
    EXPECT_EQ(lib->sio_write(5, frame), 8);
    ASSERT_EQ(lib->sio_SetWriteTimeouts(5, 512), 0);
    EXPECT_EQ(lib->sio_write(5, Bytes{0xAA}), 1);
    // The first write went out before a time-out was set and shows the default of 1000 ms; the
    // second carries the 512 ms.
    EXPECT_EQ(transport->writes,
              (std::vector<MemoryTransport::Written>{{frame, 1000ms}, {Bytes{0xAA}, 512ms}}));

    std::array<std::uint8_t, 16> buf{};
    // The time-out is in microseconds, as the list of waits below shows; the write time-out above
    // is in milliseconds.
    EXPECT_EQ(lib->sio_wait(5, 2500), 0);
    EXPECT_EQ(lib->sio_read(5, buf), 0);
    transport->input = {0x01, 0x03, 0x02};
    EXPECT_EQ(lib->sio_wait(5, 0), 1);
    EXPECT_EQ(transport->waits, (std::vector<std::chrono::microseconds>{2500us, 0us}));
    EXPECT_EQ(lib->sio_read(5, buf), 3);
    EXPECT_EQ(buf[2], 0x02);
    // Nothing has failed so far, and neither an empty read nor a timed-out wait counts as an
    // error.
    EXPECT_EQ(lib->lastErrorDetail(5), TransportError{});

    EXPECT_EQ(lib->sio_close(5), 0);
    EXPECT_FALSE(transport->isOpen());
    // A closed port is answered like one that was never opened, with a negative result and
    // NoSuchPort.
    EXPECT_LT(lib->sio_read(5, buf), 0);
    EXPECT_EQ(lib->lastError(5), SerialError::NoSuchPort);
    ASSERT_EQ(lib->sio_open(5), 0);
    EXPECT_EQ(paths.size(), 2u) << "a new channel for each open";
}

TEST_F(FacadeOverMemory, FailuresKeepTheChannelsReasonAndWords)
{
    prepare = [](MemoryTransport& t) {
        t.refusal = TransportError{SerialError::Busy, 16, "mem://five: taken"};
    };
    EXPECT_EQ(lib->sio_open(5), -1);
    EXPECT_EQ(lib->lastErrorDetail(5),
              (TransportError{SerialError::Busy, 16, "mem://five: taken"}));

    // The hook would otherwise refuse the next channel as well.
    prepare = nullptr;
    ASSERT_EQ(lib->sio_open(5), 0);
    // The port is open already. This must not ask the factory for another channel: `transport`
    // would be replaced, and the steps below rely on it being the one in use.
    EXPECT_EQ(lib->sio_open(5), -1);
    EXPECT_EQ(lib->lastError(5), SerialError::Busy);
    EXPECT_EQ(lib->sio_ioctl(5, 20, 3), -1);
    EXPECT_EQ(lib->lastErrorDetail(5).words, "no rate for code 20");
    EXPECT_EQ(line->baudCode, 12) << "nothing taken";

    transport->takes = 2;
    // A short write gives both the count that went out and a reason.
    EXPECT_EQ(lib->sio_write(5, Bytes{1, 2, 3}), 2);
    EXPECT_EQ(lib->lastErrorDetail(5).words, "mem://five: write time-out");

    // `input` is empty, so the wait reaches the hang-up check instead of reporting readable bytes.
    transport->hungUp = true;
    std::array<std::uint8_t, 4> buf{};
    EXPECT_EQ(lib->sio_wait(5, 1000), -1);
    EXPECT_EQ(lib->lastErrorDetail(5).words, "mem://five: hung up");
    lib->sio_SetWriteTimeouts(5, 9);  // a success leaves the reason alone
    EXPECT_EQ(lib->lastError(5), SerialError::Io);
    // Unlike the closed port's negative result, so a caller needs lastError() to tell a failure
    // from silence.
    EXPECT_EQ(lib->sio_read(5, buf), 0) << "a failed read reads as nothing";
    EXPECT_EQ(lib->lastError(5), SerialError::Io);

    // Port 6 is mapped but gets an empty channel, while port 7 has no mapping at all: the same
    // reason, told apart by the words.
    EXPECT_EQ(lib->sio_open(6), -1);
    EXPECT_EQ(lib->lastErrorDetail(6), (TransportError{SerialError::NoSuchPort, 0,
                                                       "mem://none: no transport for this path"}));
    EXPECT_EQ(lib->sio_open(7), -1);
    EXPECT_EQ(lib->lastErrorDetail(7),
              (TransportError{SerialError::NoSuchPort, 0, "no device for port 7"}));
}

TEST_F(FacadeOverMemory, TheLinkRunsOnItUnchanged)
{
    VirtualScheduler scheduler;
    auto timer = scheduler.createTimer();
    // The library now belongs to the link and `lib` is null; from here on it is reached through
    // comm.library(). The scheduler is also the link's clock, so advance() moves polling and time
    // together.
    cComm comm(std::move(lib), scheduler);
    comm.InitObject(*timer);
    int announced = 0;
    comm.OnComm.connect([&] { ++announced; });

    ASSERT_EQ(comm.Open(5, LineParameters{19200, 2, 2}), cComm::OpenResult::Opened);
    EXPECT_EQ(line->baudCode, 13);
    // The two settings of 2 come out as even parity and two stop bits, with 8 data bits added.
    EXPECT_EQ(line->lineMode, sio::kParityEven | sio::kDataBits8 | sio::kStopBits2);
    EXPECT_EQ(line->flowMode, 0);
    EXPECT_EQ(line->dtr, true);
    EXPECT_EQ(line->rts, true);

    const Bytes request{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
    EXPECT_TRUE(comm.SendData(request));
    EXPECT_EQ(transport->writes, (std::vector<MemoryTransport::Written>{{request, 512ms}}));
    std::uint32_t timeout = 0;
    // The write carried 512 ms, yet the port's time-out reads 100 ms afterwards, so the link works
    // with two values.
    ASSERT_EQ(comm.library().sio_GetWriteTimeouts(5, timeout), 0);
    EXPECT_EQ(timeout, 100u);

    const Bytes reply{0x01, 0x03, 0x02, 0x00, 0xD9, 0x78, 0x2E};
    transport->input = reply;
    // Half a second of virtual time lets the poll timer collect the bytes. The reply must be
    // announced once, not once per poll.
    scheduler.advance(500);
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(comm.TakeReply(), reply);

    comm.CloseComm();
    EXPECT_FALSE(transport->isOpen());
}

}  // namespace
}  // namespace ktm
