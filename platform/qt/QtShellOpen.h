#pragma once

#include "platform/ShellOpen.h"

namespace ktm {

// The desktop's handler for an address; a bare host name is taken as a web address.
class QtShellOpen : public ShellOpen {
public:
    bool openAddress(const std::string& address) override;
};

}  // namespace ktm
