#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "link/PortChannel.h"
#include "link/PortMap.h"
#include "link/SerialLibrary.h"
#include "platform/EventPump.h"

namespace ktm {

// The serial library over port numbers: the PortMap gives each number its path, the transport
// factory makes the channel for that path when the port opens, and every call goes to the
// channel's transport or its line control. The write time-outs are kept here, per port. Ports
// left open are closed with the library.
//
// Without a factory of its own the path's scheme picks the transport (ChannelFactory): a
// device server on the network for tcp:// and rfc2217://, otherwise a serial terminal
// (TermiosPort): taken exclusively, only tty devices opened, nothing ever created, and left
// as it was found once closed. A device that vanished (unplugged adapter, pseudo-terminal master
// gone) reads as nothing, and its writes and waits fail with Io.
//
// Given an event pump, a network port lets its events run while it connects and waits for
// its server (opening, setting the line, reopening before a write). Calls that those events
// make meanwhile find the library waiting: reads and waits see nothing, the other calls fail
// with Busy and change nothing.
class PosixSerialLibrary : public SerialLibrary {
public:
    static constexpr std::uint32_t kInitialWriteTimeoutMs = 1000;

    explicit PosixSerialLibrary(PortMap map);
    // An empty factory is ChannelFactory::make.
    PosixSerialLibrary(PortMap map, TransportFactory factory);
    // ChannelFactory::make with events to run while a network port waits.
    PosixSerialLibrary(PortMap map, EventPump& whileWaiting);
    ~PosixSerialLibrary() override;
    PosixSerialLibrary(const PosixSerialLibrary&) = delete;
    PosixSerialLibrary& operator=(const PosixSerialLibrary&) = delete;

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
    // The settings applied, to be applied again when the device comes back.
    struct LineSettings {
        std::optional<std::pair<int, int>> line;  // baud code, line mode
        std::optional<int> flow;
        std::optional<bool> dtr;
        std::optional<bool> rts;
    };
    struct OpenPort {
        PortChannel channel;
        std::uint32_t writeTimeoutMs;
        LineSettings settings;
        bool failed = false;  // a read, wait or write failed as a vanished device does
    };

    OpenPort* find(int port);
    int fail(int port, TransportError why);
    // A call made by the events run while the library waits.
    int refuseWhileWaiting(int port);
    int notOpen(int port);
    // 0 when the line took it, otherwise its reason is kept.
    int lineResult(int port, const OpenPort& p, bool taken);
    void noteFailure(int port, OpenPort& p, const TransportError& why);
    // A port whose device vanished is opened again and given its settings again; false
    // with the reason kept while the device is still away.
    bool reopen(int port, OpenPort& p);

    PortMap map_;
    TransportFactory factory_;
    std::map<int, OpenPort> open_;
    // Runs a call that may let events run, with the library marked as waiting meanwhile.
    template <typename Call>
    auto whileWaiting(Call call)
    {
        struct Done {
            bool& flag;
            ~Done() { flag = false; }
        };
        waiting_ = true;
        const Done done{waiting_};
        return call();
    }

    std::map<int, TransportError> errors_;
    bool waiting_ = false;  // inside a call that may let events run
};

}  // namespace ktm
