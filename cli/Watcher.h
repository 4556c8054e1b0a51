#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "cli/CliOptions.h"
#include "protocol/RegisterMap.h"

namespace ktm {

class ModuleClient;
class MqttPublisher;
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
        // With --mqtt: readings the broker acknowledged, those it never got, and those of
        // them dropped from the full queue.
        bool mqtt = false;
        std::uint64_t published = 0;
        std::uint64_t unpublished = 0;
        std::uint64_t dropped = 0;

        void add(bool ok, std::int64_t replyUs);
        double lostPercent() const;
        double meanUs() const;
    };

    Watcher(ModuleClient& client, const CliOptions& options,
            std::vector<const RegisterInfo*> fields, std::FILE* out, std::FILE* err,
            PcapWriter* capture = nullptr, MqttPublisher* mqtt = nullptr);

    // How long the end waits for the broker to acknowledge the last readings.
    static constexpr std::chrono::seconds kMqttDrain{5};

    // 0 when any request was answered; otherwise the status of the last failure. With --mqtt,
    // readings taken of which the broker acknowledged none make a failure (status 1).
    int run();

private:
    void printSummary(const Summary& summary) const;
    // Ends the publishing and prints the summary; status as given, or 1 when the broker got
    // none of the readings.
    int end(Summary& summary, int status);
    void publish(const RegisterInfo& info, const RegisterValue& value, std::int64_t hostUs);

    ModuleClient& client_;
    const CliOptions& o_;
    std::vector<const RegisterInfo*> fields_;
    std::FILE* out_;
    std::FILE* err_;
    PcapWriter* capture_;  // flushed after each reading
    MqttPublisher* mqtt_;
    std::optional<std::uint16_t> randomId_;  // of the station, for the broker's readers
    std::int64_t epochOffsetUs_ = 0;
    std::uint64_t sequence_ = 0;
};

}  // namespace ktm
