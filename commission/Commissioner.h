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
// run, record the intent (report, then register), write the row's settings, restart it,
// reopen the port at its new settings, read every setting back; then one report row and the
// module register's rows. A row that fails a step is reported and the run goes on with the
// next.
//
// A resumed run first settles every row the report leaves bound to its module (writes began,
// and its settings were not read back, or read back at the planned address without the row
// passing): the module is looked for by its random ID where it was and where it was to be,
// and finished there. Until then no other module gets that row or its address.
class Commissioner {
public:
    enum class Go { Next, Skip, Stop };
    // Asked before each row unless unattended: connect the module and answer.
    using Prompt = std::function<Go(const PlanRow&)>;
    // Asked before a row of a resumed report is settled, unless unattended: the module with
    // this random ID is to stay on (or go back on) the line.
    using SettlePrompt = std::function<Go(const PlanRow&, std::uint16_t randomId)>;
    using StepObserver = std::function<void(const PlanRow&, CommissionStep, const StepResult&)>;

    // The register may be null (none is kept); everything must outlive the run.
    Commissioner(ModuleLine& line, ReportFile& report, ModuleRegister* moduleRegister,
                 CommissionOptions options);

    void setPrompt(Prompt prompt) { prompt_ = std::move(prompt); }
    void setSettlePrompt(SettlePrompt prompt) { settlePrompt_ = std::move(prompt); }
    // Polled between steps; true ends the run after the row in hand is reported (Ctrl-C).
    void setStopRequested(std::function<bool()> stop) { stop_ = std::move(stop); }
    // After each step, passed or failed.
    void setStepObserver(StepObserver observer) { observer_ = std::move(observer); }
    // After each row (an intent or an outcome) is on the disk, before the register has it.
    void setReportObserver(std::function<void()> observer)
    {
        reportObserver_ = std::move(observer);
    }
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
    // seen, the rows it binds to a module are settled first, and its last row goes into the
    // register when a run cut off before it did not put it there.
    Summary run(const Plan& plan, const ReportFile::Contents* resumed = nullptr);

    // The settings' line parameters, the rest taken from base.
    static LineParameters lineOf(const std::map<RegisterId, std::uint16_t>& settings,
                                 LineParameters base);

private:
    struct Found {
        LineParameters line;
        std::uint8_t station = 1;
    };
    // A plan row the report binds to the module it began to write: where to look for it.
    struct Binding {
        std::uint16_t randomId = 0;
        std::map<RegisterId, std::uint16_t> planned;
        std::vector<Found> places;
    };
    static std::map<int, Binding> bindingsOf(const std::vector<CommissionRecord>& rows);
    static std::optional<Found> placeOf(const std::string& where);

    // Why the row may not be given its planned address: another row's module may hold it.
    std::optional<std::string> reservation(const PlanRow& row) const;
    CommissionRecord commission(const PlanRow& row, Summary& summary);
    CommissionRecord settle(const PlanRow& row, const Binding& binding, Summary& summary);
    // The steps after the find.
    CommissionRecord commissionFound(const PlanRow& row, const Found& found,
                                     CommissionRecord record, Summary& summary);
    // The intent into the report, then the register; false when the report could not take it.
    bool intend(const CommissionRecord& intent, Summary& summary);
    // The resumed report's last row into the register, when it is not there.
    void mirrorLastRow(const ReportFile::Contents& resumed, Summary& summary);
    bool stopRequested() const { return stop_ && stop_(); }
    void passed(const PlanRow& row, CommissionRecord& record, CommissionStep step);
    void failed(const PlanRow& row, CommissionRecord& record, CommissionStep step, FailureKind kind,
                std::string reason);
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
    SettlePrompt settlePrompt_;
    std::function<bool()> stop_;
    StepObserver observer_;
    std::function<void()> reportObserver_;
    std::function<std::string()> hostTime_;
    // Random IDs identified in this run, with the plan row that did; those the resumed report
    // binds to a row, with that row.
    std::map<std::uint16_t, int> seen_;
    // Planned addresses a module the run has not settled may hold: its random ID and row.
    std::map<std::uint16_t, std::pair<std::uint16_t, int>> reserved_;
};

}  // namespace ktm
