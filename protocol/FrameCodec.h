#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ktm {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Request text ("01 03 00 00 00 01") to bytes. Spaces at either end are ignored; every part
// between delimiters must be one or two hexadecimal digits. Nothing when the text is empty,
// holds an empty part or a part that is not a byte.
std::optional<Bytes> GetByteArrForHexString(std::string_view inHexString,
                                            std::string_view Delimiter = " ");

// Two uppercase digits per byte joined by single spaces; empty text for no bytes.
std::string GetHEXString(ByteView bData);

// CRC-16/MODBUS over the first Nums bytes (at most all of Data; a negative count is none).
void GetCRC(ByteView Data, std::int16_t Nums, std::uint8_t& crcL, std::uint8_t& crcH);

// True when the last two of the first Nums bytes are the CRC of those before them, low byte
// first. False below 3 bytes and when Nums exceeds the data.
bool CheckCRC(ByteView Data, std::int16_t Nums);

// Appends crcL and crcH of the whole frame.
void AppendCRC(Bytes& frame);

// The signed 16-bit value with high byte a and low byte B.
void byte_to_Integer(float& Nums, std::uint8_t a, std::uint8_t B);

// The low 8 bits of a number as two uppercase digits, after rounding to the nearest integer
// (ties to even): 10 -> "0A", -1 -> "FF", 256 -> "00", 12.5 -> "0C".
std::string Hex2(double value);

}  // namespace ktm
