#pragma once

#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace ktm {

// The built ktm27qx run to its end, with HOME and XDG_CONFIG_HOME pointing at a folder of its
// own so that no settings file of the machine's user leaks in.
class CliRun {
public:
    CliRun();
    ~CliRun();
    CliRun(const CliRun&) = delete;
    CliRun& operator=(const CliRun&) = delete;

    ChildProcess::Outcome operator()(const std::vector<std::string>& args,
                                     std::vector<std::string> env = {}) const;

    const std::string& configHome() const { return configHome_; }
    // Writes ktm27qx-console.ini into the config folder.
    void writeSettings(const std::string& text) const;

private:
    std::string configHome_;
};

}  // namespace ktm
