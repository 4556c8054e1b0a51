#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commission/CommissionRecord.h"
#include "commission/ModuleRegister.h"
#include "commission/Plan.h"
#include "commission/ReportFile.h"
#include "protocol/LineParameters.h"

namespace ktm {

class ModuleLine;

struct CommissionOptions {
    // --yes: no prompt; each row goes on as soon as a module answers at the factory
    // settings, polled every pollInterval for at most waitForModule. A module this run has
    // seen does not count while the wait lasts: it is the last one, not yet unplugged.
    bool unattended = false;
    std::chrono::microseconds waitForModule = std::chrono::minutes(10);
    std::chrono::microseconds pollInterval = std::chrono::milliseconds(200);
    // When nothing answers at the factory settings: a broadcast read of the station address
    // at the factory settings, at the plan row's line settings, then at every rate, stop bits
    // and parity.
    bool scan = true;
    // How long a module may take after its restart to answer at its new settings.
    std::chrono::microseconds restartTimeout = std::chrono::seconds(3);
    // Names the run in the module register's step rows.
    std::string run;
};

// A batch commissioning run: for each plan row, find a module (at the factory settings or
// by a scan), identify it by its random ID, refuse it when that ID was seen before in this
// run, write the row's settings, restart it, reopen the port at its new settings, read every
// setting back; then one report row and the module register's rows. A row that fails a step
// is reported and the run goes on with the next.
class Commissioner {
public:
    enum class Go { Next, Skip, Stop };
    // Asked before each row unless unattended: connect the module and answer.
    using Prompt = std::function<Go(const PlanRow&)>;
    using StepObserver = std::function<void(const PlanRow&, CommissionStep, const StepResult&)>;

    // The register may be null (none is kept); everything must outlive the run.
    Commissioner(ModuleLine& line, ReportFile& report, ModuleRegister* moduleRegister,
                 CommissionOptions options);

    void setPrompt(Prompt prompt) { prompt_ = std::move(prompt); }
    // Polled between steps; true ends the run after the row in hand is reported (Ctrl-C).
    void setStopRequested(std::function<bool()> stop) { stop_ = std::move(stop); }
    // After each step, passed or failed.
    void setStepObserver(StepObserver observer) { observer_ = std::move(observer); }
    // The report's host time; HostTime::now by default.
    void setHostTime(std::function<std::string()> now) { hostTime_ = std::move(now); }

    struct Summary {
        int passed = 0;
        int failed = 0;
        int skipped = 0;       // passed in the report resumed, or skipped at the prompt
        bool stopped = false;  // by the prompt or a stop request, before the plan's end
        std::vector<CommissionRecord> records;
        std::optional<std::string> reportError;      // the run stopped there
        std::optional<RegisterError> registerError;  // the first; no register rows after it
        // The first failed row's reason, in the command line's terms.
        FailureKind firstFailure = FailureKind::None;
    };
    // resumed: a report read back; its passed rows are skipped and their random IDs count as
    // seen.
    Summary run(const Plan& plan, const ReportFile::Contents* resumed = nullptr);

    // The settings' line parameters, the rest taken from base.
    static LineParameters lineOf(const std::map<RegisterId, std::uint16_t>& settings,
                                 LineParameters base);

private:
    CommissionRecord commission(const PlanRow& row);
    bool stopRequested() const { return stop_ && stop_(); }
    void passed(const PlanRow& row, CommissionRecord& record, CommissionStep step);
    void failed(const PlanRow& row, CommissionRecord& record, CommissionStep step, FailureKind kind,
                std::string reason);
    struct Found {
        LineParameters line;
        std::uint8_t station = 1;
    };
    std::optional<Found> find(const PlanRow& row, std::string& why, FailureKind& kind);
    std::optional<Found> probe(const LineParameters& line, std::uint8_t station, std::string& why,
                               FailureKind& kind);
    bool readSettings(std::uint8_t station, std::map<RegisterId, std::uint16_t>& out,
                      std::string& why, FailureKind& kind);

    ModuleLine& line_;
    ReportFile& report_;
    ModuleRegister* register_;
    CommissionOptions options_;
    Prompt prompt_;
    std::function<bool()> stop_;
    StepObserver observer_;
    std::function<std::string()> hostTime_;
    // Random IDs identified in this run, with the plan row that did.
    std::map<std::uint16_t, int> seen_;
};

}  // namespace ktm
