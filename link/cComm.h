#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "link/SerialLibrary.h"
#include "platform/Event.h"
#include "platform/TickClock.h"
#include "platform/Timer.h"
#include "protocol/FrameCodec.h"
#include "protocol/LineParameters.h"
#include "protocol/RtuFramer.h"

namespace ktm {

// The console's one serial port. Opens and configures a port through the serial library,
// writes whole frames with a write time-out scaled to the line speed, and polls for received
// bytes on a borrowed 50 ms timer: a burst of bytes followed by more than 100 ms of quiet line
// is one reply, announced by OnComm and taken with GetData. A burst that outgrows the receive
// buffer is no reply and may never fall quiet (a flood): it is announced when the buffer
// overflows, and the rest of it is dropped until the line is quiet again.
// The poll timer must outlive the link.
//
// OpenComm's numbers and GetData's stale byte are what the console relies on; other callers
// use Open and TakeReply.
class cComm {
public:
    enum class OpenResult { Opened = 0, Refused = 1, AlreadyOpen = 2, RateNotInTable = 3 };

    static constexpr int kReadBufferSize = 1024;
    static constexpr int kReceiveBufferSize = 20480;
    static constexpr int kPollIntervalMs = 50;
    static constexpr std::uint32_t kIdleTimeoutMs = 100;
    static constexpr int kPortCount = 100;
    static constexpr std::uint32_t kMinWriteTimeoutMs = 100;

    cComm(std::unique_ptr<SerialLibrary> library, const TickClock& clock);
    ~cComm();
    cComm(const cComm&) = delete;
    cComm& operator=(const cComm&) = delete;

    // Switches the timer off, sets it to 50 ms and polls on its ticks from now on.
    void InitObject(Timer& oFrmTimer);
    // Tries ports 1 to 100; the list gets 100 entries, the first (result) of them are the
    // numbers that could be opened, in increasing order.
    int GetComPortList(std::vector<std::int32_t>& outComPortList);
    // Why each port that the last GetComPortList tried could not be opened.
    std::map<int, SerialError> ProbeErrors() const;
    // The same with the system's error numbers and the words.
    const std::map<int, TransportError>& ProbeDetails() const { return probeDetails_; }
    // 0 open; 1 the library refused to open or configure the port; 2 already open;
    // 3 the baud rate is not in the table. StopBit and Parity are list positions. An open
    // asked for by events that run while another one waits (a network port) is refused
    // with Busy and changes nothing.
    int OpenComm(int ComPort, int Baudrate, int StopBit, int Parity);
    // OpenComm with the line as values (stop bits 1 or 2, not a list position) and its
    // result named.
    OpenResult Open(int ComPort, const LineParameters& line);
    // Closes the port; the poll timer keeps running.
    void CloseComm();
    // Writes the whole frame; true when every byte was delivered, and only then OnSend is
    // raised. Does not look at PortOpen: callers do.
    bool SendData(ByteView arrData);
    // The bytes received since the last call. With none, one element: the receive buffer's
    // first byte, so callers treat a one-byte result as nothing.
    Bytes GetData();
    // The bytes received since the last take, or nothing when none came.
    std::optional<Bytes> TakeReply();
    // More bytes came with those not yet taken than the receive buffer holds; the rest of
    // their burst was dropped. Cleared by the take.
    bool DataOverflowed() const { return dataOverflowed_; }

    // What ReceiveFrame found on the line.
    struct Received {
        enum class Kind {
            Frame,     // sized by its function and CRC-good, handed out as soon as it is whole
            Unsized,   // CRC-good, of a function the framer cannot size, ended by the silence
            Rejected,  // bytes that are no frame, ended by the silence or the time-out
            Overflow,  // more bytes without a frame or a silence than any frame holds
            TimedOut,  // nothing (more) came within the time-out
            Failed,    // the port failed or vanished: lastErrorDetail() tells why; bytes
                       // holds what had come of a frame that can never be whole now
        };
        Kind kind = Kind::TimedOut;
        Bytes bytes;
        std::int64_t endUs = 0;  // host time at which its last byte was read
    };
    // Line speed, for programs that want a reply as soon as it is whole: reads the port
    // directly (a link used this way gets no poll timer) and hands out the next piece the
    // framer cuts, or TimedOut once the time-out has passed with nothing whole. Given the
    // request in flight, its answer is cut by the length the request gives it and waits for
    // its rest through any pause until the time-out, which hands out what came as it stands.
    Received ReceiveFrame(std::chrono::microseconds timeout, ByteView request = {});
    // Throws away whatever the port and the framer hold; answers how many bytes that was.
    std::size_t DiscardInput();

    bool PortOpen() const { return port_.PortOpen; }
    int DataLen() const { return DataLen_; }
    int Port() const { return port_.Port; }
    // Why the last OpenComm that reached the library or the last SendData failed; None
    // when it succeeded.
    SerialError LastError() const { return lastError_.code; }
    // The same with the system's error number and the words.
    const TransportError& lastErrorDetail() const { return lastError_; }
    SerialLibrary& library() { return *library_; }
    const TickClock& clock() const { return clock_; }
    // Host time (TickClock::nowUs) of the last read that brought bytes: at line speed the
    // read itself, in console pacing the 50 ms poll that collected them.
    std::int64_t lastReadUs() const { return lastReadUs_; }

    Event<> OnComm;
    Event<ByteView> OnSend;

private:
    // The line settings in the serial library's codes.
    struct PortRecord {
        bool PortOpen = false;
        std::int32_t Port = 1;
        std::int16_t BaudCode = 12;
        std::int16_t ParityCode = sio::kParityNone;
        std::int16_t ByteSizeCode = sio::kDataBits8;
        std::int16_t StopBitsCode = sio::kStopBits1;
        std::int16_t Hw = 0;
        std::int16_t Sw = 0;
        std::int16_t Dtr = 1;
        std::int16_t Rts = 1;
    };

    OpenResult openAtPositions(int ComPort, int Baudrate, int StopBit, int Parity);
    bool PortSet();
    void Poll();
    void setPolling(bool on);
    void fail(SerialError fallback);

    std::vector<std::uint8_t> readBuffer_;
    std::uint32_t LastRxTick_ = 0;
    bool BurstDone_ = true;
    std::uint32_t IdleTimeout_ = kIdleTimeoutMs;
    std::vector<std::uint8_t> receiveBuffer_;
    std::int32_t DataLen_ = 0;
    PortRecord port_;
    Timer* pollTimer_ = nullptr;
    int pollReceiver_ = 0;

    // Set when a burst did not fit into the receive buffer; the rest of that burst is dropped,
    // and the burst was announced then.
    bool overflowed_ = false;
    bool dataOverflowed_ = false;
    bool opening_ = false;
    TransportError lastError_;
    // Line speed: replies cut by length and CRC, and pieces cut but not yet handed out.
    RtuFramer framer_{FrameSide::Replies};
    std::deque<Received> cut_;
    std::int64_t lastReadUs_ = 0;
    std::map<int, TransportError> probeDetails_;
    std::unique_ptr<SerialLibrary> library_;
    const TickClock& clock_;
};

}  // namespace ktm
