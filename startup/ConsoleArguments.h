#pragma once

#include <cstdio>
#include <optional>

namespace ktm {

// The console's own command line: --help and --version, answered before any window opens.
// Everything else is left to Qt (-platform, -style, ...), so nothing is refused here.
class ConsoleArguments {
public:
    // The exit status when the program should end at once; nothing to go on.
    static std::optional<int> handle(int argc, const char* const* argv, std::FILE* out);
};

}  // namespace ktm
