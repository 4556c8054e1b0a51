#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/FieldUpdate.h"
#include "protocol/FrameCodec.h"

namespace ktm {

// What one accepted reply does to the console.
struct DecodeResult {
    std::vector<FieldUpdate> updates;
    // Show "复位成功": the module echoed the reset guard.
    bool resetConfirmed = false;
    // A Modbus exception reply (function code with its top bit set): no field is touched.
    bool exception = false;
    std::optional<std::uint8_t> exceptionCode;
};

// Decodes a reply that already passed CheckCRC, by the code of the request in flight.
// Positions are read as they stand (address, function and byte count are not examined), but
// a position the frame does not reach decodes nothing, and a list position past the list's
// last entry selects nothing new.
DecodeResult DecodeReply(ByteView frame, int PendingRequest, std::uint16_t resetGuard);

// The Modbus name of an exception code (Modbus Application Protocol V1.1b3, 7), in the
// console's language.
std::string ModbusExceptionText(std::uint8_t code);

}  // namespace ktm
