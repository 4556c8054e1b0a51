#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "cli/CliOptions.h"
#include "cli/ExitCode.h"
#include "commission/Commissioner.h"
#include "commission/ModuleRegister.h"
#include "commission/Plan.h"
#include "commission/ReportFile.h"

namespace CLI {
class App;
}

namespace ktm {

class ModuleClient;

// ktm27qx commission: a plan of modules in, a report and the module register's rows out. The
// plan, the report and the register are opened before the port is touched; a plan with any
// bad cell ends it there. Ctrl-C or SIGTERM ends the run after the step in hand.
class CommissionCommand {
public:
    // The command and its options.
    static CLI::App* addTo(CLI::App& app, CliOptions& options);

    CommissionCommand(const CliOptions& options, std::FILE* out, std::FILE* err);
    ~CommissionCommand();
    CommissionCommand(const CommissionCommand&) = delete;
    CommissionCommand& operator=(const CommissionCommand&) = delete;

    // Nothing when the run can start; otherwise the exit status, its reason printed.
    std::optional<int> prepare();
    int run(ModuleClient& client);

    // The exit status of a run: the first failed row's, else 1 for a run that did not reach
    // the plan's end, else the register's when it could not be kept.
    static ExitCode statusOf(const Commissioner::Summary& summary, bool finished,
                             const std::optional<RegisterError>& registerError);

private:
    int usage(const std::string& message) const;
    Commissioner::Go prompt(const PlanRow& row) const;
    Commissioner::Go settlePrompt(const PlanRow& row, std::uint16_t randomId) const;
    // Reads the answer to a prompt from standard input.
    Commissioner::Go answer() const;
    void summarize(const Commissioner::Summary& summary, int resumedRows) const;

    const CliOptions& o_;
    std::FILE* out_;
    std::FILE* err_;
    std::optional<Plan> plan_;
    std::optional<ReportFile::Contents> resumed_;
    std::optional<ReportFile> report_;
    std::optional<ModuleRegister> register_;
    std::optional<RegisterError> registerError_;
};

}  // namespace ktm
