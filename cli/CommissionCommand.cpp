/*
 * Carries out a commissioning plan from the command line. prepare() loads the plan and opens the
 * report and the module register; run() lends them to a Commissioner together with callbacks for
 * prompting, stopping and printing. run() dereferences the plan and the report, so it may follow
 * only a prepare() that returned no status. Signals reach both the prompts and the Commissioner
 * through one flag, stopSignal. The exit status is chosen at the end from the row failures, the
 * report, the completeness of the run and the register, in that order.
 */
#include "cli/CommissionCommand.h"

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdlib>
#include <ctime>

#include "cli/ClientModuleLine.h"
#include "cli/FiniteRange.h"
#include "cli/ModuleClient.h"
#include "cli/RecordWriter.h"
#include "commission/HostTime.h"
#include "commission/ModuleLine.h"
#include "commission/SettingText.h"

namespace ktm {

namespace {

// Of a type that a signal handler may write. It holds the signal's number, 0 for none, so it
// serves both as the stop flag and in the closing message.
volatile std::sig_atomic_t stopSignal = 0;

// Does nothing but store: printing, locking or allocating is not allowed in a handler, so the work
// is left to the code that reads the flag.
extern "C" void onStopSignal(int signal)
{
    stopSignal = signal;
}

// Ctrl-C and SIGTERM ask the run to stop after its step; a second one ends the process at
// once (the report and the register keep whole rows either way). No SA_RESTART: a prompt
// waiting for Enter returns.
class StopSignals {
public:
    StopSignals()
    {
        // Cleared before the handlers go in, so that a signal from an earlier run does not stop
        // this one.
        stopSignal = 0;
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        // The default action comes back for the delivered signal alone. Each of the three signals
        // is therefore caught once: a SIGTERM after a SIGINT still only sets the flag, while a
        // second SIGINT ends the process.
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(kSignals); ++i) {
            sigaction(kSignals[i], &action, &previous_[i]);
        }
    }
    // Puts back the actions saved by the constructor, matched by index, so the handling that was
    // in force before the run returns even where a handler has been used up.
    ~StopSignals()
    {
        for (std::size_t i = 0; i < std::size(kSignals); ++i) {
            sigaction(kSignals[i], &previous_[i], nullptr);
        }
    }
    // A copy would restore the saved actions a second time, at the wrong moment.
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction previous_[std::size(kSignals)]{};
};

// There is no default case, so a compiler can point out a kind added later without a status.
// Duplicate, Interrupted and Reserved have no status of their own and share Failure.
ExitCode statusOf(FailureKind kind)
{
    switch (kind) {
        case FailureKind::None:
            return ExitCode::Success;
        case FailureKind::NoAnswer:
            return ExitCode::NoAnswer;
        case FailureKind::Exception:
            return ExitCode::Exception;
        case FailureKind::BadReply:
            return ExitCode::BadReply;
        case FailureKind::ReadBackDiffers:
            return ExitCode::ReadBackDiffers;
        case FailureKind::PortFailed:
            return ExitCode::PortFailed;
        case FailureKind::Duplicate:
        case FailureKind::Interrupted:
        case FailureKind::Reserved:
            return ExitCode::Failure;
    }
    return ExitCode::Failure;
}

// "address 10, baud 19200, parity even"; "the module's own settings" for an empty row.
std::string settingsOf(const PlanRow& row)
{
    std::string text;
    // Walks the fixed list rather than the row's own map, so the settings appear in the same order
    // for every row; those the plan leaves out are passed over.
    for (const RegisterId id : SettingText::kSettings) {
        const auto it = row.settings.find(id);
        if (it == row.settings.end()) continue;
        const RegisterInfo& info = RegisterMap::info(id);
        if (!text.empty()) text += ", ";
        text += std::string(info.name) + " " + SettingText::text(info, it->second);
    }
    return text.empty() ? std::string("the module's own settings") : text;
}

// commission-20261231-101502.csv in the current directory.
std::string defaultReportPath()
{
    // Local time, to the second. The finished name has 30 characters, well within the buffer.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char name[64];
    std::strftime(name, sizeof name, "commission-%Y%m%d-%H%M%S.csv", &local);
    return name;
}

}  // namespace

