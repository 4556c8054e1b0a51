#pragma once

#include <cstdio>

#include "sim/SimOptions.h"

namespace ktm {

// The simulator process: a pseudo-terminal, the modules behind it and a poll loop (PollLoop)
// that feeds the engine. Ends on SIGTERM, SIGINT or SIGHUP, at the end of standard input when
// asked, or after the exit-mid-reply fault.
class SimulatorLoop {
public:
    explicit SimulatorLoop(SimOptions options);

    // Prints the device path as the first line of out; messages go to err. Answers the
    // process's exit status: 0 for a normal end, 1 when it could not start or its loop failed.
    int run(std::FILE* out, std::FILE* err);

private:
    // run() without its catch of the loop's system errors.
    int serve(std::FILE* out, std::FILE* err);

    SimOptions options_;
};

}  // namespace ktm
