#include "link/Rfc2217Port.h"

#include <algorithm>

#include "link/SerialCodes.h"

namespace ktm {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kControlWriteTimeout{1000};

// RFC 2217 values of SET-PARITY, SET-STOPSIZE and SET-CONTROL.
std::optional<std::uint8_t> parityValue(int parity)
{
    switch (parity) {
        case sio::kParityNone:
            return 1;
        case sio::kParityOdd:
            return 2;
        case sio::kParityEven:
            return 3;
        case sio::kParityMark:
            return 4;
        case sio::kParitySpace:
            return 5;
        default:
            return std::nullopt;
    }
}

constexpr std::uint8_t kControlNoFlow = 1;
constexpr std::uint8_t kControlXonXoff = 2;
constexpr std::uint8_t kControlHardware = 3;
constexpr std::uint8_t kControlDtrOn = 8;
constexpr std::uint8_t kControlDtrOff = 9;
constexpr std::uint8_t kControlRtsOn = 11;
constexpr std::uint8_t kControlRtsOff = 12;

Bytes bigEndian(std::uint32_t v)
{
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

std::uint32_t fromBigEndian(const Bytes& b)
{
    std::uint32_t v = 0;
    for (const std::uint8_t x : b) v = (v << 8) | x;
    return v;
}

LineRefusal::Setting settingOf(std::uint8_t command)
{
    switch (command) {
        case Rfc2217Port::kSetDataSize:
            return LineRefusal::Setting::DataBits;
        case Rfc2217Port::kSetParity:
            return LineRefusal::Setting::Parity;
        case Rfc2217Port::kSetStopSize:
            return LineRefusal::Setting::StopBits;
        default:
            return LineRefusal::Setting::Rate;
    }
}

}  // namespace

Rfc2217Port::Rfc2217Port(NetEndpoint endpoint, std::chrono::milliseconds connectTimeout,
                         std::chrono::milliseconds answerWait)
    : stream_(std::move(endpoint), connectTimeout), answerWait_(answerWait)
{
}

Rfc2217Port::~Rfc2217Port()
{
    close();
}

bool Rfc2217Port::fail(SerialError why, std::string_view what)
{
    error_ = TransportError{why, 0, description() + ": " + std::string(what)};
    return false;
}

bool Rfc2217Port::failStream()
{
    error_ = stream_.lastError();
    return false;
}

std::optional<Bytes> Rfc2217Port::serverAnswer(Command command) const
{
    const auto it = answers_.find(static_cast<std::uint8_t>(command));
    if (it == answers_.end()) return std::nullopt;
    return it->second;
}

bool Rfc2217Port::open()
{
    if (!stream_.open()) return failStream();
    codec_ = TelnetCodec{};
    pending_.clear();
    answers_.clear();
    awaited_.clear();
    serverSilent_ = false;
    askedRate_.reset();
    if (sendRaw(codec_.greeting())) return true;
    stream_.close();
    return false;
}

void Rfc2217Port::close()
{
    stream_.close();
}

bool Rfc2217Port::sendRaw(const Bytes& bytes)
{
    if (bytes.empty()) return true;
    const int n = stream_.write(bytes, kControlWriteTimeout);
    return n == static_cast<int>(bytes.size()) || failStream();
}

bool Rfc2217Port::pump()
{
    std::array<std::uint8_t, 512> raw{};
    // The codec never makes more data of a byte than the byte, so reading no more than there is
    // room for keeps the data bounded; the budget ends a call under a flood of commands alone.
    for (std::size_t budget = kMaxPending; budget > 0 && pending_.size() < kMaxPending;) {
        const std::size_t room = std::min({raw.size(), kMaxPending - pending_.size(), budget});
        const int n = stream_.read(std::span(raw.data(), room));
        if (n < 0) return failStream();
        if (n == 0) return true;
        budget -= static_cast<std::size_t>(n);
        codec_.receive(ByteView(raw.data(), static_cast<std::size_t>(n)), pending_);
        if (!sendRaw(codec_.takeOutput())) return false;
        for (auto& sb : codec_.takeSubnegotiations()) {
            if (sb.option != TelnetCodec::kComPortOption || sb.value.empty()) continue;
            const std::uint8_t code = sb.value.front();
            if (code <= kServerOffset) continue;
            const auto command = static_cast<std::uint8_t>(code - kServerOffset);
            answers_[command] = Bytes(sb.value.begin() + 1, sb.value.end());
            awaited_.erase(command);
        }
    }
    return true;
}

int Rfc2217Port::read(std::span<std::uint8_t> buffer)
{
    if (!isOpen()) {
        stream_.read(buffer);  // for the stream's "not connected" reason
        failStream();
        return -1;
    }
    const bool alive = pump();
    if (pending_.empty()) return alive ? 0 : -1;
    const std::size_t n = std::min(buffer.size(), pending_.size());
    std::copy_n(pending_.begin(), n, buffer.begin());
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<int>(n);
}

int Rfc2217Port::write(ByteView data, std::chrono::milliseconds timeout)
{
    const Bytes escaped = TelnetCodec::escape(data);
    const int n = stream_.write(escaped, timeout);
    if (n == static_cast<int>(escaped.size())) return static_cast<int>(data.size());
    failStream();
    if (n <= 0) return -1;
    // The data bytes whose every escaped byte went out.
    int whole = 0;
    std::size_t at = 0;
    for (const std::uint8_t b : data) {
        at += b == TelnetCodec::kIac ? 2 : 1;
        if (at > static_cast<std::size_t>(n)) break;
        ++whole;
    }
    return whole > 0 ? whole : -1;
}

ByteTransport::Wait Rfc2217Port::waitReadable(std::chrono::microseconds timeout)
{
    using namespace std::chrono;
    if (!isOpen()) {
        stream_.waitReadable(timeout);
        failStream();
        return Wait::Failed;
    }
    const auto deadline = steady_clock::now() + std::max(timeout, microseconds(0));
    while (pending_.empty()) {
        const auto left = ceil<microseconds>(deadline - steady_clock::now());
        const Wait w = stream_.waitReadable(std::max(left, microseconds(0)));
        if (w == Wait::TimedOut) return w;
        if (w == Wait::Failed) {
            failStream();
            return Wait::Failed;
        }
        // Readable may have brought only Telnet commands: then the wait goes on.
        if (!pump()) return pending_.empty() ? Wait::Failed : Wait::Readable;
    }
    return Wait::Readable;
}

bool Rfc2217Port::sendCommand(Command command, ByteView value)
{
    if (codec_.localRefused(TelnetCodec::kComPortOption)) {
        return fail(SerialError::Unsupported, "the server refuses RFC 2217 line control");
    }
    Bytes payload{command};
    payload.insert(payload.end(), value.begin(), value.end());
    awaited_[command] = Bytes(value.begin(), value.end());
    return sendRaw(TelnetCodec::subnegotiation(TelnetCodec::kComPortOption, payload));
}

bool Rfc2217Port::awaitAnswers()
{
    const auto deadline = Clock::now() + answerWait_;
    while (!awaited_.empty() && !serverSilent_) {
        if (codec_.localRefused(TelnetCodec::kComPortOption)) {
            return fail(SerialError::Unsupported, "the server refuses RFC 2217 line control");
        }
        const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            serverSilent_ = true;
            break;
        }
        EventPump* events = stream_.waitPump();
        const auto slice =
            events == nullptr ? left
                              : std::min<std::chrono::microseconds>(left, TcpTransport::kPumpSlice);
        const Wait w = stream_.waitReadable(slice);
        if (w == Wait::Failed) return failStream();
        if (w == Wait::TimedOut && events != nullptr) events->processPendingEvents();
        // Data that fills the buffer while the line is being set came at the settings before:
        // it goes, so that the answers behind it are read and the wait does not spin.
        if (pending_.size() >= kMaxPending) pending_.clear();
        if (!pump()) return false;
    }
    awaited_.clear();
    return true;
}

