/*
 * Carries out one command from its parsed options and returns an exit status. run() first serves
 * the commands that go without a client, then checks the arguments, resolves the port and creates
 * the capture file, and only then opens the line. command() passes the open client to the code for
 * the chosen command, and finish() prints the statistics, closes the capture and settles the
 * status. Errors travel upwards as Failure values until fail() prints one and turns it into a
 * status. Records go to out_, messages and notes to err_.
 */
#include "cli/CliApp.h"

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

#include "cli/CommandLine.h"
#include "cli/CommissionCommand.h"
#include "cli/FieldText.h"
#include "cli/FrameTrace.h"
#include "cli/HistoryCommand.h"
#include "cli/MqttPublisher.h"
#include "cli/Overloaded.h"
#include "cli/PortMessages.h"
#include "cli/PortResolver.h"
#include "cli/PortsCommand.h"
#include "cli/RecordWriter.h"
#include "cli/Scanner.h"
#include "cli/Watcher.h"
#include "commission/SettingText.h"
#include "link/PcapWriter.h"
#include "link/StatisticsReport.h"
#include "link/StoredGuards.h"
#include "platform/posix/MonotonicClock.h"
#include "platform/settings/SettingsFile.h"
#include "protocol/ModbusRequest.h"

namespace ktm {

namespace {

Failure usage(std::string message)
{
    return Failure{ExitCode::Usage, std::move(message)};
}

// The settings that a module stores at once but applies only when it restarts. The address is not
// one of them, because it is in force right after the echo.
bool isLineSetting(RegisterId id)
{
    return id == RegisterId::Baud || id == RegisterId::Parity || id == RegisterId::StopBits;
}

}  // namespace

CliApp::CliApp(CliOptions options, std::FILE* out, std::FILE* err)
    : o_(std::move(options)), out_(out), err_(err)
{
    // Without verbose, trace_ stays null, and run() hands that null pointer to the client.
    if (o_.verbose) trace_ = std::make_unique<FrameTrace>(err_);
}

// Defined here, where the headers of the classes held by unique_ptr are included: deleting them
// needs their complete types.
CliApp::~CliApp() = default;

// Prints the failure and returns its status, so that a caller can end with "return fail(...)". It
// does not look at quiet: errors are printed even when notes are silenced.
int CliApp::fail(const Failure& failure) const
{
    std::fprintf(err_, "ktm27qx: %s\n", failure.message.c_str());
    if (failure.code == ExitCode::Usage) {
        std::fputs("Run with --help for more information.\n", err_);
    }
    return toStatus(failure.code);
}

void CliApp::note(const std::string& text) const
{
    if (!o_.quiet) std::fprintf(err_, "%s\n", text.c_str());
}

// Looks the names up in order and stops at the first bad one. The pointers are borrowed from
// RegisterMap, and a name given twice is kept twice, so it is also read twice.
std::variant<std::vector<const RegisterInfo*>, Failure> CliApp::readableFields(
    const std::vector<std::string>& names)
{
    std::vector<const RegisterInfo*> fields;
    for (const auto& name : names) {
        // "all" is expanded in place and leaves out what cannot be read, whereas an unreadable
        // field given by its own name is an error.
        if (name == "all") {
            for (const auto& info : RegisterMap::all()) {
                if (info.readable()) fields.push_back(&info);
            }
            continue;
        }
        const RegisterInfo* info = RegisterMap::byName(name);
        if (info == nullptr) return usage("unknown field '" + name + "'");
        if (!info->readable()) return usage(name + " cannot be read");
        fields.push_back(info);
    }
    return fields;
}

// Turns every FIELD=VALUE argument into a register and its bits before anything is sent. One bad
// argument rejects the whole list, so a typing error in the last one cannot leave the earlier ones
// written. The order is kept, which matters to write() when the address is among them.
std::variant<std::vector<CliApp::Assignment>, Failure> CliApp::assignments() const
{
    std::vector<Assignment> writes;
    for (const auto& text : o_.arguments) {
        // Only the first '=' splits: "offset=-1.5" gives the name "offset" and the value "-1.5".
        // With nothing after the '=', the parser is given an empty text.
        const auto eq = text.find('=');
        if (eq == std::string::npos) {
            return usage("'" + text + "' is no FIELD=VALUE, such as offset=-1.5");
        }
        const std::string name = text.substr(0, eq);
        const RegisterInfo* info = RegisterMap::byName(name);
        if (info == nullptr) return usage("unknown field '" + name + "'");
        // Guard registers are refused before their value is parsed; restart() and reset() write
        // them with the values from the client's guards.
        if (info->kind == ValueKind::Guard) {
            return usage(name + " cannot be written; use the " + name + " command");
        }
        const auto parsed = SettingText::parse(*info, std::string_view(text).substr(eq + 1));
        if (!parsed.bits) return usage(parsed.error);
        writes.push_back({info, *parsed.bits});
    }
    return writes;
}

int CliApp::run()
{
    if (o_.command == Subcommand::Ports) {
        const SettingsFile settings(SettingsFile::consolePath());
        return PortsCommand(o_, PortMap::fromSettings(settings), out_, err_).run();
    }
    if (o_.command == Subcommand::History) return HistoryCommand(o_, out_, err_).run();
    // Every argument is checked before the port is touched.
    if (o_.command == Subcommand::Commission) {
        // Kept in a member because prepare() runs now and command() calls run() on the same object
        // once the line is open. A status from prepare() ends the program's work here.
        commission_ = std::make_unique<CommissionCommand>(o_, out_, err_);
        if (const auto status = commission_->prepare()) return *status;
    }
    // These stay empty for the commands that take no fields or assignments.
    std::vector<const RegisterInfo*> fields;
    std::vector<Assignment> writes;
    if (o_.command == Subcommand::Read || o_.command == Subcommand::Watch) {
        auto named = readableFields(o_.arguments);
        if (auto* f = std::get_if<Failure>(&named)) return fail(*f);
        fields = std::get<0>(std::move(named));
    } else if (o_.command == Subcommand::Write) {
        auto parsed = assignments();
        if (auto* f = std::get_if<Failure>(&parsed)) return fail(*f);
        writes = std::get<0>(std::move(parsed));
    }

    const std::string settingsPath = SettingsFile::consolePath();
    const SettingsFile settings(settingsPath);
    const auto resolved = PortResolver(PortMap::fromSettings(settings)).resolve(o_.port);
    std::string device;
    std::optional<Failure> portProblem;
    // Sets either device or portProblem. A malformed port is a usage error, while a well-formed
    // COM number without a device counts as a port that failed, so the two give different exit
    // codes.
    std::visit(Overloaded{
                   [&](const PortResolver::Device& d) { device = d.path; },
                   [&](const PortResolver::Malformed& m) { portProblem = usage(m.reason); },
                   [&](const PortResolver::Unmapped& u) {
                       portProblem = Failure{
                           ExitCode::PortFailed,
                           "cannot open COM" + std::to_string(u.port) +
                               ": no device behind it in the port map (section [Ports] of " +
                               (settingsPath.empty() ? std::string("the console's settings")
                                                     : settingsPath) +
                               ")"};
                   },
               },
               resolved);
    if (portProblem) return fail(*portProblem);
    if (const auto lineNote = PortMessages::lineNote(device, o_.line());
        o_.verbose && !lineNote.empty()) {
        std::fprintf(err_, "%s\n", lineNote.c_str());
    }

    // Made before anything is sent: a path that cannot take the capture is a usage error.
    if (!o_.capturePath.empty()) {
        std::string error;
        capture_ =
            PcapWriter::open(o_.capturePath, PcapWriter::epochOffsetUs(MonotonicClock()), error);
        if (!capture_) return fail(usage("cannot create the capture: " + error));
    }

    ModuleClient client(device, StoredGuards::load(settings), o_.retries, trace_.get());
    Session& session = client.session();
    // Set up before the line is opened, so that the recording is in place for the first frame.
    if (capture_) {
        // Streamed to the file; the session keeps none of them.
        session.frames().setLimit(0);
        // The handler uses capture_ through this. That holds because the client is local to run(),
        // and finish() closes the capture only after the command has returned.
        session.frames().Added.connect([this](const CapturedFrame& f) { capture_->write(f); });
    } else {
        // Without a capture only the statistics are kept, so a long watch does not pile up frames.
        session.setRecording(true, false);
    }
    const auto openFailure = client.open(o_.line());
    // If the line does not open, the command is skipped but finish() still runs, so the capture is
    // closed in this case too.
    const int status = openFailure ? fail(*openFailure) : command(client, fields, writes);
    return finish(session.statistics(), status);
}

int CliApp::command(ModuleClient& client, const std::vector<const RegisterInfo*>& fields,
                    const std::vector<Assignment>& writes)
{
    switch (o_.command) {
        case Subcommand::Commission:
            return commission_->run(client);
        case Subcommand::History:
            break;
        case Subcommand::Read:
            return read(client, fields);
        case Subcommand::Write:
            return write(client, writes);
        case Subcommand::Restart:
            return restart(client);
        case Subcommand::Reset:
            return reset(client);
        case Subcommand::Scan:
            return Scanner(client, o_, out_, err_).run();
        case Subcommand::Watch:
            return watch(client, fields);
        case Subcommand::Ports:
            break;  // needs no port: run above
    }
    return toStatus(ExitCode::Failure);
}

// The publisher is declared before the Watcher that borrows it, so it outlives the run. Without
// MQTT options the Watcher gets a null pointer, and a publisher that fails to start ends the
// command before the first reading.
int CliApp::watch(ModuleClient& client, const std::vector<const RegisterInfo*>& fields)
{
    std::unique_ptr<MqttPublisher> mqtt;
    if (o_.mqtt) {
        mqtt = std::make_unique<MqttPublisher>(*o_.mqtt, o_.mqttQueue, o_.quiet ? nullptr : err_);
        std::string error;
        if (!mqtt->start(error)) return fail(Failure{ExitCode::Failure, error});
    }
    return Watcher(client, o_, fields, out_, err_, capture_.get(), mqtt.get()).run();
}

void CliApp::printStatistics(const LinkStatistics& statistics, std::FILE* to) const
{
    if (o_.format == OutputFormat::Json) {
        // The report comes as JSON text and is parsed again so that it nests as an object under
        // "statistics"; inserted as it is, it would become one quoted string.
        const nlohmann::ordered_json line{
            {"statistics", nlohmann::ordered_json::parse(StatisticsReport::json(statistics, -1))}};
        std::fprintf(to, "%s\n", line.dump().c_str());
    } else {
        std::fputs(StatisticsReport::text(statistics).c_str(), to);
    }
    std::fflush(to);
}

int CliApp::finish(const LinkStatistics& statistics, int status)
{
    // scan, watch and commission always end with them, on standard error so that standard
    // output keeps the data alone; --stats asks for them on standard output (CSV keeps its
    // table clean).
    const bool summarises = o_.command == Subcommand::Scan || o_.command == Subcommand::Watch ||
                            o_.command == Subcommand::Commission;
    if (o_.stats) {
        printStatistics(statistics, o_.format == OutputFormat::Csv ? err_ : out_);
    } else if (summarises && !o_.quiet) {
        printStatistics(statistics, err_);
    }
    if (capture_) {
        std::string error;
        if (!capture_->close(error)) {
            std::fprintf(err_, "ktm27qx: %s\n", error.c_str());
            // A capture that fails to close turns a success into a failure, but an error status
            // from the command itself is kept, as it says more.
            if (status == toStatus(ExitCode::Success)) status = toStatus(ExitCode::Failure);
        }
    }
    return status;
}

// Reads the fields one by one and prints a single record at the end. If the third of three fields
// fails, the first two are not printed either, so the output never holds a partial record.
int CliApp::read(ModuleClient& client, const std::vector<const RegisterInfo*>& fields)
{
    std::vector<std::string> names;
    std::vector<RecordWriter::Cell> cells;
    const auto station = static_cast<std::uint8_t>(o_.address);
    for (const RegisterInfo* info : fields) {
        auto result = client.read(station, *info, o_.timeout());
        if (auto* f = std::get_if<Failure>(&result)) return fail(*f);
        const RegisterValue value = RegisterMap::decode(*info, std::get<std::uint16_t>(result));
        names.emplace_back(info->name);
        cells.push_back(FieldText::cell(*info, value));
    }
    RecordWriter(o_.format, out_).record(names, cells);
    return toStatus(ExitCode::Success);
}

// Writes each setting, reads it back and compares before going on to the next. The first failure
// stops the list: settings written before it stay in the module, and no record is printed.
int CliApp::write(ModuleClient& client, const std::vector<Assignment>& writes)
{
    auto station = static_cast<std::uint8_t>(o_.address);
    std::vector<std::string> names;
    std::vector<RecordWriter::Cell> cells;
    bool lineChanged = false;
    for (const auto& [info, bits] : writes) {
        if (auto f = client.write(station, *info, bits, o_.timeout())) return fail(*f);
        const RegisterValue written = RegisterMap::decode(*info, bits);
        if (station == 0) {
            note("broadcast " + std::string(info->name) + "=" +
                 FieldText::withUnit(*info, written) +
                 ": modules do not answer a broadcast, so nothing is read back");
            // Skips the read-back, so names stays empty and no record is printed for a broadcast.
            continue;
        }
        // A new address is in force right after the echo.
        if (info->id == RegisterId::Address) station = static_cast<std::uint8_t>(bits);
        lineChanged = lineChanged || isLineSetting(info->id);
        if (info->id == RegisterId::Baud) {
            // The rate comes from the decoded value's text, not from the register's bits. The note
            // only warns: the setting has already been written.
            const long rate = std::atol(FieldText::plain(*info, written).c_str());
            if (!CommandLine::pcCanRun(rate)) {
                note("this PC cannot run " + std::to_string(rate) +
                     " baud: after a restart the module is out of its reach");
            }
        }

        // This still works after a change of baud rate or parity, since the module keeps its old
        // line settings until it restarts.
        auto back = client.read(station, *info, o_.timeout());
        if (auto* f = std::get_if<Failure>(&back)) return fail(*f);
        const std::uint16_t backBits = std::get<std::uint16_t>(back);
        const RegisterValue value = RegisterMap::decode(*info, backBits);
        // The raw bits are compared, so a difference that the displayed text might round away is
        // still found.
        if (backBits != bits) {
            return fail(Failure{ExitCode::ReadBackDiffers,
                                std::string(info->name) + " reads back " +
                                    FieldText::withUnit(*info, value) + ", not the " +
                                    FieldText::withUnit(*info, written) + " written"});
        }
        names.emplace_back(info->name);
        cells.push_back(FieldText::cell(*info, value));
    }
    if (!names.empty()) RecordWriter(o_.format, out_).record(names, cells);
    if (lineChanged) {
        note("the new line settings take effect when the module restarts (ktm27qx restart)");
    }
    return toStatus(ExitCode::Success);
}

// A restart is a write of the restart guard, which run() loaded from the settings, to the restart
// register. At station 0 it is a broadcast, and the note then names no station.
int CliApp::restart(ModuleClient& client)
{
    const auto station = static_cast<std::uint8_t>(o_.address);
    const RegisterInfo& info = RegisterMap::info(RegisterId::Restart);
    if (auto f = client.write(station, info, client.guards().restartGuard, o_.timeout())) {
        return fail(*f);
    }
    note(station == 0 ? std::string("restart broadcast to every module")
                      : "station " + std::to_string(station) +
                            " restarts; its stored line settings take effect now");
    return toStatus(ExitCode::Success);
}

// Works in a fixed order: poll until the freshly powered module answers, write the reset guard at
// once, reopen the line with the factory settings, then read the address to confirm. Anything slow
// put between the first answer and the write would use up the module's 2 s window.
int CliApp::reset(ModuleClient& client)
{
    const auto station = static_cast<std::uint8_t>(o_.address);
    const LineParameters line = client.line();
    // Polled at line speed so that the reset goes out well inside the module's 2 s window.
    const auto probeTimeout = Scanner::attemptTimeout(line, 50);
    const auto probe =
        ModbusRequest::read(station, RegisterMap::info(RegisterId::Temperature).address);

    const std::string who =
        station == 0 ? std::string("the module") : "station " + std::to_string(station);
    note("Switch " + who +
         "'s power off and on again now. The module takes the reset only within 2 s after "
         "power-up; waiting up to " +
         std::to_string(static_cast<int>(o_.waitS)) + " s for it to answer at " +
         std::to_string(line.baud) + " baud...");
    MonotonicClock clock;
    // Fractions of a second count here: 1.5 gives 1500000 µs, though the messages show whole
    // seconds. The deadline is checked before each attempt, so the last one may run past it.
    const std::int64_t deadline = clock.nowUs() + static_cast<std::int64_t>(o_.waitS * 1e6);
    bool answered = false;
    while (!answered && clock.nowUs() < deadline) {
        const auto outcome = client.transact(probe, probeTimeout);
        using K = SessionOutcome::Kind;
        // An exception reply counts as well: it shows that the module is powered and can be
        // reached on this line.
        if (outcome.kind == K::Answered || outcome.kind == K::Exception) answered = true;
        // A request that was not sent or a failed port will not be mended by waiting, so these end
        // the loop at once; other outcomes are tried again until the deadline.
        if (outcome.kind == K::NotSent || outcome.kind == K::PortFailed) {
            return fail(*ModuleClient::judge(outcome, station, probeTimeout));
        }
        // A line that answers garbage at once must not become a busy loop.
        if (!answered && outcome.kind != K::NoAnswer) std::this_thread::sleep_for(probeTimeout);
    }
    if (!answered) {
        return fail(Failure{ExitCode::NoAnswer,
                            "no answer from station " + std::to_string(station) + " within " +
                                std::to_string(static_cast<int>(o_.waitS)) + " s"});
    }

    const RegisterInfo& info = RegisterMap::info(RegisterId::Reset);
    if (auto f = client.write(station, info, client.guards().resetGuard, o_.timeout())) {
        // An exception here means that the module answered but refused the write, so the message
        // gains advice on what to do. Other failures keep their own text.
        if (f->code == ExitCode::Exception) {
            f->message +=
                "; the module was not freshly powered: switch it off and on again, "
                "then run reset again";
        }
        return fail(*f);
    }

    // Confirmed where the reset put it: address 1 at 9600 baud, 8N1.
    if (auto f = client.open(LineParameters::factory())) return fail(*f);
    auto back = client.read(1, RegisterMap::info(RegisterId::Address), o_.timeout());
    if (auto* f = std::get_if<Failure>(&back)) {
        // Only the text is extended; the failure keeps its code, so the exit status still tells
        // why the read failed.
        f->message =
            "the reset was echoed, but the module does not answer at address 1, 9600 "
            "baud 8N1: " +
            f->message;
        return fail(*f);
    }
    note(
        "reset done: the module answers at address 1, 9600 baud, 8 data bits, no parity, 1 stop "
        "bit");
    return toStatus(ExitCode::Success);
}

}  // namespace ktm
