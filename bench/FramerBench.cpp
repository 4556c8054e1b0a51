#include <benchmark/benchmark.h>

#include "protocol/RtuFramer.h"

namespace ktm {
namespace {

Bytes frames(Bytes frame, std::size_t total)
{
    AppendCRC(frame);
    Bytes out;
    while (out.size() + frame.size() <= total) out.insert(out.end(), frame.begin(), frame.end());
    return out;
}

// One 4 KiB read after another, as a line-speed session hands them over, taking after each;
// with the request in flight whose answer the framer expects, if any.
void run(benchmark::State& state, FrameSide side, const Bytes& stream, ByteView request = {})
{
    RtuFramer framer(side);
    framer.expect(request);
    std::int64_t now = 0;
    std::size_t pieces = 0;
    for (auto _ : state) {
        framer.append(stream, now);
        now += 10;
        pieces += framer.take(now).size();
    }
    benchmark::DoNotOptimize(pieces);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
}

void JoinedReadReplies(benchmark::State& state)
{
    run(state, FrameSide::Replies, frames({0x01, 0x03, 0x02, 0x00, 0xEA}, 4096));
}
BENCHMARK(JoinedReadReplies);

// The same replies as the answers of the request in flight, sized by the request.
void JoinedAnswersToTheRequest(benchmark::State& state)
{
    Bytes request{0x01, 0x03, 0x00, 0x00, 0x00, 0x01};
    AppendCRC(request);
    run(state, FrameSide::Replies, frames({0x01, 0x03, 0x02, 0x00, 0xEA}, 4096), request);
}
BENCHMARK(JoinedAnswersToTheRequest);

void JoinedLongestReadReplies(benchmark::State& state)
{
    Bytes reply = {0x01, 0x03, 0xFB};
    reply.resize(254, 0x5A);
    run(state, FrameSide::Replies, frames(reply, 4096));
}
BENCHMARK(JoinedLongestReadReplies);

void JoinedRequests(benchmark::State& state)
{
    run(state, FrameSide::Requests, frames({0x01, 0x03, 0x00, 0x00, 0x00, 0x01}, 4096));
}
BENCHMARK(JoinedRequests);

// Noise that no length explains: cut into buffer-sized pieces.
void Flood(benchmark::State& state)
{
    run(state, FrameSide::Requests, Bytes(4096, 0x55));
}
BENCHMARK(Flood);

}  // namespace
}  // namespace ktm