// Binds the options to the caller's CliOptions, which must outlive the parse. The returned pointer
// lets CommandLine::parse ask whether this command was the one given.
CLI::App* CommissionCommand::addTo(CLI::App& app, CliOptions& o)
{
    auto* c = app.add_subcommand(
        "commission",
        "give each module of a plan its address and line settings, with a report and the "
        "module register");
    c->add_option("--plan", o.planPath,
                  "PLAN.csv: a header of fields (address, baud, parity, stop-bits, update-time, "
                  "offset, led-mode), a row per module")
        ->required()
        ->type_name("PLAN.csv");
    auto* report = c->add_option("--report", o.reportPath,
                                 "the report to write, a new file (default "
                                 "commission-DATE-TIME.csv)")
                       ->type_name("REPORT.csv");
    // Excludes --report because a resumed report is both the source of the passed rows and the
    // file the run goes on with.
    c->add_option("--resume", o.resumePath,
                  "go on with this report: its passed rows are skipped, the rest done")
        ->excludes(report)
        ->type_name("REPORT.csv");
    c->add_flag("-y,--yes", o.yes,
                "no prompt: each row goes on as soon as a module answers at 9600 8N1 address 1");
    c->add_option("--module-wait", o.moduleWaitS,
                  "with --yes, seconds a row waits for its module before a scan (default 600)")
        ->check(FiniteRange(0.0, 86400.0))
        ->type_name("SECONDS");
    c->add_option("--db", o.dbPath,
                  "the module register (default $XDG_DATA_HOME/ktm27qx/modules.db)")
        ->type_name("PATH");
    return c;
}

CommissionCommand::CommissionCommand(const CliOptions& options, std::FILE* out, std::FILE* err)
    : o_(options), out_(out), err_(err)
{
}

CommissionCommand::~CommissionCommand() = default;

// Returns the status as well as printing, so a caller can refuse in a single return statement.
int CommissionCommand::usage(const std::string& message) const
{
    std::fprintf(err_, "ktm27qx: %s\n", message.c_str());
    return toStatus(ExitCode::Usage);
}

// Returns the exit status to end with, or nothing when run() may follow. The order matters:
// settings and plan are checked before the report is opened, so a refusal there leaves no new
// report behind.
std::optional<int> CommissionCommand::prepare()
{
    // Compares values, not whether the options were given: -b 9600 -a 1 passes.
    if (o_.line() != LineParameters::factory() || o_.address != 1) {
        return usage(
            "commission looks for new modules at their factory settings, 9600 8N1 address 1; "
            "-b, -P, -s and -a do not apply to it");
    }
    // The whole plan first: any bad cell and nothing is touched, not even the report.
    auto parsed = Plan::load(o_.planPath);
    if (!parsed.plan) {
        std::fprintf(err_, "ktm27qx: the plan %s is refused, nothing was sent:\n",
                     o_.planPath.c_str());
        // Lists every error the load returned, not just the first, so that a plan can be corrected
        // in one go.
        for (const PlanError& e : parsed.errors) {
            std::fprintf(err_, "  %s\n", e.text().c_str());
        }
        return toStatus(ExitCode::Usage);
    }
    plan_ = std::move(parsed.plan);

    // Another run on the report is refused as one on the register is.
    auto opened =
        !o_.resumePath.empty()
            ? ReportFile::resume(o_.resumePath)
            : ReportFile::create(o_.reportPath.empty() ? defaultReportPath() : o_.reportPath);
    // A report held by another run ends with the same status as a locked register; any other
    // failure to open it is a usage error.
    if (!opened.report && opened.inUse) {
        std::fprintf(err_, "ktm27qx: %s\n", opened.error.c_str());
        return toStatus(ExitCode::RegisterLocked);
    }
    if (!opened.report) return usage(opened.error);
    report_.emplace(std::move(*opened.report));
    // Set only with --resume. Its presence is what later tells run() that some rows may have
    // passed before.
    if (!o_.resumePath.empty()) resumed_ = std::move(opened.contents);

    // Without a register the run goes on: the report is the record that counts.
    const auto path = o_.dbPath.empty() ? ModuleRegister::defaultPath() : o_.dbPath;
    if (!path) {
        registerError_ = RegisterError{RegisterError::Kind::CannotOpen,
                                       "no module register: neither XDG_DATA_HOME nor HOME is "
                                       "set; give --db PATH"};
    } else {
        // The last argument tells open() whether the path is the default one or was named with
        // --db.
        auto reg =
            ModuleRegister::open(*path, ModuleRegister::kDefaultBusyTimeout, o_.dbPath.empty());
        // On failure register_ stays empty and the error is kept: run() then works without a
        // register, and the error still decides the exit status if nothing else went wrong.
        if (auto* e = std::get_if<RegisterError>(&reg)) {
            registerError_ = *e;
        } else {
            register_.emplace(std::move(std::get<ModuleRegister>(reg)));
        }
    }
    if (registerError_) {
        std::fprintf(err_, "ktm27qx: %s; going on without it, the report is written\n",
                     registerError_->message.c_str());
    }
    return std::nullopt;
}

