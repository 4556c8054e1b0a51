#pragma once

#include <cstdio>
#include <optional>
#include <vector>

#include "cli/CliOptions.h"
#include "cli/ModuleClient.h"
#include "protocol/RegisterMap.h"

namespace ktm {

class CommissionCommand;
class FrameTrace;
class LinkStatistics;
class PcapWriter;

// Runs one ktm27qx command: resolves the port, checks every argument before anything is sent,
// then reads, writes, restarts, resets, scans or watches.
class CliApp {
public:
    CliApp(CliOptions options, std::FILE* out, std::FILE* err);
    ~CliApp();

    int run();

    // The fields named (or "all": every readable one); a usage failure for an unknown name.
    static std::variant<std::vector<const RegisterInfo*>, Failure> readableFields(
        const std::vector<std::string>& names);

private:
    struct Assignment {
        const RegisterInfo* info;
        std::uint16_t bits;
    };

    std::variant<std::vector<Assignment>, Failure> assignments() const;
    int fail(const Failure& failure) const;
    void note(const std::string& text) const;

    int command(ModuleClient& client, const std::vector<const RegisterInfo*>& fields,
                const std::vector<Assignment>& writes);
    // The statistics where they belong, the capture closed: the exit status to end with.
    int finish(const LinkStatistics& statistics, int status);
    void printStatistics(const LinkStatistics& statistics, std::FILE* to) const;

    int read(ModuleClient& client, const std::vector<const RegisterInfo*>& fields);
    int write(ModuleClient& client, const std::vector<Assignment>& writes);
    int restart(ModuleClient& client);
    int watch(ModuleClient& client, const std::vector<const RegisterInfo*>& fields);
    int reset(ModuleClient& client);

    CliOptions o_;
    std::unique_ptr<CommissionCommand> commission_;  // commission only, prepared first
    std::FILE* out_;
    std::FILE* err_;
    std::unique_ptr<FrameTrace> trace_;
    std::unique_ptr<PcapWriter> capture_;
};

}  // namespace ktm
