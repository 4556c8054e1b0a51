#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "link/ByteTransport.h"
#include "link/LineControl.h"
#include "link/NetEndpoint.h"
#include "platform/EventPump.h"

namespace ktm {

// Raw bytes over TCP to a device server in its TCP server mode ("tcp://HOST:PORT"). The line
// settings are the server's business: they are taken without effect, and speed() answers the
// rate last asked for, so that write time-outs still scale with it. Write time-outs are the
// network's: a write waits for room in the socket's buffer, never for the far end.
//
// Opening connects without blocking and waits at most the connect time-out; a refused or
// unanswered connection names the host and port. A connection the server closed fails reads
// and waits with Io; the next open connects anew.
//
// Given an event pump, the name is resolved and the connection made on a thread of its own
// while the caller's pending events keep running (a window stays alive); without one, on the
// caller's thread.
class TcpTransport : public ByteTransport, public LineControl {
public:
    static constexpr std::chrono::milliseconds kDefaultConnectTimeout{2000};

    // How long the events wait at most while the transport waits for the network.
    static constexpr std::chrono::milliseconds kPumpSlice{10};

    explicit TcpTransport(NetEndpoint endpoint,
                          std::chrono::milliseconds connectTimeout = kDefaultConnectTimeout);
    ~TcpTransport() override;
    TcpTransport(const TcpTransport&) = delete;
    TcpTransport& operator=(const TcpTransport&) = delete;

    bool open() override;
    void close() override;
    bool isOpen() const override { return fd_ >= 0; }
    int read(std::span<std::uint8_t> buffer) override;
    int write(ByteView data, std::chrono::milliseconds timeout) override;
    Wait waitReadable(std::chrono::microseconds timeout) override;
    int pollDescriptor() const override { return fd_; }
    std::string description() const override;

    bool setLine(int baudCode, int lineMode) override;
    bool setFlowControl(int flowMode) override;
    bool setDtr(bool on) override;
    bool setRts(bool on) override;
    std::optional<long> speed() override;

    const TransportError& lastError() const override { return error_; }
    const NetEndpoint& endpoint() const { return endpoint_; }
    // Events to run while opening waits; none (the default) waits on the caller's thread.
    void setWaitPump(EventPump* pump) { pump_ = pump; }
    EventPump* waitPump() const { return pump_; }

private:
    // A connected socket, or -1 and why not.
    struct Connection {
        int fd = -1;
        TransportError error;
    };
    // Resolves and connects within the time-out; touches nothing of the object, so that it
    // may run on another thread.
    static Connection connect(const NetEndpoint& endpoint, std::chrono::milliseconds timeout);

    bool fail(SerialError why, int err, std::string_view what);
    bool failNotOpen();

    NetEndpoint endpoint_;
    std::chrono::milliseconds connectTimeout_;
    EventPump* pump_ = nullptr;
    int fd_ = -1;
    bool peerClosed_ = false;
    std::optional<long> askedRate_;
    TransportError error_;
};

}  // namespace ktm