// Written to the error stream, so that the table or JSON on standard output stays free of prompts.
// No line break follows, as the reply is typed on the same line.
Commissioner::Go CommissionCommand::prompt(const PlanRow& row) const
{
    std::fprintf(err_,
                 "Connect the module for plan row %d (%s) at 9600 8N1 address 1, then press "
                 "Enter; s skips the row, q stops: ",
                 row.row, settingsOf(row).c_str());
    return answer();
}

Commissioner::Go CommissionCommand::settlePrompt(const PlanRow& row, std::uint16_t randomId) const
{
    std::fprintf(err_,
                 "Plan row %d was being written to the module with random ID %u: leave that "
                 "module on the line (or put it back), then press Enter; s skips the row, q "
                 "stops: ",
                 row.row, static_cast<unsigned>(randomId));
    return answer();
}

// Shared by both prompts: waits for a line and turns it into the Commissioner's next move.
Commissioner::Go CommissionCommand::answer() const
{
    // The prompt has no line break at its end, so it is pushed out before the wait.
    std::fflush(err_);
    char answer[64];
    // fgets returns null at the end of input or when a signal interrupts the wait; the second test
    // catches a signal whose line was read all the same. Nobody has pressed Enter in these cases,
    // so a line break is added for the next message.
    if (std::fgets(answer, sizeof answer, stdin) == nullptr || stopSignal != 0) {
        std::fputc('\n', err_);
        return Commissioner::Go::Stop;
    }
    // Only the first character counts: "quit" acts like q. Anything else, an empty line included,
    // goes on with the row.
    if (answer[0] == 'q' || answer[0] == 'Q') return Commissioner::Go::Stop;
    if (answer[0] == 's' || answer[0] == 'S') return Commissioner::Go::Skip;
    return Commissioner::Go::Next;
}

// The first cause that applies wins. If a row got no answer and the register was locked, the
// status is 3, not 8, so a register problem shows only after a complete run without failures.
ExitCode CommissionCommand::statusOf(const Commissioner::Summary& summary, bool finished,
                                     const std::optional<RegisterError>& registerError)
{
    if (summary.firstFailure != FailureKind::None) return ktm::statusOf(summary.firstFailure);
    if (summary.reportError || !finished) return ExitCode::Failure;
    if (registerError) {
        return registerError->kind == RegisterError::Kind::Locked ? ExitCode::RegisterLocked
                                                                  : ExitCode::RegisterFailed;
    }
    return ExitCode::Success;
}