bool Rfc2217Port::setLine(int baudCode, int lineMode)
{
    if (!isOpen()) return fail(SerialError::NoSuchPort, "not connected");
    const auto rate = sio::baudRateOfCode(baudCode);
    const auto parity = parityValue(lineMode & sio::kParityMask);
    if (!rate || !parity || (lineMode & ~sio::kLineModeMask) != 0) {
        return fail(SerialError::Unsupported, "line settings not in the table");
    }
    const auto dataSize = static_cast<std::uint8_t>((lineMode & sio::kDataBitsMask) + 5);
    const std::uint8_t stopSize = (lineMode & sio::kStopBits2) != 0 ? 2 : 1;
    const Bytes baud = bigEndian(static_cast<std::uint32_t>(*rate));
    askedRate_ = *rate;
    if (!sendCommand(kSetBaudRate, baud) || !sendCommand(kSetDataSize, Bytes{dataSize}) ||
        !sendCommand(kSetParity, Bytes{*parity}) || !sendCommand(kSetStopSize, Bytes{stopSize})) {
        return false;
    }
    const std::map<std::uint8_t, Bytes> asked = awaited_;
    answers_.clear();
    if (!awaitAnswers()) return false;
    for (const auto& [command, value] : asked) {
        const auto it = answers_.find(command);
        if (it == answers_.end() || it->second == value) continue;
        const LineRefusal refusal{settingOf(command), fromBigEndian(value),
                                  fromBigEndian(it->second)};
        error_ = TransportError{SerialError::Unsupported, 0,
                                "the server at " + description() + " refused " + refusal.english(),
                                refusal};
        return false;
    }
    return true;
}

bool Rfc2217Port::setFlowControl(int flowMode)
{
    if (!isOpen()) return fail(SerialError::NoSuchPort, "not connected");
    const bool hardware = (flowMode & sio::kFlowHardware) != 0;
    const bool software = (flowMode & sio::kFlowSoftware) != 0;
    if ((flowMode & ~(sio::kFlowHardware | sio::kFlowSoftware)) != 0 || (hardware && software)) {
        return fail(SerialError::Unsupported, "flow mode not supported");
    }
    const std::uint8_t value = hardware   ? kControlHardware
                               : software ? kControlXonXoff
                                          : kControlNoFlow;
    const bool sent = sendCommand(kSetControl, Bytes{value});
    awaited_.clear();
    return sent;
}

bool Rfc2217Port::setDtr(bool on)
{
    if (!isOpen()) return fail(SerialError::NoSuchPort, "not connected");
    const bool sent = sendCommand(kSetControl, Bytes{on ? kControlDtrOn : kControlDtrOff});
    awaited_.clear();
    return sent;
}

bool Rfc2217Port::setRts(bool on)
{
    if (!isOpen()) return fail(SerialError::NoSuchPort, "not connected");
    const bool sent = sendCommand(kSetControl, Bytes{on ? kControlRtsOn : kControlRtsOff});
    awaited_.clear();
    return sent;
}

std::optional<long> Rfc2217Port::speed()
{
    if (!isOpen()) {
        fail(SerialError::NoSuchPort, "not connected");
        return std::nullopt;
    }
    if (const auto answer = serverAnswer(kSetBaudRate); answer && answer->size() == 4) {
        return static_cast<long>(fromBigEndian(*answer));
    }
    if (!askedRate_) fail(SerialError::Unsupported, "no rate asked for yet");
    return askedRate_;
}

}  // namespace ktm
