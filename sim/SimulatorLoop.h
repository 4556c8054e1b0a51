#pragma once

#include <cstdio>

#include "sim/SimOptions.h"

namespace ktm {

// The simulator process: a pseudo-terminal, the modules behind it and a poll loop that feeds
// the engine. Ends on SIGTERM or SIGINT, at the end of standard input when asked, or after
// the exit-mid-reply fault.
class SimulatorLoop {
  public:
    explicit SimulatorLoop(SimOptions options);

    // Prints the device path as the first line of out; messages go to err. Answers the
    // process's exit status: 0 for a normal end, 1 when it could not start.
    int run(std::FILE* out, std::FILE* err);

  private:
    SimOptions options_;
};

}  // namespace ktm
