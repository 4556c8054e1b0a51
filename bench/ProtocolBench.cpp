/*
 * Times the protocol layer's CPU work in memory, with no port open: the CRC by table and bit by
 * bit over the same bytes, then one request built and one reply decoded. The CRC pair also reports
 * bytes per second, so that different sizes compare.
 */
#include <benchmark/benchmark.h>

#include "protocol/Crc16Table.h"
#include "protocol/FrameCodec.h"
#include "protocol/ReplyDecoder.h"
#include "protocol/RequestBuilder.h"

namespace ktm {
namespace {

Bytes sample(std::size_t n)
{
    Bytes b(n);
    // 131 is odd, so the bytes run through all 256 values before repeating: 7, 138, then 269 cut
    // to 13.
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 131 + 7);
    return b;
}

void CrcTable(benchmark::State& state)
{
    const Bytes data = sample(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(Crc16Table::compute(data));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(CrcTable)->Arg(6)->Arg(256)->Arg(20480);

void CrcBitwise(benchmark::State& state)
{
    const Bytes data = sample(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(Crc16Table::computeBitwise(data));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(CrcBitwise)->Arg(6)->Arg(256)->Arg(20480);

// A temperature read as the console makes it: the frame with its CRC, then display text.
void BuildTemperatureRequest(benchmark::State& state)
{
    const ModuleCommand read{CommandKind::Read, RegisterId::Temperature};
    for (auto _ : state) {
        const BuiltRequest out = RequestBuilder::build(read, {"1", "", -1, GuardSettings{}});
        // std::get throws if build gave anything but a frame, so the inputs above must stay valid.
        benchmark::DoNotOptimize(GetHEXString(std::get<Bytes>(out)));
    }
}
BENCHMARK(BuildTemperatureRequest);

// The reply side: CRC test, decoding and the monitor's display text.
void DecodeTemperatureReply(benchmark::State& state)
{
    const Bytes reply{0x01, 0x03, 0x02, 0x00, 0xEA, 0x39, 0xCB};
    for (auto _ : state) {
        // Bytes edited without their CRC fail here, and the loop then times the check alone
        // without reporting an error.
        if (CheckCRC(reply, static_cast<std::int16_t>(reply.size()))) {
            benchmark::DoNotOptimize(
                DecodeReply(reply, ReplyExpectation::reading(RegisterId::Temperature), 0xA55A));
            benchmark::DoNotOptimize(GetHEXString(reply));
        }
    }
}
BENCHMARK(DecodeTemperatureReply);

}  // namespace
}  // namespace ktm
