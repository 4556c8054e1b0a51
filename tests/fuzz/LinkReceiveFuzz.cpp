// The link's receive path under arbitrary reads: what sio_read hands over (any bytes, any
// claimed count, errors) at any timing, taken by the session at each announcement (the reply
// matched against the request in flight and decoded), as the console does. Aborts on a
// broken invariant; the sanitizers catch the rest.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>

#include "link/Session.h"
#include "link/cComm.h"
#include "platform/fake/VirtualScheduler.h"
#include "platform/fake/VirtualTimer.h"
#include "protocol/ModbusRequest.h"
#include "protocol/RegisterMap.h"
#include "protocol/ReplyDecoder.h"

namespace {

void require(bool ok)
{
    if (!ok) std::abort();
}

// A library that opens anything and whose reads follow the script.
class ScriptedLibrary : public ktm::SerialLibrary {
public:
    struct Read {
        ktm::Bytes bytes;
        int claimed;  // what sio_read answers; may disagree with the bytes
    };
    std::deque<Read> reads;

    int sio_open(int) override { return 0; }
    int sio_close(int) override { return 0; }
    int sio_ioctl(int, int, int) override { return 0; }
    int sio_flowctrl(int, int) override { return 0; }
    int sio_DTR(int, int) override { return 0; }
    int sio_RTS(int, int) override { return 0; }
    long sio_getbaud(int) override { return 9600; }
    int sio_GetWriteTimeouts(int, std::uint32_t& t) override
    {
        t = 100;
        return 0;
    }
    int sio_SetWriteTimeouts(int, std::uint32_t) override { return 0; }
    int sio_write(int, ktm::ByteView data) override { return static_cast<int>(data.size()); }
    int sio_read(int, std::span<std::uint8_t> buffer) override
    {
        if (reads.empty()) return 0;
        Read r = std::move(reads.front());
        reads.pop_front();
        std::copy_n(r.bytes.begin(), std::min(r.bytes.size(), buffer.size()), buffer.begin());
        return r.claimed;
    }
    int sio_wait(int, std::int64_t) override { return reads.empty() ? 0 : 1; }
    ktm::TransportError lastErrorDetail(int) const override { return {}; }
};

// A write, the reset, or a read of a register: the session takes every reply, as the console
// does until it searches.
ktm::ReplyExpectation expectation(std::uint8_t pick)
{
    using ktm::ReplyExpectation;
    const auto& map = ktm::RegisterMap::all();
    switch (pick % 3) {
        case 0:
            return ReplyExpectation{};
        case 1:
            return ReplyExpectation::reset();
        default:
            return ReplyExpectation::reading(map[pick / 3 % map.size()].id);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace ktm;
    VirtualScheduler clock(size > 0 ? 0xFFFFFF00u + data[0] : 0);  // near the tick wrap
    auto timer = clock.createTimer();
    auto library = std::make_unique<ScriptedLibrary>();
    ScriptedLibrary& lib = *library;
    cComm link(std::move(library), clock);
    link.InitObject(*timer);
    require(link.OpenComm(1, 9600, 0, 0) == 0);

    auto replyTimer = clock.createTimer();
    Session session(
        link, *replyTimer, [] { return std::uint16_t{0xA55A}; }, 0);
    session.expect(ReplyExpectation::reading(RegisterId::Temperature));
    session.Replied.connect([&](const SessionOutcome& o) {
        require(!o.reply.empty() && o.reply.size() <= cComm::kReceiveBufferSize);
        require(link.DataLen() == 0);
        const bool answered =
            o.kind == SessionOutcome::Kind::Answered || o.kind == SessionOutcome::Kind::Exception;
        // Only an answer to the request in flight is decoded, and only from a good frame.
        require(answered || (!o.decoded.reading && !o.decoded.resetConfirmed));
        if (answered) {
            require(!o.request.empty());
            require(CheckCRC(o.reply, static_cast<std::int16_t>(o.reply.size())));
            require(o.reply[0] == o.request[0] || o.request[0] == 0);
        }
    });

    // Script: op, then its arguments. 0: a read of n bytes; 1: a read claiming a count;
    // 2: time passes; 3: what is expected changes; 4: the link closes and opens again;
    // 5: a request goes out (a console read of a register, any station).
    std::size_t i = 1;
    auto next = [&]() -> std::uint8_t { return i < size ? data[i++] : 0; };
    while (i < size) {
        switch (next() % 6) {
            case 0: {
                const std::size_t n = next() * 8u + next() % 8u;
                ScriptedLibrary::Read r;
                for (std::size_t k = 0; k < n && i < size; ++k) r.bytes.push_back(next());
                r.claimed = static_cast<int>(r.bytes.size());
                lib.reads.push_back(std::move(r));
                break;
            }
            case 1: {
                const int claimed = static_cast<std::int8_t>(next()) * 64;
                lib.reads.push_back({Bytes(16, 0x55), claimed});
                break;
            }
            case 2:
                clock.advance(next() * 2);
                break;
            case 3:
                session.expect(expectation(next()));
                break;
            case 5: {
                const auto& map = RegisterMap::all();
                const RegisterInfo& reg = map[next() % map.size()];
                session.send(ModbusRequest::read(next(), reg.address));
                break;
            }
            case 4:
                link.CloseComm();
                require(link.OpenComm(1, 9600, 0, 0) == 0);
                break;
        }
        require(link.DataLen() >= 0 && link.DataLen() <= cComm::kReceiveBufferSize);
    }
    // Once the reads run dry the line is quiet: nothing may stay unannounced. Each poll takes
    // one scripted read, so the wait is as long as the queue.
    const auto polls = static_cast<std::int64_t>(lib.reads.size()) + 1;
    require(clock.advanceUntil([&] { return lib.reads.empty(); }, polls * cComm::kPollIntervalMs));
    clock.advance(200);
    require(link.DataLen() == 0);
    return 0;
}
