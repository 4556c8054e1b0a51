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

// What the request in flight asked for, as far as reading its reply goes.
struct ReplyExpectation {
    enum class Kind {
        Nothing,  // a write or an unknown request: the reply is only shown
        Reading,  // a read of reg: bytes 3 and 4 are its value
        Reset,    // the reset of the line settings: bytes 4 and 5 echo the reset guard
    };
    Kind kind = Kind::Nothing;
    RegisterId reg = RegisterId::Temperature;  // Reading only

    static constexpr ReplyExpectation reading(RegisterId reg) { return {Kind::Reading, reg}; }
    static constexpr ReplyExpectation reset() { return {Kind::Reset}; }
    bool operator==(const ReplyExpectation&) const = default;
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

// Decodes a reply that already passed CheckCRC as what its request asked for. Positions are
// read as they stand (address, function and byte count are not examined): a read's value is
// bytes 3 and 4, a write's echoed value bytes 4 and 5. A position the frame does not reach
// decodes nothing.
DecodeResult DecodeReply(ByteView frame, const ReplyExpectation& expected,
                         std::uint16_t resetGuard);

// The value of register reg in a function-03 reply of one register (bytes 3 and 4); nothing
// when the frame is too short or an exception.
std::optional<RegisterValue> DecodeRegister(ByteView frame, RegisterId reg);

}  // namespace ktm
