#include "link/PosixSerialLibrary.h"

#include "link/ChannelFactory.h"
#include "link/NetEndpoint.h"

namespace ktm {

namespace {
PortChannel channelFor(const std::string& path)
{
    return ChannelFactory::make(path);
}
}  // namespace

PosixSerialLibrary::PosixSerialLibrary(PortMap map) : PosixSerialLibrary(std::move(map), channelFor)
{
}

PosixSerialLibrary::PosixSerialLibrary(PortMap map, TransportFactory factory)
    : map_(std::move(map)), factory_(factory ? std::move(factory) : channelFor)
{
}

PosixSerialLibrary::PosixSerialLibrary(PortMap map, EventPump& whileWaiting)
    : PosixSerialLibrary(std::move(map), [pump = &whileWaiting](const std::string& path) {
          return ChannelFactory::make(path, pump);
      })
{
}

PosixSerialLibrary::~PosixSerialLibrary()
{
    for (auto& entry : open_) entry.second.channel.transport->close();
}

PosixSerialLibrary::OpenPort* PosixSerialLibrary::find(int port)
{
    const auto it = open_.find(port);
    return it == open_.end() ? nullptr : &it->second;
}

int PosixSerialLibrary::fail(int port, TransportError why)
{
    errors_[port] = std::move(why);
    return -1;
}

int PosixSerialLibrary::refuseWhileWaiting(int port)
{
    return fail(port, {SerialError::Busy, 0, "the serial library is waiting for a network port"});
}

int PosixSerialLibrary::notOpen(int port)
{
    return fail(port,
                {SerialError::NoSuchPort, 0, "port " + std::to_string(port) + " is not open"});
}

int PosixSerialLibrary::lineResult(int port, const OpenPort& p, bool taken)
{
    return taken ? 0 : fail(port, p.channel.line->lastError());
}

TransportError PosixSerialLibrary::lastErrorDetail(int port) const
{
    const auto it = errors_.find(port);
    return it == errors_.end() ? TransportError{} : it->second;
}

int PosixSerialLibrary::sio_open(int port)
{
    if (waiting_) return refuseWhileWaiting(port);
    const std::string name = "port " + std::to_string(port);
    if (find(port) != nullptr) return fail(port, {SerialError::Busy, 0, name + " is open already"});
    const auto path = map_.devicePath(port);
    if (!path) return fail(port, {SerialError::NoSuchPort, 0, "no device for " + name});
    PortChannel channel = factory_(*path);
    if (!channel.transport || !channel.line) {
        const char* why = NetEndpoint::isNetworkPath(*path)
                              ? ": not a network port (tcp://HOST:PORT or rfc2217://HOST:PORT)"
                              : ": no transport for this path";
        return fail(port, {SerialError::NoSuchPort, 0, *path + why});
    }
    const bool opened = whileWaiting([&] { return channel.transport->open(); });
    if (!opened) return fail(port, channel.transport->lastError());
    open_[port] = OpenPort{std::move(channel), kInitialWriteTimeoutMs, {}, false};
    return 0;
}

int PosixSerialLibrary::sio_close(int port)
{
    if (waiting_) return refuseWhileWaiting(port);
    OpenPort* p = find(port);
    if (p == nullptr) return notOpen(port);
    p->channel.transport->close();
    open_.erase(port);
    return 0;
}

int PosixSerialLibrary::sio_ioctl(int port, int baud, int mode)
{
    if (waiting_) return refuseWhileWaiting(port);
    OpenPort* p = find(port);
    if (p == nullptr) return notOpen(port);
    p->settings.line = std::pair{baud, mode};
    const bool taken = whileWaiting([&] { return p->channel.line->setLine(baud, mode); });
    return lineResult(port, *p, taken);
}

int PosixSerialLibrary::sio_flowctrl(int port, int mode)
{
    if (waiting_) return refuseWhileWaiting(port);
    OpenPort* p = find(port);
    if (p == nullptr) return notOpen(port);
    p->settings.flow = mode;
    return lineResult(port, *p, p->channel.line->setFlowControl(mode));
}

int PosixSerialLibrary::sio_DTR(int port, int mode)
{
    if (waiting_) return refuseWhileWaiting(port);
    OpenPort* p = find(port);
    if (p == nullptr) return notOpen(port);
    p->settings.dtr = mode != 0;
    return lineResult(port, *p, p->channel.line->setDtr(mode != 0));
}

int PosixSerialLibrary::sio_RTS(int port, int mode)
{
    if (waiting_) return refuseWhileWaiting(port);
    OpenPort* p = find(port);
    if (p == nullptr) return notOpen(port);
    p->settings.rts = mode != 0;
    return lineResult(port, *p, p->channel.line->setRts(mode != 0));
}

void PosixSerialLibrary::noteFailure(int port, OpenPort& p, const TransportError& why)
{
    if (why.code == SerialError::Io) p.failed = true;
    fail(port, why);
}

bool PosixSerialLibrary::reopen(int port, OpenPort& p)
{
    ByteTransport& t = *p.channel.transport;
    LineControl& line = *p.channel.line;
    t.close();
    const LineSettings& s = p.settings;
    const bool back = t.open() && (!s.line || line.setLine(s.line->first, s.line->second)) &&
                      (!s.flow || line.setFlowControl(*s.flow)) &&
                      (!s.dtr || line.setDtr(*s.dtr)) && (!s.rts || line.setRts(*s.rts));
    if (back) {
        p.failed = false;
        return true;
    }
    // Still away: the reason of the open or of the setting that failed, as an Io failure,
    // so that the next write tries again.
    TransportError why = t.isOpen() ? line.lastError() : t.lastError();
    t.close();
    why.code = SerialError::Io;
    fail(port, why);
    return false;
}

long PosixSerialLibrary::sio_getbaud(int port)
{
    OpenPort* p = find(port);
    if (p == nullptr) return notOpen(port);
    const auto speed = p->channel.line->speed();
    return speed ? *speed : fail(port, p->channel.line->lastError());
}

int PosixSerialLibrary::sio_GetWriteTimeouts(int port, std::uint32_t& timeoutMs)
{
    OpenPort* p = find(port);
    if (p == nullptr) return notOpen(port);
    timeoutMs = p->writeTimeoutMs;
    return 0;
}

int PosixSerialLibrary::sio_SetWriteTimeouts(int port, std::uint32_t timeoutMs)
{
    OpenPort* p = find(port);
    if (p == nullptr) return notOpen(port);
    p->writeTimeoutMs = timeoutMs;
    return 0;
}

int PosixSerialLibrary::sio_write(int port, ByteView data)
{
    if (waiting_) return refuseWhileWaiting(port);
    OpenPort* p = find(port);
    if (p == nullptr) return notOpen(port);
    if (p->failed && !whileWaiting([&] { return reopen(port, *p); })) return -1;
    ByteTransport& t = *p->channel.transport;
    const int n = t.write(data, std::chrono::milliseconds(p->writeTimeoutMs));
    if (n < 0 || static_cast<std::size_t>(n) < data.size()) noteFailure(port, *p, t.lastError());
    return n;
}

int PosixSerialLibrary::sio_read(int port, std::span<std::uint8_t> buffer)
{
    if (waiting_) return 0;
    OpenPort* p = find(port);
    if (p == nullptr) return notOpen(port);
    ByteTransport& t = *p->channel.transport;
    if (p->failed && !t.isOpen()) return 0;  // away: the reason of the reopen stays
    const int n = t.read(buffer);
    if (n >= 0) return n;
    // A failed read (the device gone) reads as nothing; the reason stays for lastError.
    noteFailure(port, *p, t.lastError());
    return 0;
}

int PosixSerialLibrary::sio_wait(int port, std::int64_t timeoutUs)
{
    if (waiting_) return 0;
    OpenPort* p = find(port);
    if (p == nullptr) return notOpen(port);
    ByteTransport& t = *p->channel.transport;
    if (p->failed && !t.isOpen()) return -1;
    switch (t.waitReadable(std::chrono::microseconds(timeoutUs))) {
        case ByteTransport::Wait::Readable:
            return 1;
        case ByteTransport::Wait::TimedOut:
            return 0;
        case ByteTransport::Wait::Failed:
            break;
    }
    noteFailure(port, *p, t.lastError());
    return -1;
}

}  // namespace ktm
