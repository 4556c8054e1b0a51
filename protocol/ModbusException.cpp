/*
 * Maps an exception code to a fixed English text; the views point at string literals, so they stay
 * valid for the whole run.
 */
#include "protocol/ModbusException.h"

namespace ktm {

std::string_view ModbusException::name(std::uint8_t code)
{
    switch (code) {
        case 0x01:
            return "illegal function";
        case 0x02:
            return "illegal data address";
        case 0x03:
            return "illegal data value";
        case 0x04:
            return "server device failure";
        case 0x05:
            return "acknowledge";
        case 0x06:
            return "server device busy";
        case 0x08:
            return "memory parity error";
        case 0x0A:
            return "gateway path unavailable";
        case 0x0B:
            return "gateway target device failed to respond";
        // Codes without a case, such as 0x07 and 0x09, end here, so the result is never empty.
        default:
            return "unknown exception";
    }
}

}  // namespace ktm
