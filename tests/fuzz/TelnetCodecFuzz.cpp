// The Telnet layer under any bytes from a server, cut at any places. Aborts on a broken
// invariant; the sanitizers catch the rest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "link/TelnetCodec.h"

namespace {

void require(bool ok)
{
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    // The first byte picks the cut: pieces of 1 to 16 bytes.
    const std::size_t piece = (data[0] & 0x0F) + 1;
    const ktm::ByteView input(data + 1, size - 1);

    ktm::TelnetCodec whole;
    ktm::TelnetCodec cut;
    whole.greeting();
    cut.greeting();
    ktm::Bytes wholeData;
    ktm::Bytes cutData;
    whole.receive(input, wholeData);
    std::size_t answers = 0;
    for (std::size_t at = 0; at < input.size(); at += piece) {
        cut.receive(input.subspan(at, std::min(piece, input.size() - at)), cutData);
        answers += cut.takeOutput().size();
    }
    // Cutting changes nothing; data never grows; every answer is three bytes, one at most
    // for each three bytes received.
    require(wholeData == cutData);
    require(wholeData.size() <= input.size());
    const ktm::Bytes wholeAnswers = whole.takeOutput();
    require(wholeAnswers.size() == answers);
    require(answers % 3 == 0 && answers <= input.size());
    for (const auto& sb : whole.takeSubnegotiations()) {
        require(sb.value.size() <= ktm::TelnetCodec::kMaxSubnegotiation);
    }
    // Data escaped and received again is the same data.
    ktm::TelnetCodec again;
    ktm::Bytes back;
    again.receive(ktm::TelnetCodec::escape(input), back);
    require(back == ktm::Bytes(input.begin(), input.end()));
    return 0;
}
