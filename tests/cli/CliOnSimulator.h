#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/CliRun.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SimulatorProcess.h"

namespace ktm {

// The built ktm27qx against one ktm27qx-sim per test: start() the simulator, then ktm() runs
// the command line on its device.
using Args = std::vector<std::string>;

inline Args concat(Args a, const Args& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class CliOnSimulator : public ::testing::Test {
protected:
    // Starts the simulator with the given options; the test's ktm27qx runs go to its device.
    void start(const Args& simArgs)
    {
        sim_ = std::make_unique<SimulatorProcess>(simArgs);
        ASSERT_TRUE(sim_->started()) << sim_->startError();
    }
    ChildProcess::Outcome ktm(const Args& args, std::vector<std::string> env = {})
    {
        return run_(concat({"-p", sim_->devicePath()}, args), std::move(env));
    }
    std::size_t requestsHeard() const { return sim_->countMarked("RX") + sim_->countMarked("IGN"); }

    CliRun run_;
    std::unique_ptr<SimulatorProcess> sim_;
};

}  // namespace ktm
