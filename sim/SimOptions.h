#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/FaultInjector.h"
#include "sim/ModuleModel.h"

namespace ktm {

struct ParsedSimOptions;

// The command line of ktm27qx-sim.
struct SimOptions {
    std::vector<std::uint8_t> addresses;   // one module per address, in line order
    ModuleModel::StartValues start;        // shared by every module, address and ID aside
    std::vector<std::uint16_t> randomIds;  // by module position; the rest are drawn at random
    int turnaroundMs = 5;
    FaultInjector::Fault fault;
    std::optional<unsigned> faultCount;
    unsigned faultAfter = 0;
    std::optional<std::uint32_t> seed;
    // Stops itself (SIGSTOP) at this frame, for kill-point tests.
    std::optional<std::uint64_t> stopAfterFrames;
    std::string logPath;
    std::string linkPath;
    bool exitOnStdinEof = false;
    bool help = false;
    bool version = false;

    // args without the program name. Every module gets an address: 1 when none is given.
    static ParsedSimOptions parse(std::span<const std::string_view> args);
    static std::string usage();

    // The start values of the module at a position, with its own address and random ID.
    ModuleModel::StartValues startValuesFor(std::size_t index, std::uint32_t randomSeed) const;
};

struct ParsedSimOptions {
    std::optional<SimOptions> options;
    std::string error;  // set when options is empty
};

}  // namespace ktm
