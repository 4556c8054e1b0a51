#pragma once

#include <chrono>
#include <cstdio>

#include "cli/CliOptions.h"

namespace ktm {

class ModuleClient;
struct LineParameters;

// Looks for modules over a range of station addresses at one or more rates on one port, each
// attempt waiting only the line time of its two frames and the turnaround allowance.
class Scanner {
public:
    Scanner(ModuleClient& client, const CliOptions& options, std::FILE* out, std::FILE* err);

    // 0 when a module was found, 3 when none answered.
    int run();

    // Request (8 bytes) and temperature reply (7 bytes) on the line, plus the allowance.
    static std::chrono::microseconds attemptTimeout(const LineParameters& line,
                                                    double turnaroundMs);

private:
    void progress(long baud, int done, int total) const;
    void clearProgress() const;

    ModuleClient& client_;
    const CliOptions& o_;
    std::FILE* out_;
    std::FILE* err_;
    bool showProgress_;
};

}  // namespace ktm
