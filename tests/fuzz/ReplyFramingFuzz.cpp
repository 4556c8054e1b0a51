// The line-speed reply path (Session::transact over cComm::ReceiveFrame and the framer) under
// any bytes in any pieces at any times, against any request: reads, writes, other functions,
// broadcasts, any station and count. Time is the fake library's, so a time-out of seconds
// costs nothing. Aborts on a broken invariant; the sanitizers catch the rest:
// - every byte the library handed over comes out once, in order: in a piece the link hands
//   out, in a frame the session records, or in what a discard drops;
// - no piece is longer than a frame, and a wait never outlasts its time-out or spins;
// - an accepted reply answers its request (station, function, length, echo);
// - the request's correct answer, cut anywhere and paused anyhow within the time-out on a
//   quiet line, is accepted whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "link/Session.h"
#include "link/cComm.h"
#include "link/fake/FakeLineClock.h"
#include "link/fake/FakeSerialLibrary.h"
#include "protocol/RtuFramer.h"
#include "tests/fuzz/AnswersByHand.h"

namespace {

using namespace ktm;
using fuzz::answersByHand;
using fuzz::crcGood;

void require(bool ok)
{
    if (!ok) std::abort();
}

// The fake library, with every byte it hands over and every wait counted.
class Recording : public FakeSerialLibrary {
public:
    int sio_read(int port, std::span<std::uint8_t> buffer) override
    {
        const int n = FakeSerialLibrary::sio_read(port, buffer);
        if (n > 0) handedOver.insert(handedOver.end(), buffer.begin(), buffer.begin() + n);
        if (n > 0) ++reads;
        return n;
    }
    int sio_wait(int port, std::int64_t timeoutUs) override
    {
        ++waits;
        return FakeSerialLibrary::sio_wait(port, timeoutUs);
    }
    Bytes handedOver;
    std::size_t reads = 0;
    std::size_t waits = 0;
};

// What came out of the link so far, checked against what went in, in order.
struct Ledger {
    const Bytes& in;
    std::size_t consumed = 0;

    void piece(ByteView bytes)
    {
        require(!bytes.empty() && bytes.size() <= RtuFramer::kMaxFrameBytes);
        require(consumed + bytes.size() <= in.size());
        require(std::equal(bytes.begin(), bytes.end(), in.begin() + static_cast<long>(consumed)));
        consumed += bytes.size();
    }
    void dropped(std::size_t n)
    {
        consumed += n;
        require(consumed <= in.size());
    }
};

// The correct answer to a request: the data of a read from the input, the echo of a write,
// or the exception; nothing for a request nobody answers.
Bytes answerTo(const Bytes& request, std::uint8_t variant)
{
    if (request.size() != 8 || request[0] == 0) return {};
    Bytes out{request[0], request[1]};
    const unsigned n = request[4] * 256u + request[5];
    if (variant % 4 == 0) {
        out[1] |= 0x80;
        out.push_back(static_cast<std::uint8_t>(1 + variant % 11));
    } else if (request[1] == 0x03 && n >= 1 && n <= 125) {
        out.push_back(static_cast<std::uint8_t>(2 * n));
        for (unsigned i = 0; i < 2 * n; ++i) out.push_back(static_cast<std::uint8_t>(variant + i));
    } else if (request[1] == 0x06) {
        out.assign(request.begin(), request.begin() + 6);
    } else {
        return {};
    }
    AppendCRC(out);
    return out;
}

constexpr int kRates[] = {1200, 9600, 19200, 115200};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::size_t i = 0;
    auto next = [&]() -> std::uint8_t { return i < size ? data[i++] : 0; };

    auto library = std::make_unique<Recording>();
    Recording& fake = *library;
    FakeLineClock clock;
    clock.fake = &fake;
    cComm link(std::move(library), clock);
    require(link.Open(1, LineParameters{kRates[next() % 4]}) == cComm::OpenResult::Opened);
    Session session(link, [] { return std::uint16_t{0xA55A}; });
    session.frames().setLimit(0);
    Ledger ledger{fake.handedOver};
    session.frames().Added.connect([&](const CapturedFrame& f) {
        if (f.direction == CapturedFrame::Direction::Received) ledger.piece(f.bytes);
    });
    const auto discard = [&] {
        // A discard reads a bounded number of times: drain until nothing is left that came.
        while (const std::size_t n = link.DiscardInput()) ledger.dropped(n);
    };