int CommissionCommand::run(ModuleClient& client)
{
    // commission does not use the general default of 1.0 s: unless -o was given, ModuleLine's own
    // reply time-out applies.
    const auto replyTimeout = o_.timeoutGiven
                                  ? o_.timeout()
                                  : std::chrono::microseconds(ModuleLine::kDefaultReplyTimeout);
    ClientModuleLine line(client, replyTimeout);

    CommissionOptions options;
    options.unattended = o_.yes;
    // Whole microseconds: the default 600 s becomes 600000000.
    options.waitForModule =
        std::chrono::microseconds(static_cast<std::int64_t>(o_.moduleWaitS * 1e6));
    options.run = HostTime::now() + " " + report_->path();
    // A null register means the run keeps its record in the report alone.
    Commissioner commissioner(line, *report_, register_ ? &*register_ : nullptr, options);

    // Takes effect from here to the end of run(). During prepare() a Ctrl-C still has its former
    // action. It must come before commissioner.run(), whose stop callback reads the flag.
    const StopSignals signals;
    commissioner.setStopRequested([] { return stopSignal != 0; });
    commissioner.setPrompt([this](const PlanRow& row) { return prompt(row); });
    commissioner.setSettlePrompt(
        [this](const PlanRow& row, std::uint16_t randomId) { return settlePrompt(row, randomId); });
    // For the kill-point tests alone: SIGKILL right after that many report rows are on the
    // disk, before the register has the last of them, a moment no outside signal can hit.
    if (const char* after = std::getenv("KTM27QX_TEST_KILL_AFTER_REPORT_ROWS")) {
        // The lambda counts down its own copy: with 2, the second report row raises the signal.
        // Text that is not a number gives 0, which becomes -1 at the first row and does not fire.
        commissioner.setReportObserver([rows = std::atoi(after)]() mutable {
            if (--rows == 0) std::raise(SIGKILL);
        });
    }

    RecordWriter writer(o_.format, out_);
    writer.columns({"plan-row", "random-id", "result", "step", "reason"}, {10, 11, 8, 17});
    // Called back during commissioner.run(). It captures the writer and the line by reference,
    // which holds because they live in this function until the run is over.
    commissioner.setStepObserver(
        [&](const PlanRow& row, CommissionStep step, const StepResult& result) {
            const bool failed = result.state == StepResult::State::Failed;
            // Prints one line for a step that failed, or for a successful ReadBack, which stands
            // for the row as passed. Other successful steps stay silent.
            if (!failed && step != CommissionStep::ReadBack) return;
            const std::string planRow = std::to_string(row.row);
            // When Find fails, no module was identified for this row, and the line could still
            // hold the random ID of the one before. It is left blank rather than put against the
            // wrong row.
            const auto id = step == CommissionStep::Find ? std::nullopt : line.lastRandomId();
            const std::string idText = id ? std::to_string(*id) : "";
            const std::string verdict = failed ? "failed" : "passed";
            const std::string at = failed ? std::string(stepName(step)) : "";
            writer.row({{planRow, planRow, row.row},
                        {idText.empty() ? "-" : idText, idText,
                         id ? nlohmann::json(*id) : nlohmann::json(nullptr)},
                        {verdict, verdict, verdict},
                        RecordWriter::textCell(at),
                        {result.reason, result.reason, RecordWriter::textOrNull(result.reason)}});
        });

    const auto summary = commissioner.run(*plan_, resumed_ ? &*resumed_ : nullptr);
    int resumedRows = 0;
    if (resumed_) {
        // Counts just the rows of this plan, so passed rows in the report that the plan does not
        // contain add nothing.
        for (const PlanRow& row : plan_->rows()) resumedRows += resumed_->passedRows.count(row.row);
    }
    summarize(summary, resumedRows);

    // summary.skipped includes the rows passed before. With 4 of those, a count of 4 means the
    // plan was worked through; one more s at the prompt makes it 5, and the run ends with Failure
    // even though no row failed.
    const bool finished = !summary.stopped && summary.skipped == resumedRows;
    // An error from prepare() takes precedence. It was printed there, so below only one that arose
    // during the run is reported.
    const auto registerError = registerError_ ? registerError_ : summary.registerError;
    if (summary.reportError) std::fprintf(err_, "ktm27qx: %s\n", summary.reportError->c_str());
    if (!registerError_ && summary.registerError) {
        std::fprintf(err_, "ktm27qx: %s; the rows after it are in the report only\n",
                     summary.registerError->message.c_str());
    }
    // Both tests are needed: q stops the run without a signal, and a signal can arrive after the
    // last row, when there is nothing left to resume.
    if (summary.stopped && stopSignal != 0 && !o_.quiet) {
        std::fprintf(err_, "stopped by signal %d; go on with --resume %s\n",
                     static_cast<int>(stopSignal), report_->path().c_str());
    }
    return toStatus(statusOf(summary, finished, registerError));
}

void CommissionCommand::summarize(const Commissioner::Summary& s, int resumedRows) const
{
    // Separates rows skipped at the prompt from those a resumed report already had as passed,
    // since the Commissioner counts them together.
    const int promptSkipped = s.skipped - resumedRows;
    // A single line under the key "summary", which sets it apart from the row records. It carries
    // every count, zeros too, whereas the text form leaves out skipped and earlier rows when there
    // are none.
    if (o_.format == OutputFormat::Json) {
        nlohmann::ordered_json summary{{"passed", s.passed},       {"failed", s.failed},
                                       {"skipped", promptSkipped}, {"already_passed", resumedRows},
                                       {"stopped", s.stopped},     {"report", report_->path()}};
        std::fprintf(out_, "%s\n", nlohmann::ordered_json{{"summary", summary}}.dump().c_str());
        std::fflush(out_);
        return;
    }
    std::string text =
        std::to_string(s.passed) + " passed, " + std::to_string(s.failed) + " failed";
    if (promptSkipped > 0) text += ", " + std::to_string(promptSkipped) + " skipped";
    if (resumedRows > 0) text += ", " + std::to_string(resumedRows) + " passed before";
    if (s.stopped) text += "; stopped before the plan's end";
    text += "; report " + report_->path();
    if (register_) text += ", register " + register_->path();
    // CSV stays a clean table on standard output.
    if (o_.format == OutputFormat::Csv && o_.quiet) return;
    // For CSV the summary moves to the error stream; with --quiet it has already been dropped
    // above. Text goes to standard output in either case.
    std::FILE* to = o_.format == OutputFormat::Csv ? err_ : out_;
    std::fprintf(to, "%s\n", text.c_str());
    std::fflush(to);
}

}  // namespace ktm
