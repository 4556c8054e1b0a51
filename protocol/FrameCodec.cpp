/*
 * Converts frames between hex text and bytes, and computes, appends and checks the CRC that closes
 * them. Parsing reports bad text as an empty optional, so a partly read frame never reaches the
 * caller. GetCRC, CheckCRC and AppendCRC share one table-driven checksum and keep its low byte
 * ahead of its high byte. The remaining functions convert single values and hold no state.
 */
#include "protocol/FrameCodec.h"

#include <algorithm>
#include <cmath>

#include "protocol/Crc16Table.h"

namespace ktm {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

std::optional<std::uint8_t> hexDigit(char c)
{
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    return std::nullopt;
}

// Builds the byte digit by digit: "1F" gives 1 * 16 + 15 = 31, and a lone "A" gives 10. The
// two-digit limit keeps the result within 8 bits.
std::optional<std::uint8_t> parseHexByte(std::string_view part)
{
    if (part.empty() || part.size() > 2) return std::nullopt;
    std::uint8_t value = 0;
    for (const char c : part) {
        const auto d = hexDigit(c);
        if (!d) return std::nullopt;
        value = static_cast<std::uint8_t>(value * 16 + *d);
    }
    return value;
}

std::string twoDigits(std::uint8_t b)
{
    return {kDigits[b >> 4], kDigits[b & 0x0F]};
}

// A negative count must be caught before the cast to size_t, which would turn it into a huge
// number.
std::size_t clampCount(ByteView data, std::int16_t nums)
{
    return nums <= 0 ? 0 : std::min(data.size(), static_cast<std::size_t>(nums));
}

}  // namespace

std::optional<Bytes> GetByteArrForHexString(std::string_view inHexString,
                                            std::string_view Delimiter)
{
    const auto first = inHexString.find_first_not_of(' ');
    if (first == std::string_view::npos || Delimiter.empty()) return std::nullopt;
    const auto last = inHexString.find_last_not_of(' ');
    std::string_view text = inHexString.substr(first, last - first + 1);

    Bytes out;
    // Two digits and a delimiter take three characters, and the last byte has no delimiter: 8
    // characters give 8 / 3 + 1 = 3 bytes.
    out.reserve(text.size() / 3 + 1);
    while (true) {
        const auto cut = text.find(Delimiter);
        const auto value = parseHexByte(text.substr(0, cut));
        // Two delimiters in a row leave an empty part, which fails here and rejects the whole
        // text.
        if (!value) return std::nullopt;
        out.push_back(*value);
        // Without a further delimiter, the part just parsed was the rest of the text.
        if (cut == std::string_view::npos) break;
        text.remove_prefix(cut + Delimiter.size());
    }
    return out;
}

std::string GetHEXString(ByteView bData)
{
    std::string out;
    // The size computed below would wrap around for zero bytes.
    if (bData.empty()) return out;
    out.reserve(bData.size() * 3 - 1);
    for (std::size_t i = 0; i < bData.size(); ++i) {
        if (i != 0) out.push_back(' ');
        out += twoDigits(bData[i]);
    }
    return out;
}

void GetCRC(ByteView Data, std::int16_t Nums, std::uint8_t& crcL, std::uint8_t& crcH)
{
    const std::uint16_t reg = Crc16Table::compute(Data.first(clampCount(Data, Nums)));
    crcL = static_cast<std::uint8_t>(reg & 0xFF);
    crcH = static_cast<std::uint8_t>(reg >> 8);
}

bool CheckCRC(ByteView Data, std::int16_t Nums)
{
    // Three bytes are the least that can hold one data byte and its CRC; this also keeps n - 2 and
    // n - 1 inside the data.
    if (Nums < 3 || static_cast<std::size_t>(Nums) > Data.size()) return false;
    const auto n = static_cast<std::size_t>(Nums);
    std::uint8_t crcL = 0;
    std::uint8_t crcH = 0;
    GetCRC(Data, static_cast<std::int16_t>(n - 2), crcL, crcH);
    return crcL == Data[n - 2] && crcH == Data[n - 1];
}

void AppendCRC(Bytes& frame)
{
    // The whole frame, even past the 16-bit count that GetCRC takes.
    const std::uint16_t reg = Crc16Table::compute(frame);
    frame.push_back(static_cast<std::uint8_t>(reg & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(reg >> 8));
}

void byte_to_Integer(float& Nums, std::uint8_t a, std::uint8_t B)
{
    int value = a * 256 + B;
    // Two's complement by hand: FF 38 is 65336, and less 65536 that is -200.
    if (value > 32767) value -= 65536;
    Nums = static_cast<float>(value);
}

std::string Hex2(double value)
{
    if (!std::isfinite(value)) return "00";
    // nearbyint rounds ties to even in the default rounding mode; fmod keeps huge values
    // exact before the cast, and only the low 8 bits survive either way.
    const double rounded = std::fmod(std::nearbyint(value), 65536.0);
    const auto bits = static_cast<std::int32_t>(rounded);
    return twoDigits(static_cast<std::uint8_t>(bits & 0xFF));
}

}  // namespace ktm
