#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "link/ByteTransport.h"
#include "link/LineControl.h"
#include "link/NetEndpoint.h"

namespace ktm {

// Raw bytes over TCP to a device server in its TCP server mode ("tcp://HOST:PORT"). The line
// settings are the server's business: they are taken without effect, and speed() answers the
// rate last asked for, so that write time-outs still scale with it. Write time-outs are the
// network's: a write waits for room in the socket's buffer, never for the far end.
//
// Opening connects without blocking and waits at most the connect time-out; a refused or
// unanswered connection names the host and port. A connection the server closed fails reads
// and waits with Io; the next open connects anew.
class TcpTransport : public ByteTransport, public LineControl {
public:
    static constexpr std::chrono::milliseconds kDefaultConnectTimeout{2000};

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

private:
    bool fail(SerialError why, int err, std::string_view what);
    bool failNotOpen();
    // One address: connected within the time left, or the reason kept.
    int connectTo(const void* address, unsigned length, int family,
                  std::chrono::steady_clock::time_point deadline);

    NetEndpoint endpoint_;
    std::chrono::milliseconds connectTimeout_;
    int fd_ = -1;
    bool peerClosed_ = false;
    std::optional<long> askedRate_;
    TransportError error_;
};

}  // namespace ktm
