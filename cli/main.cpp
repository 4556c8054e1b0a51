// ktm27qx: reads, writes, scans and watches KTM27QX modules from the command line.
#include <cstdio>

#include "cli/CliApp.h"
#include "cli/CommandLine.h"

int main(int argc, char** argv)
{
    auto parsed = ktm::CommandLine::parse(argc, argv);
    if (!parsed.options) {
        std::fputs(parsed.out.c_str(), stdout);
        std::fputs(parsed.err.c_str(), stderr);
        return parsed.status;
    }
    return ktm::CliApp(std::move(*parsed.options), stdout, stderr).run();
}
