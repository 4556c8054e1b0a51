#pragma once

#include <optional>
#include <string>

#include "link/SerialError.h"

namespace ktm {

// What to tell the operator when a port exists but cannot be opened for a reason the operator
// can remove; nothing for the other reasons (those leave the panel closed without a word).
// The wording depends on the operating system, so each system has its own source file.
class PortAdvice {
public:
    static std::optional<std::string> forOpenFailure(SerialError why, const std::string& device);
};

}  // namespace ktm
