#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "cli/CliOptions.h"
#include "protocol/RegisterMap.h"

namespace ktm {

class ModuleClient;
class PcapWriter;

// Reads fields at a fixed cadence until interrupted (SIGINT, SIGTERM, SIGHUP) or the count is
// reached, then sums up: requests sent, answered, lost, and the reply times.
class Watcher {
public:
    struct Summary {
        unsigned sent = 0;
        unsigned answered = 0;
        std::int64_t minUs = 0;
        std::int64_t maxUs = 0;
        std::int64_t totalUs = 0;

        void add(bool ok, std::int64_t replyUs);
        double lostPercent() const;
        double meanUs() const;
    };

    Watcher(ModuleClient& client, const CliOptions& options,
            std::vector<const RegisterInfo*> fields, std::FILE* out, std::FILE* err,
            PcapWriter* capture = nullptr);

    // 0 when any request was answered; otherwise the status of the last failure.
    int run();

private:
    void printSummary(const Summary& summary) const;

    ModuleClient& client_;
    const CliOptions& o_;
    std::vector<const RegisterInfo*> fields_;
    std::FILE* out_;
    std::FILE* err_;
    PcapWriter* capture_;  // flushed after each reading
};

}  // namespace ktm
