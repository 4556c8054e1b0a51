// The receive framer on both sides of the line under any bytes, in pieces, at any times, with
// any request in flight or none. Aborts on a broken invariant; the sanitizers catch the rest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "protocol/RtuFramer.h"

namespace {

void require(bool ok)
{
    if (!ok) std::abort();
}

// One side's framer and everything it was given and gave back.
struct Side {
    ktm::FrameSide side;
    ktm::RtuFramer framer;
    std::size_t maxBuffered;
    ktm::Bytes appended;
    ktm::Bytes handedOut;

    Side(ktm::FrameSide s, const ktm::RtuFramer::Options& o)
        : side(s), framer(s, o), maxBuffered(o.maxBuffered)
    {
    }

    void append(ktm::ByteView bytes, std::int64_t now)
    {
        framer.append(bytes, now);
        appended.insert(appended.end(), bytes.begin(), bytes.end());
        require(framer.buffered() <= maxBuffered);
    }

    void take(std::int64_t now) { check(framer.take(now), now); }

    // The caller's wait is over: nothing stays held.
    void flush(std::int64_t now)
    {
        check(framer.flush(now), now);
        require(framer.buffered() == 0 && !framer.deadline().has_value());
    }

    void check(const std::vector<ktm::RtuFramer::Piece>& pieces, std::int64_t now)
    {
        using Kind = ktm::RtuFramer::Piece::Kind;
        for (const auto& piece : pieces) {
            const ktm::Bytes& b = piece.bytes;
            require(!b.empty() && b.size() <= maxBuffered);
            const bool crcGood = ktm::CheckCRC(b, static_cast<std::int16_t>(b.size()));
            switch (piece.kind) {
                case Kind::Frame:
                    // The request sizes its answer as the answer's own head does.
                    require(crcGood && ktm::RtuFramer::frameLength(side, b) == b.size());
                    break;
                case Kind::Unsized:
                    require(crcGood && b.size() >= 4);
                    break;
                case Kind::Rejected:
                    require(!crcGood || b.size() < 4);
                    break;
                case Kind::Overflow:
                    require(b.size() == maxBuffered);
                    break;
            }
            handedOut.insert(handedOut.end(), b.begin(), b.end());
        }
        // Nothing invented, nothing reordered: what came out is what went in, so far.
        require(handedOut.size() + framer.buffered() == appended.size());
        require(std::equal(handedOut.begin(), handedOut.end(), appended.begin()));
        // Nothing held, nothing due; what is held is due later, unless it is the start of the
        // expected answer, which only more bytes or a flush end.
        const auto due = framer.deadline();
        require(framer.buffered() > 0 || !due.has_value());
        require(!due.has_value() || *due > now);
    }

    // What is held when the line is dropped is the tail of what was appended, and only that goes.
    void reset(std::int64_t now)
    {
        take(now);
        appended.resize(appended.size() - framer.buffered());
        framer.reset();
        require(framer.buffered() == 0 && !framer.deadline().has_value());
        require(framer.take(now + 60'000'000).empty());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace ktm;
    std::size_t i = 0;
    auto next = [&]() -> std::uint8_t { return i < size ? data[i++] : 0; };

    RtuFramer::Options options;
    options.silenceUs = 100 + next() * 40;                  // up to about 10 ms
    options.graceUs = next() * 200;                         // up to about 50 ms
    if (next() % 4 == 0) options.maxBuffered = 1 + next();  // small buffers now and then
    Side sides[] = {{FrameSide::Requests, options}, {FrameSide::Replies, options}};

    std::int64_t now = 1'000'000;
    Bytes chunk;
    // Script: op, then its arguments. 0: bytes arrive; 1: bytes with their CRC arrive (so that
    // frames are common); 2: time passes and both take; 3: the silence changes; 4: reset;
    // 5: a request goes out (read, write or another function, any station) or none; 6: flush.
    while (i < size) {
        const int op = next() % 7;
        switch (op) {
            case 0:
            case 1: {
                chunk.clear();
                const std::size_t n = next() % 64u;
                for (std::size_t k = 0; k < n && i < size; ++k) chunk.push_back(next());
                if (op == 1 && !chunk.empty()) AppendCRC(chunk);
                now += next() * 50;
                for (Side& s : sides) s.append(chunk, now);
                break;
            }
            case 2:
                now += next() * 100;
                for (Side& s : sides) s.take(now);
                break;
            case 3: {
                const std::int64_t silence = 100 + next() * 40;
                for (Side& s : sides) s.framer.setSilenceUs(silence);
                break;
            }
            case 4:
                for (Side& s : sides) s.reset(now);
                break;
            case 5: {
                constexpr std::uint8_t kFunctions[] = {0x03, 0x06, 0x10, 0x83};
                Bytes request{next(), kFunctions[next() % 4], next(), next(), next(), next()};
                AppendCRC(request);
                if (next() % 8 == 0) request.clear();
                for (Side& s : sides) s.framer.expect(request);
                break;
            }
            case 6:
                for (Side& s : sides) s.flush(now);
                break;
        }
    }
    // A long quiet line ends everything but the start of an expected answer, which is shorter
    // than any answer; the flush ends that too: every byte comes back out, once, in order.
    now += 60'000'000;
    for (Side& s : sides) {
        s.take(now);
        require(s.framer.buffered() < ktm::RtuFramer::kMaxFrameBytes);
        s.flush(now);
        require(s.handedOut == s.appended);
    }
    return 0;
}
