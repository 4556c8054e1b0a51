#pragma once

#include <cstdint>
#include <optional>

#include "protocol/FrameCodec.h"
#include "protocol/RegisterMap.h"

namespace ktm {

// A register's value as a read reply carried it.
struct RegisterReading {
    RegisterId reg;
    RegisterValue value;
    bool operator==(const RegisterReading&) const = default;
};

// What one accepted reply says.
struct DecodeResult {
    // A read's register and its typed value.
    std::optional<RegisterReading> reading;
    // The module echoed the reset guard.
    bool resetConfirmed = false;
    // A Modbus exception reply (function code with its top bit set): nothing is decoded.
    bool exception = false;
    std::optional<std::uint8_t> exceptionCode;
};

// Decodes a reply that already passed CheckCRC, by the code of the request in flight.
// Positions are read as they stand (address, function and byte count are not examined): a
// read's value is bytes 3 and 4, a write's echoed value bytes 4 and 5. A position the frame
// does not reach decodes nothing.
DecodeResult DecodeReply(ByteView frame, int PendingRequest, std::uint16_t resetGuard);

// The value of register reg in a function-03 reply of one register (bytes 3 and 4); nothing
// when the frame is too short or an exception.
std::optional<RegisterValue> DecodeRegister(ByteView frame, RegisterId reg);

}  // namespace ktm
