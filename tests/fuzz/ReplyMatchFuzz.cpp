// Any frame against any request in flight: the matcher never takes a frame for the request's
// answer unless it comes from the station asked, with the function asked and that function's
// length, and never calls a burst corrupt that is made of whole CRC-good frames. The input
// is split into a request and a burst; either may be closed with its CRC, so that the CRC
// test does not hide the rest. Aborts on a broken invariant; the sanitizers catch the rest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "protocol/RegisterMap.h"
#include "protocol/ReplyMatch.h"
#include "protocol/RequestBuilder.h"
#include "tests/fuzz/AnswersByHand.h"

namespace {

using ktm::fuzz::answersByHand;
using ktm::fuzz::crcGood;

void require(bool ok)
{
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace ktm;
    if (size < 2) return 0;
    const std::uint8_t mode = data[0];
    const ByteView rest(data + 1, size - 1);

    // The request: one the builder makes (a read or a write of any register, station from the
    // input), six input bytes closed with their CRC, or nothing in flight.
    std::optional<Bytes> request;
    std::size_t used = 0;
    const auto& registers = RegisterMap::all();
    switch (mode % 3) {
        case 0: {
            const RegisterId reg = registers[(rest[0] >> 1) % registers.size()].id;
            const CommandKind kind =
                (rest[0] & 1) != 0 ? CommandKind::Read : CommandKind::ValueWrite;
            const std::string address = std::to_string(rest.size() > 1 ? rest[1] : 0);
            const BuiltRequest out = RequestBuilder::build({kind, reg}, {address, "1", 0, {}});
            if (const auto* frame = std::get_if<Bytes>(&out)) request = *frame;
            used = 2;
            break;
        }
        case 1:
            if (rest.size() < 6) return 0;
            request = Bytes(rest.begin(), rest.begin() + 6);
            AppendCRC(*request);
            used = 6;
            break;
        default:
            break;
    }
    used = std::min(used, rest.size());

    // The burst: the remaining bytes, maybe closed with a CRC, maybe twice in a row.
    Bytes burst(rest.begin() + static_cast<std::ptrdiff_t>(used), rest.end());
    if ((mode & 0x08) != 0) AppendCRC(burst);
    if ((mode & 0x10) != 0) {
        const Bytes once = burst;
        burst.insert(burst.end(), once.begin(), once.end());
    }
    const bool predates = (mode & 0x20) != 0;

    const auto frames = ReplyMatch::wholeFrames(burst);
    if (frames) {
        std::size_t total = 0;
        for (const ByteView f : *frames) {
            require(crcGood(f));
            require(f.data() == burst.data() + total);
            total += f.size();
        }
        require(total == burst.size());
    }

    const bool answers = request && ReplyMatch::answers(*request, burst);
    require(answers == (request && answersByHand(*request, burst)));

    const auto verdict = ReplyMatch::judge(request, burst, predates);
    switch (verdict) {
        case ReplyMatch::Verdict::Answers:
            require(!predates && answers);
            break;
        case ReplyMatch::Verdict::DoesNotAnswer:
            require(crcGood(burst) || frames.has_value());
            require(predates || !answers);
            break;
        case ReplyMatch::Verdict::Corrupt:
            require(!crcGood(burst) && !frames.has_value());
            break;
    }
    return 0;
}
