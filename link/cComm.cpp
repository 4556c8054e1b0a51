#include "link/cComm.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "protocol/RtuTiming.h"

namespace ktm {

namespace {

// A speed the library cannot tell (0 or negative) gives 1 ms, the floor both time-outs apply.
double msPerBit(long baud)
{
    return baud > 0 ? 1000.0 / static_cast<double>(baud) : 1.0;
}

// Time-out kept between writes: three bit times in whole ms, but at least 100 ms. That is
// 100 ms at every rate of the table: 50 baud -> 20 ms per bit -> 60 ms.
std::uint32_t idleWriteTimeout(long baud)
{
    double t = std::nearbyint(msPerBit(baud));  // ties to even
    t = std::max(t, 1.0) * 3;
    return static_cast<std::uint32_t>(std::max(t, static_cast<double>(cComm::kMinWriteTimeoutMs)));
}

// Time-out for one write: the bit time in ms (at least 1) x 256 x 2.
// 9600 baud -> 0.104 ms, raised to 1 -> 512 ms; 300 baud -> 3.33 ms -> 1707 ms.
std::uint32_t sendWriteTimeout(long baud)
{
    const double t = std::max(msPerBit(baud), 1.0);
    return static_cast<std::uint32_t>(std::nearbyint(t * 256 * 2));
}

}  // namespace

cComm::cComm(std::unique_ptr<SerialLibrary> library, const TickClock& clock)
    : readBuffer_(kReadBufferSize),
      receiveBuffer_(kReceiveBufferSize),
      library_(std::move(library)),
      clock_(clock)
{
}

cComm::~cComm()
{
    setPolling(false);
    CloseComm();
    if (pollTimer_ != nullptr) pollTimer_->disconnect(pollReceiver_);
}

void cComm::InitObject(Timer& oFrmTimer)
{
    if (pollTimer_ != nullptr) pollTimer_->disconnect(pollReceiver_);
    oFrmTimer.setEnabled(false);
    oFrmTimer.setInterval(kPollIntervalMs);
    pollTimer_ = &oFrmTimer;
    pollReceiver_ = oFrmTimer.connect([this] { Poll(); });
}

void cComm::setPolling(bool on)
{
    if (pollTimer_ != nullptr) pollTimer_->setEnabled(on);
}

int cComm::GetComPortList(std::vector<std::int32_t>& outComPortList)
{
    outComPortList.assign(kPortCount, 0);
    probeDetails_.clear();
    int found = 0;
    for (int port = 1; port <= kPortCount; ++port) {
        if (library_->sio_open(port) == 0) {
            outComPortList[static_cast<std::size_t>(found++)] = port;
        } else {
            // Read before the close, whose own failure would replace it.
            probeDetails_[port] = library_->lastErrorDetail(port);
        }
        library_->sio_close(port);
    }
    return found;
}

std::map<int, SerialError> cComm::ProbeErrors() const
{
    std::map<int, SerialError> out;
    for (const auto& [port, why] : probeDetails_) out.emplace(port, why.code);
    return out;
}

int cComm::OpenComm(int ComPort, int Baudrate, int StopBit, int Parity)
{
    return static_cast<int>(openAtPositions(ComPort, Baudrate, StopBit, Parity));
}

cComm::OpenResult cComm::Open(int ComPort, const LineParameters& line)
{
    // The StopBit list holds "1" and "2" at positions 0 and 1.
    return openAtPositions(ComPort, static_cast<int>(line.baud), line.stopBits - 1, line.parity);
}

cComm::OpenResult cComm::openAtPositions(int ComPort, int Baudrate, int StopBit, int Parity)
{
    if (port_.PortOpen) return OpenResult::AlreadyOpen;
    if (opening_) {
        lastError_ = TransportError{SerialError::Busy, 0, "another port is being opened"};
        return OpenResult::Refused;
    }

    port_.Port = ComPort;
    const auto row = std::find(sio::kBaudRates.begin(), sio::kBaudRates.end(), Baudrate);
    port_.BaudCode = row == sio::kBaudRates.end()
                         ? std::int16_t{-1}
                         : static_cast<std::int16_t>(row - sio::kBaudRates.begin());

    constexpr std::int16_t kStopCodes[] = {sio::kStopBits1, sio::kStopBits2};
    constexpr std::int16_t kParityCodes[] = {sio::kParityNone, sio::kParityOdd, sio::kParityEven,
                                             sio::kParityMark, sio::kParitySpace};
    if (StopBit >= 0 && StopBit < 2) port_.StopBitsCode = kStopCodes[StopBit];
    if (Parity >= 0 && Parity < 5) port_.ParityCode = kParityCodes[Parity];

    if (port_.BaudCode == -1) return OpenResult::RateNotInTable;

    setPolling(false);
    lastError_ = {};
    opening_ = true;
    const bool opened = library_->sio_open(port_.Port) == 0 && PortSet();
    opening_ = false;
    if (opened) {
        port_.PortOpen = true;
        setPolling(true);
        return OpenResult::Opened;
    }
    fail(SerialError::Io);
    library_->sio_close(port_.Port);
    return OpenResult::Refused;
}

bool cComm::PortSet()
{
    const int port = port_.Port;
    const int mode = port_.ParityCode | port_.ByteSizeCode | port_.StopBitsCode;
    if (library_->sio_ioctl(port, port_.BaudCode, mode) != 0) return false;

    int flow = 0;
    if (port_.Hw == 1) flow += sio::kFlowHardware;
    if (port_.Sw == 1) flow += sio::kFlowSoftware;
    if (library_->sio_flowctrl(port, flow) != 0) return false;
    if (library_->sio_DTR(port, port_.Dtr) != 0) return false;
    if (port_.Hw == 0 && library_->sio_RTS(port, port_.Rts) != 0) return false;

    library_->sio_SetWriteTimeouts(port, idleWriteTimeout(library_->sio_getbaud(port)));
    return true;
}

void cComm::CloseComm()
{
    library_->sio_close(port_.Port);
    port_.PortOpen = false;
    // What the port brings once it is open again is no tail of a flood before.
    overflowed_ = false;
}

bool cComm::SendData(ByteView arrData)
{
    const int port = port_.Port;
    // Should the library not tell the current time-out, the one set at open is put back.
    std::uint32_t saved = kMinWriteTimeoutMs;
    std::uint32_t current = 0;
    if (library_->sio_GetWriteTimeouts(port, current) == 0) saved = current;
    library_->sio_SetWriteTimeouts(port, sendWriteTimeout(library_->sio_getbaud(port)));

    const int written = library_->sio_write(port, arrData);
    const bool complete = written >= 0 && static_cast<std::size_t>(written) == arrData.size();
    lastError_ = {};
    if (!complete) fail(SerialError::Io);

    library_->sio_SetWriteTimeouts(port, saved);
    if (complete) OnSend.raise(arrData);
    return complete;
}

void cComm::fail(SerialError fallback)
{
    lastError_ = library_->lastErrorDetail(port_.Port);
    if (!lastError_.failed()) {
        lastError_ = TransportError{fallback, 0, "the serial library gave no reason"};
    }
}

Bytes cComm::GetData()
{
    dataOverflowed_ = false;
    if (DataLen_ == 0) return Bytes{receiveBuffer_[0]};
    Bytes out(receiveBuffer_.begin(), receiveBuffer_.begin() + DataLen_);
    DataLen_ = 0;
    return out;
}

std::optional<Bytes> cComm::TakeReply()
{
    if (DataLen_ == 0) return std::nullopt;
    return GetData();
}

void cComm::Poll()
{
    const int n = std::min(library_->sio_read(port_.Port, readBuffer_), kReadBufferSize);
    if (n > 0) {
        // Only what fits is kept; once a burst overflowed, the rest of it is dropped, so that
        // its tail never passes for a reply of its own.
        const int room = overflowed_ ? 0 : kReceiveBufferSize - DataLen_;
        const int kept = std::min(n, room);
        std::copy_n(readBuffer_.begin(), kept, receiveBuffer_.begin() + DataLen_);
        DataLen_ += kept;
        BurstDone_ = false;
        LastRxTick_ = clock_.tickCount();
        lastReadUs_ = clock_.nowUs();
        if (kept < n && !overflowed_) {
            // No reply is that long, and a flood never falls quiet: it is told now, once.
            overflowed_ = true;
            dataOverflowed_ = true;
            OnComm.raise();
        }
    }
    // Unsigned subtraction: right across the wrap of the tick count. Half a poll of allowance
    // keeps timer jitter out: the second poll after the bytes reads 99-101 ms, the third
    // 149-151, and only the third passes 100 + 25.
    if (!BurstDone_ && clock_.tickCount() - LastRxTick_ > IdleTimeout_ + kPollIntervalMs / 2) {
        BurstDone_ = true;
        if (!std::exchange(overflowed_, false)) OnComm.raise();
    }
}

std::size_t cComm::DiscardInput()
{
    std::size_t dropped = framer_.buffered();
    for (const Received& r : cut_) dropped += r.bytes.size();
    cut_.clear();
    framer_.reset();
    // A device that keeps reading (a flood) is not drained for ever: what is left is at most
    // the one read in progress.
    for (int reads = 0; reads < kReceiveBufferSize / kReadBufferSize; ++reads) {
        const int n = library_->sio_read(port_.Port, readBuffer_);
        if (n <= 0) break;
        dropped += static_cast<std::size_t>(std::min(n, kReadBufferSize));
    }
    return dropped;
}

cComm::Received cComm::ReceiveFrame(std::chrono::microseconds timeout, ByteView request)
{
    using Kind = Received::Kind;
    using Cut = RtuFramer::Piece::Kind;
    const long baud = library_->sio_getbaud(port_.Port);
    framer_.setSilenceUs(interFrameSilenceUs(baud > 0 ? static_cast<std::uint32_t>(baud) : 0));
    framer_.expect(request);
    const std::int64_t deadline = clock_.nowUs() + std::max<std::int64_t>(0, timeout.count());

    const auto keep = [this](std::vector<RtuFramer::Piece> pieces) {
        for (RtuFramer::Piece& p : pieces) {
            const Kind kind = p.kind == Cut::Frame      ? Kind::Frame
                              : p.kind == Cut::Unsized  ? Kind::Unsized
                              : p.kind == Cut::Overflow ? Kind::Overflow
                                                        : Kind::Rejected;
            cut_.push_back({kind, std::move(p.bytes), lastReadUs_});
        }
    };
    // What had come of a frame can never be whole now: it goes out with the failure.
    const auto failed = [this](std::int64_t now) {
        fail(SerialError::Io);
        Received r{Kind::Failed, {}, 0};
        for (const RtuFramer::Piece& p : framer_.flush(now)) {
            r.bytes.insert(r.bytes.end(), p.bytes.begin(), p.bytes.end());
        }
        return r;
    };
    while (true) {
        const std::int64_t now = clock_.nowUs();
        keep(framer_.take(now));
        // The time-out ends a frame still coming in: what there is goes out as it stands.
        if (cut_.empty() && now >= deadline && framer_.buffered() > 0) keep(framer_.flush(now));
        if (!cut_.empty()) {
            Received r = std::move(cut_.front());
            cut_.pop_front();
            return r;
        }
        if (now >= deadline) return {};

        std::int64_t until = deadline;
        if (const auto next = framer_.deadline()) until = std::min(until, std::max(*next, now));
        const int ready = library_->sio_wait(port_.Port, until - now);
        if (ready < 0) return failed(now);
        if (ready == 0) continue;
        const int n = std::min(library_->sio_read(port_.Port, readBuffer_), kReadBufferSize);
        // Readable but nothing to read: the device is gone (a pseudo-terminal whose other side
        // closed reads end of file). Waiting again would spin.
        if (n <= 0) return failed(now);
        lastReadUs_ = clock_.nowUs();
        framer_.append(ByteView(readBuffer_.data(), static_cast<std::size_t>(n)), lastReadUs_);
    }
}

}  // namespace ktm