    // The next request: a read of any count, a write, another function; any station.
    const auto request = [&] {
        constexpr std::uint8_t kFunctions[] = {0x03, 0x03, 0x06, 0x10};
        Bytes q{next(), kFunctions[next() % 4], next(), next(), 0, next()};
        if (q[1] == 0x03) q[5] = static_cast<std::uint8_t>(q[5] % 130);
        AppendCRC(q);
        return q;
    };

    // Script: op, then its arguments. 0: bytes arrive after a pause; 1: the same closed with
    // their CRC; 2: a transaction; 3: a transaction whose correct answer comes cut in pieces;
    // 4: the link hands out one piece for a request; 5: discard.
    while (i < size) {
        switch (next() % 6) {
            case 0:
            case 1: {
                const bool crc = data[i - 1] % 6 == 1;
                Bytes chunk;
                const std::size_t n = next() % 64u + (next() % 4 == 0 ? next() * 4u : 0u);
                for (std::size_t k = 0; k < n && i < size; ++k) chunk.push_back(next());
                if (crc && !chunk.empty()) AppendCRC(chunk);
                if (!chunk.empty()) fake.queueReadAfter(1, next() * 500, std::move(chunk));
                break;
            }
            case 2:
            case 3: {
                const bool planned = data[i - 1] % 6 == 3;
                const Bytes q = request();
                const std::chrono::microseconds timeout(next() * 8000 + 1);
                discard();
                const bool quiet = fake.queuedChunks(1) == 0;
                const Bytes answer = planned ? answerTo(q, next()) : Bytes{};
                if (!answer.empty()) {
                    // Cut anywhere, paused anyhow, the last byte within the time-out.
                    const std::size_t cuts = 1 + next() % 4;
                    std::int64_t at = 0;
                    std::size_t from = 0;
                    std::vector<std::pair<std::int64_t, Bytes>> pieces;
                    for (std::size_t c = 0; c < cuts && from < answer.size(); ++c) {
                        const std::size_t to =
                            c + 1 == cuts ? answer.size()
                                          : std::min(answer.size(), from + 1 + next() % 8u);
                        at += next() * 1000 % std::max<std::int64_t>(1, timeout.count() / 5);
                        pieces.emplace_back(at, Bytes(answer.begin() + static_cast<long>(from),
                                                      answer.begin() + static_cast<long>(to)));
                        from = to;
                    }
                    fake.onWrite = [&fake, pieces](int port, ByteView) {
                        for (const auto& [delay, bytes] : pieces) {
                            fake.queueReadAfter(port, delay, bytes);
                        }
                        fake.onWrite = nullptr;
                    };
                }
                const std::size_t readsBefore = fake.reads;
                const std::size_t waitsBefore = fake.waits;
                const SessionOutcome o = session.transact(q, timeout);
                fake.onWrite = nullptr;
                using K = SessionOutcome::Kind;
                require(o.kind != K::NotSent && o.kind != K::PortFailed);
                require(fake.nowUs() - o.sentUs <= timeout.count());
                require(fake.waits - waitsBefore <= 4 * (fake.reads - readsBefore) + 8);
                if (o.kind == K::Answered || o.kind == K::Exception) {
                    require(answersByHand(q, o.reply));
                    require(((o.reply[1] & 0x80) != 0) == (o.kind == K::Exception));
                }
                if (o.overlong) require(o.kind == K::CrcFailure || o.kind == K::Unexpected);
                if (!answer.empty() && quiet) {
                    require(o.kind == K::Answered || o.kind == K::Exception);
                    require(o.reply == answer);
                }
                break;
            }
            case 4: {
                const Bytes q = request();
                const cComm::Received r =
                    link.ReceiveFrame(std::chrono::microseconds(next() * 2000), q);
                using R = cComm::Received::Kind;
                require(r.kind != R::Failed);
                if (r.kind == R::TimedOut) {
                    require(r.bytes.empty());
                } else {
                    ledger.piece(r.bytes);
                }
                if (r.kind == R::Frame) {
                    require(crcGood(r.bytes));
                    require(RtuFramer::frameLength(FrameSide::Replies, r.bytes) == r.bytes.size());
                }
                if (r.kind == R::Overflow) require(r.bytes.size() == RtuFramer::kMaxFrameBytes);
                break;
            }
            case 5:
                discard();
                break;
        }
    }
    // Whatever arrives later is read and dropped too: nothing went astray.
    fake.passTime(60'000'000);
    discard();
    require(ledger.consumed == fake.handedOver.size());
    return 0;
}
