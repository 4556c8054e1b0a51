#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "link/ByteTransport.h"
#include "link/LineControl.h"
#include "link/TcpTransport.h"
#include "link/TelnetCodec.h"

namespace ktm {

// A serial port on a device server that speaks Telnet Com Port Control (RFC 2217,
// "rfc2217://HOST:PORT"): the bytes go through the Telnet layer (TelnetCodec) over a TCP
// connection, and the line settings as COM-PORT-OPTION sub-negotiations.
//
// setLine waits a little for the server's answers and refuses a setting the server answers
// with another value, naming it and the answer (TransportError::refusal); a server that does
// not answer at all is tolerated (the settings asked
// for are then taken as set, and later settings do not wait for it again). Flow control and
// the modem lines are sent without waiting. speed() is the rate the server answered, or the
// one asked for. Given an event pump, the connect and the wait for answers let the caller's
// pending events run.
class Rfc2217Port : public ByteTransport, public LineControl {
public:
    static constexpr std::chrono::milliseconds kAnswerWait{500};
    // Data held for read() at most: a few KiB past the longest frame. Beyond it the socket
    // keeps the rest, and TCP makes a peer that floods wait.
    static constexpr std::size_t kMaxPending = 4096;

    // RFC 2217 client commands; the server answers each with the code plus 100.
    enum Command : std::uint8_t {
        kSetBaudRate = 1,
        kSetDataSize = 2,
        kSetParity = 3,
        kSetStopSize = 4,
        kSetControl = 5,
        kServerOffset = 100,
    };

    explicit Rfc2217Port(
        NetEndpoint endpoint,
        std::chrono::milliseconds connectTimeout = TcpTransport::kDefaultConnectTimeout,
        std::chrono::milliseconds answerWait = kAnswerWait);
    ~Rfc2217Port() override;
    Rfc2217Port(const Rfc2217Port&) = delete;
    Rfc2217Port& operator=(const Rfc2217Port&) = delete;

    bool open() override;
    void close() override;
    bool isOpen() const override { return stream_.isOpen(); }
    int read(std::span<std::uint8_t> buffer) override;
    int write(ByteView data, std::chrono::milliseconds timeout) override;
    Wait waitReadable(std::chrono::microseconds timeout) override;
    int pollDescriptor() const override { return stream_.pollDescriptor(); }
    std::string description() const override { return stream_.description(); }

    bool setLine(int baudCode, int lineMode) override;
    bool setFlowControl(int flowMode) override;
    bool setDtr(bool on) override;
    bool setRts(bool on) override;
    std::optional<long> speed() override;

    const TransportError& lastError() const override { return error_; }

    // Events to run while opening and setting the line wait; none by default.
    void setWaitPump(EventPump* pump) { stream_.setWaitPump(pump); }

    // The value the server last answered for a command (its code, not plus 100).
    std::optional<Bytes> serverAnswer(Command command) const;

private:
    bool fail(SerialError why, std::string_view what);
    bool failStream();
    // Reads what the socket holds, as far as there is room for data and at most kMaxPending
    // bytes a call, answers the negotiation and keeps data and answers.
    bool pump();
    bool sendRaw(const Bytes& bytes);
    bool sendCommand(Command command, ByteView value);
    // Until every command sent since the last wait is answered, the time is up or the server
    // refused the option; false with the reason when the server refused or the stream failed.
    bool awaitAnswers();

    TcpTransport stream_;
    TelnetCodec codec_;
    std::chrono::milliseconds answerWait_;
    Bytes pending_;  // data received, not yet read
    std::map<std::uint8_t, Bytes> answers_;
    std::map<std::uint8_t, Bytes> awaited_;  // command -> value sent
    bool serverSilent_ = false;
    std::optional<long> askedRate_;
    TransportError error_;
};

}  // namespace ktm
