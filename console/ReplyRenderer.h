#pragma once

#include <optional>
#include <vector>

#include "console/FieldUpdate.h"
#include "protocol/ReplyDecoder.h"

namespace ktm {

// A decoded reply as the console shows it: the read's field with its text, list position or
// lamp colour. Plain C++, so that anything showing the console's fields can use it.
class ReplyRenderer {
public:
    // What the console shows for a failed temperature reading.
    static constexpr const char* kSensorFailureText = "错误";

    static std::vector<FieldUpdate> render(const DecodeResult& decoded);
    // Nothing when the console has no field for the register or the value selects nothing
    // (a position past its list's last entry).
    static std::optional<FieldUpdate> render(const RegisterReading& reading);
};

}  // namespace ktm
