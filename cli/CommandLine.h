#pragma once

#include <optional>
#include <string>

#include "cli/CliOptions.h"

namespace ktm {

// The command line of ktm27qx, parsed and checked with CLI11: options before or after the
// command, the port also from KTM27QX_PORT.
class CommandLine {
public:
    struct Parsed {
        std::optional<CliOptions> options;  // empty: nothing to run
        int status = 0;                     // the exit status when there is nothing to run
        std::string out;                    // --help and --version
        std::string err;                    // why the arguments were refused
    };

    static Parsed parse(int argc, const char* const* argv);
    // Module rates the PC's serial library can run, slowest first.
    static std::vector<long> usableModuleRates();
    static bool pcCanRun(long baud);
    // Every rate pcCanRun takes, as "50, 75, ... 921600".
    static std::string pcRatesText();
};

}  // namespace ktm
