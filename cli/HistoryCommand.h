#pragma once

#include <cstdio>

#include "cli/CliOptions.h"

namespace CLI {
class App;
}

namespace ktm {

// ktm27qx history [RANDOM_ID]: the module register's modules and their step rows, as text
// (two tables), CSV (one table, a record column saying which) or JSON (one object). No port.
class HistoryCommand {
public:
    static CLI::App* addTo(CLI::App& app, CliOptions& options);

    HistoryCommand(const CliOptions& options, std::FILE* out, std::FILE* err);
    int run();

private:
    int fail(int status, const std::string& message) const;

    const CliOptions& o_;
    std::FILE* out_;
    std::FILE* err_;
};

}  // namespace ktm
