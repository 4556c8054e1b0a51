#pragma once

#include <string>

namespace ktm {

// The desktop's default action for an address (a web page opens in the browser).
class ShellOpen {
public:
    virtual ~ShellOpen() = default;
    virtual bool openAddress(const std::string& address) = 0;
};

}  // namespace ktm
