/*
 * Gives each run object a temporary settings folder, starts the built program with its environment
 * pointing there, and removes the folder on destruction.
 */
#include "tests/cli/CliRun.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace ktm {

CliRun::CliRun()
{
    const char* dir = std::getenv("TMPDIR");
    std::string pattern =
        std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/ktm27qx-cli-XXXXXX";
    // mkdtemp fills in the X's in place; on failure configHome_ stays empty, which the destructor
    // takes as nothing to remove.
    if (mkdtemp(pattern.data()) != nullptr) configHome_ = pattern;
}

CliRun::~CliRun()
{
    if (configHome_.empty()) return;
    // The file goes first, since std::remove deletes only an empty directory.
    std::remove((configHome_ + "/ktm27qx-console.ini").c_str());
    std::remove(configHome_.c_str());
}

ChildProcess::Outcome CliRun::operator()(const std::vector<std::string>& args,
                                         std::vector<std::string> env) const
{
    env.push_back("XDG_CONFIG_HOME=" + configHome_);
    env.push_back("HOME=" + configHome_);
    bool portGiven = false;
    // With position 0, rfind matches only a prefix.
    for (const auto& e : env) portGiven = portGiven || e.rfind("KTM27QX_PORT=", 0) == 0;
    if (!portGiven) env.push_back("KTM27QX_PORT=");
    return ChildProcess::run(KTM_CLI_EXECUTABLE, args, env, std::chrono::seconds(60));
}

void CliRun::writeSettings(const std::string& text) const
{
    std::ofstream(configHome_ + "/ktm27qx-console.ini") << text;
}

}  // namespace ktm
