/*
 * Parses the command line, answers a version or help request itself, and otherwise hands the
 * options to the loop, whose status becomes the process's.
 */
#include <cstdio>
#include <string_view>
#include <vector>

#include "sim/SimOptions.h"
#include "sim/SimulatorLoop.h"
#include "version/Version.h"

int main(int argc, char** argv)
{
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    auto parsed = ktm::SimOptions::parse(args);
    if (!parsed.options) {
        std::fprintf(stderr, "ktm27qx-sim: %s\nTry 'ktm27qx-sim --help' for the options.\n",
                     parsed.error.c_str());
        // 2 tells a bad command line from the 1 that run() gives for a failure.
        return 2;
    }
    if (parsed.options->version) {
        std::printf("ktm27qx-sim %s\n", ktm::kVersion);
        return 0;
    }
    if (parsed.options->help) {
        std::fputs(ktm::SimOptions::usage().c_str(), stdout);
        return 0;
    }
    return ktm::SimulatorLoop(std::move(*parsed.options)).run(stdout, stderr);
}
