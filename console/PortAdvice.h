#pragma once

#include <optional>
#include <string>

#include "link/PortDiagnosis.h"

namespace ktm {

// What to tell the operator when a port exists but cannot be opened, or fails while open, for
// a reason the operator can remove; nothing for the other reasons (those leave the panel
// closed without a word). The wording depends on the operating system, so each system has its
// own source file.
class PortAdvice {
public:
    // The same facts as PortDiagnosis::english, for the window; name is how the port is
    // named (one port's path, or several ports joined).
    static std::optional<std::string> forDiagnosis(const PortDiagnosis& d, const std::string& name);
    // Why a command could not go out on an open port, for the send failure's message.
    static std::string forSendFailure(const PortDiagnosis& d, const std::string& name);
};

}  // namespace ktm
