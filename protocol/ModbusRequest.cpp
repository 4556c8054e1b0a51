/*
 * Lays out the eight bytes of a single-register request, high byte first for the 16-bit fields.
 */
#include "protocol/ModbusRequest.h"

namespace ktm {

Bytes ModbusRequest::frame(std::uint8_t station, std::uint8_t function, std::uint16_t reg,
                           std::uint16_t valueOrCount)
{
    Bytes out{station,
              function,
              static_cast<std::uint8_t>(reg >> 8),
              static_cast<std::uint8_t>(reg & 0xFF),
              static_cast<std::uint8_t>(valueOrCount >> 8),
              static_cast<std::uint8_t>(valueOrCount & 0xFF)};
    out.reserve(8);
    // Must come last, because the CRC covers all six bytes before it.
    AppendCRC(out);
    return out;
}

}  // namespace ktm
