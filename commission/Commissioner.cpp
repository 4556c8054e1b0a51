/*
 * Takes the rows of a plan one by one through finding a module, identifying it, writing its
 * settings, restarting it and reading the settings back. run() turns the rows of a resumed report
 * into bindings, puts the bound rows first and hands each row to settle() if it is bound to a
 * known module, else to commission(); both end in commissionFound(). An intent goes into the
 * report before the first write, so that a later run can rebuild the binding from it. seen_ ties
 * random IDs to rows and reserved_ ties addresses to unsettled rows, and both must be filled from
 * the resumed report before the first row is started.
 */
#include "commission/Commissioner.h"

#include <algorithm>

#include "commission/HostTime.h"
#include "commission/ModuleLine.h"
#include "commission/SettingText.h"
#include "link/SerialCodes.h"
#include "protocol/NumberText.h"

namespace ktm {

namespace {

using State = StepResult::State;

FailureKind kindOf(const LineReply& reply)
{
    switch (reply.kind) {
        case LineReply::Kind::Answered:
            return FailureKind::None;
        case LineReply::Kind::NoAnswer:
            return FailureKind::NoAnswer;
        case LineReply::Kind::Exception:
            return FailureKind::Exception;
        case LineReply::Kind::BadReply:
            return FailureKind::BadReply;
        case LineReply::Kind::PortFailed:
            return FailureKind::PortFailed;
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return FailureKind::BadReply;
}

// The result is stored as foundAt and parsed again by placeOf() when a run is resumed, so the two
// must change together.
std::string where(const LineParameters& line, int station)
{
    return line.text() + " address " + std::to_string(station);
}

// Microseconds to seconds: 2500000 is divided down to 2.5.
std::string seconds(std::chrono::microseconds t)
{
    return NumberText::shortest(static_cast<double>(t.count()) / 1e6) + " s";
}

std::string settingText(RegisterId id, std::uint16_t bits)
{
    return SettingText::text(RegisterMap::info(id), bits);
}

// The scan's order: a broadcast at the factory settings finds a module at another address (a
// run cut off after the address write); then the row's own settings (one cut off after the
// restart); then the common rates first, 8N1 before the rest. A module commissioned before
// on this line and still connected is at its new settings, so it answers only a scan that
// reaches them: the duplicate check refuses it then.
std::vector<LineParameters> scanLines(const LineParameters& planned)
{
    std::vector<LineParameters> out{LineParameters::factory()};
    // A row planned at the factory line settings adds nothing here, so that line is not tried
    // twice.
    if (!(planned == out.front())) out.push_back(planned);
    const RegisterInfo& baud = RegisterMap::info(RegisterId::Baud);
    std::vector<long> rates;
    for (const auto entry : baud.entries) {
        // A rate the PC cannot run fails the open, which would end the scan there.
        const auto rate = NumberText::parseWholeNumber(entry);
        if (rate && sio::hasBaudRate(static_cast<long>(*rate))) rates.push_back(*rate);
    }
    // Only 9600 and 19200 move to the front; the stable partition keeps the register table's order
    // within both groups.
    std::stable_partition(rates.begin(), rates.end(),
                          [](long r) { return r == 9600 || r == 19200; });
    // The numbers are those of placeOf()'s letters: 0 is N, 2 is E and 1 is O. Parity is the
    // outermost loop, so all rates are tried at 8N1, then at 8N2, before the first line with even
    // parity.
    for (const int parity : {0, 2, 1}) {
        for (const int stopBits : {1, 2}) {
            for (const long rate : rates) {
                const LineParameters line{rate, parity, stopBits};
                // Skips the lines already placed at the front, which would otherwise cost a second
                // wait for an answer.
                if (std::find(out.begin(), out.end(), line) == out.end()) out.push_back(line);
            }
        }
    }
    return out;
}

}  // namespace

// moduleRegister may be null, and the register steps are then left out. The host clock is the
// default time source for the records.
Commissioner::Commissioner(ModuleLine& line, ReportFile& report, ModuleRegister* moduleRegister,
                           CommissionOptions options)
    : line_(line),
      report_(report),
      register_(moduleRegister),
      options_(std::move(options)),
      hostTime_(&HostTime::now)
{
}

// Lays the line settings found in the map over base; a setting the map lacks keeps the value from
// base. Callers use this to go from a partial set of settings to a line that can be opened.
LineParameters Commissioner::lineOf(const std::map<RegisterId, std::uint16_t>& settings,
                                    LineParameters base)
{
    if (const auto it = settings.find(RegisterId::Baud); it != settings.end()) {
        const RegisterInfo& info = RegisterMap::info(RegisterId::Baud);
        // The register holds a code, not the rate, so the rate is taken from the code's text. If
        // that text is no whole number, the rate of base stays.
        if (const auto rate = NumberText::parseWholeNumber(SettingText::text(info, it->second))) {
            base.baud = static_cast<long>(*rate);
        }
    }
    if (const auto it = settings.find(RegisterId::Parity); it != settings.end()) {
        base.parity = it->second & 0xFF;
    }
    if (const auto it = settings.find(RegisterId::StopBits); it != settings.end()) {
        // The register counts from zero: 0 is one stop bit, 1 is two. Only the low byte is used,
        // as for parity.
        base.stopBits = (it->second & 0xFF) + 1;
    }
    return base;
}

// The state is set before the observer is called, so the observer sees the finished result.
void Commissioner::passed(const PlanRow& row, CommissionRecord& record, CommissionStep step)
{
    StepResult& s = record.step(step);
    s.state = State::Passed;
    if (observer_) observer_(row, step, s);
}

// Only records and announces the failure. It does not end the row: the caller has to return the
// record itself, or later steps would still run.
void Commissioner::failed(const PlanRow& row, CommissionRecord& record, CommissionStep step,
                          FailureKind kind, std::string reason)
{
    StepResult& s = record.step(step);
    s.state = State::Failed;
    s.failure = kind;
    s.reason = std::move(reason);
    if (observer_) observer_(row, step, s);
}

// Opens the line and asks one station for its address. The result carries the address the module
// reported, not the one asked for, so a broadcast probe yields a station that can be addressed
// directly afterwards. On failure, why and kind are both set.
std::optional<Commissioner::Found> Commissioner::probe(const LineParameters& line,
                                                       std::uint8_t station, std::string& why,
                                                       FailureKind& kind)
{
    if (auto error = line_.open(line)) {
        why = *error;
        kind = FailureKind::PortFailed;
        return std::nullopt;
    }
    const LineReply reply = line_.read(station, RegisterId::Address);
    if (!reply.answered()) {
        why = "no module at " + where(line, station) + ": " + reply.reason;
        kind = kindOf(reply);
        return std::nullopt;
    }
    // A broadcast read is answered with the module's own address.
    const auto address = static_cast<std::uint8_t>(reply.value & 0xFF);
    // Station addresses for single devices run from 1 to 247. The test is on the low byte while
    // the message prints the whole register, so a value of 256 gives byte 0 and is refused as
    // "(256)".
    if (address < 1 || address > 247) {
        why = "the module at " + line.text() + " holds no valid station address (" +
              std::to_string(reply.value) + ")";
        kind = FailureKind::BadReply;
        return std::nullopt;
    }
    return Found{line, address};
}

// Looks at the factory settings first: repeatedly until the wait is over when unattended, once
// otherwise. If that finds nothing and scanning is on, it goes through scanLines(). An empty
// result comes with why and kind set for the failed Find step.
std::optional<Commissioner::Found> Commissioner::find(const PlanRow& row, std::string& why,
                                                      FailureKind& kind)
{
    const LineParameters factory = LineParameters::factory();
    if (options_.unattended) {
        const std::int64_t deadline = line_.nowUs() + options_.waitForModule.count();
        while (true) {
            if (auto found = probe(factory, 1, why, kind)) {
                // The module just done, still on the line (it kept the factory settings):
                // the next one is not there yet. At the end of the wait it goes on, and the
                // duplicate check says so.
                const LineReply id = line_.read(found->station, RegisterId::RandomId);
                // A module whose random ID cannot be read is returned as well; the Identify step
                // reads the ID again and reports the failure there.
                if (!id.answered() || !seen_.contains(id.value) || line_.nowUs() >= deadline) {
                    return found;
                }
            }
            // A port failure ends the wait at once, since polling on is meant for a module that is
            // not connected yet.
            if (kind == FailureKind::PortFailed) return std::nullopt;
            if (stopRequested()) {
                kind = FailureKind::Interrupted;
                why = "interrupted while waiting for a module";
                return std::nullopt;
            }
            // Tested after the probe, so even a wait of zero makes one attempt.
            if (line_.nowUs() >= deadline) break;
            line_.pause(options_.pollInterval);
        }
        // Replaces the reason of the last single probe, which would say nothing of how long the
        // wait was.
        why = "no module answered at " + where(factory, 1) + " within " +
              seconds(options_.waitForModule);
        kind = FailureKind::NoAnswer;
    } else if (auto found = probe(factory, 1, why, kind)) {
        return found;
    }
    // The scan would use the same port, so a port that failed makes it pointless; why and kind
    // still hold the probe's failure.
    if (!options_.scan || kind == FailureKind::PortFailed) return std::nullopt;
    // A module left half done (an interrupted run) may already be at the row's settings.
    for (const LineParameters& line : scanLines(lineOf(row.settings, factory))) {
        if (stopRequested()) {
            kind = FailureKind::Interrupted;
            why = "interrupted during the scan";
            return std::nullopt;
        }
        // Silence on a scanned line is the normal case, so a probe's reason is dropped unless the
        // port itself failed.
        std::string ignored;
        FailureKind probeKind = FailureKind::None;
        // Station 0 is the broadcast address, so the module need not be at address 1 to be found.
        if (auto found = probe(line, 0, ignored, probeKind)) return found;
        if (probeKind == FailureKind::PortFailed) {
            why = ignored;
            kind = probeKind;
            return std::nullopt;
        }
    }
    why = "no module answered at " + where(factory, 1) +
          " nor to a scan of every rate, parity "
          "and stop bits";
    kind = FailureKind::NoAnswer;
    return std::nullopt;
}

// Stops at the first read that fails and leaves the values read before it in out. Only a return of
// true means that out holds every one of the settings.
bool Commissioner::readSettings(std::uint8_t station, std::map<RegisterId, std::uint16_t>& out,
                                std::string& why, FailureKind& kind)
{
    for (const RegisterId id : SettingText::kSettings) {
        const LineReply reply = line_.read(station, id);
        if (!reply.answered()) {
            why = "read of " + std::string(RegisterMap::info(id).name) + ": " + reply.reason;
            kind = kindOf(reply);
            return false;
        }
        out[id] = reply.value;
    }
    return true;
}

// The inverse of where(): takes the text of a report row apart and returns nothing if any part
// does not fit.
std::optional<Commissioner::Found> Commissioner::placeOf(const std::string& where)
{
    // "19200 8E1 address 10", as where() writes it.
    static constexpr std::string_view kParity = "NOEMS";
    const auto space = where.find(' ');
    const auto address = where.find(" address ");
    // Exactly three characters must stand between the first space and " address ": in the example
    // the spaces are at 5 and 9. This check is also what makes the indexing of the three
    // characters below valid.
    if (space == std::string::npos || address != space + 4) return std::nullopt;
    const auto baud = NumberText::parseWholeNumber(where.substr(0, space));
    const auto station = NumberText::parseWholeNumber(where.substr(address + 9));
    // The letter's position is the parity number, so E gives 2.
    const auto parity = kParity.find(where[space + 2]);
    const char stop = where[space + 3];
    if (!baud || !station || *station < 1 || *station > 247 || where[space + 1] != '8' ||
        parity == std::string_view::npos || (stop != '1' && stop != '2')) {
        return std::nullopt;
    }
    return Found{{static_cast<long>(*baud), static_cast<int>(parity), stop - '0'},
                 static_cast<std::uint8_t>(*station)};
}

// Replays the report's rows in order and returns, by plan row, the modules that were written to
// and not settled since. Later rows overrule earlier ones: a passed row removes its binding, and a
// further attempt on the same module adds to the places where it may be.
std::map<int, Commissioner::Binding> Commissioner::bindingsOf(
    const std::vector<CommissionRecord>& rows)
{
    std::map<int, Binding> out;
    for (const CommissionRecord& r : rows) {
        if (r.passed() && !r.writing) {
            out.erase(r.planRow);
            continue;
        }
        // No write in this attempt: what an earlier one left still holds.
        if (r.planned.empty() || !r.randomId) continue;
        Binding& b = out[r.planRow];
        // Another random ID means another module, so the places gathered for the former one no
        // longer apply.
        if (b.randomId != *r.randomId) b = Binding{*r.randomId, {}, {}};
        b.planned = r.planned;
        const auto address = [](const std::map<RegisterId, std::uint16_t>& values) {
            const auto it = values.find(RegisterId::Address);
            return it == values.end() ? std::nullopt : std::optional<std::uint16_t>(it->second);
        };
        // Where it was found, where its writes may have left it, where it was read back.
        std::vector<std::uint16_t> stations;
        std::vector<LineParameters> lines;
        const auto found = placeOf(r.foundAt);
        if (found) lines.push_back(found->line);
        // The order sets the order of the search: the address read back is tried before the
        // planned one, and the address from before the writes comes last.
        for (const auto* values : {&r.after, &r.planned, &r.before}) {
            if (values->empty()) continue;
            if (const auto a = address(*values)) stations.push_back(*a);
            lines.push_back(lineOf(*values, found ? found->line : LineParameters::factory()));
        }
        // The address first: it applies at once, the line settings only at the restart.
        for (const std::uint16_t station : stations) {
            for (const LineParameters& line : lines) {
                if (station < 1 || station > 247) continue;
                const Found place{line, static_cast<std::uint8_t>(station)};
                if (std::none_of(b.places.begin(), b.places.end(), [&](const Found& p) {
                        return p.line == place.line && p.station == place.station;
                    })) {
                    b.places.push_back(place);
                }
            }
        }
        // Read back at another address: the row's own address is free, the module known.
        if (!r.unsettled() && address(r.after) != address(r.planned)) out.erase(r.planRow);
    }
    return out;
}

// Returns false only if the report did not take the intent, and the caller must then write
// nothing. A register error is kept in the summary but does not hold up the row.
bool Commissioner::intend(const CommissionRecord& intent, Summary& summary)
{
    if (auto error = report_.append(intent)) {
        summary.reportError = *error;
        return false;
    }
    if (reportObserver_) reportObserver_();
    // After its first error the register is left alone for the rest of the run.
    if (register_ != nullptr && !summary.registerError) {
        summary.registerError = register_->intend(intent, options_.run, report_.absolutePath());
    }
    return true;
}

// Rows go to the report before the register, so a run cut off between the two leaves the report's
// last row out of the register. That row is added here if the register does not hold it, as an
// intent or as a finished record according to its writing flag.
void Commissioner::mirrorLastRow(const ReportFile::Contents& resumed, Summary& summary)
{
    if (register_ == nullptr || resumed.rows.empty()) return;
    const CommissionRecord& last = resumed.rows.back();
    const auto held = register_->holds(last, report_.absolutePath());
    if (const auto* error = std::get_if<RegisterError>(&held)) {
        summary.registerError = *error;
    } else if (!std::get<bool>(held)) {
        summary.registerError = last.writing
                                    ? register_->intend(last, options_.run, report_.absolutePath())
                                    : register_->record(last, options_.run, report_.absolutePath());
    }
}

// Gives the reason why the row may not start, or nothing if it may. If row 3 left address 10
// unsettled, row 5 planning address 10 is refused, since two modules could end up answering there.
// Row 3 itself is let through, or it could never be settled.
std::optional<std::string> Commissioner::reservation(const PlanRow& row) const
{
    const auto planned = row.settings.find(RegisterId::Address);
    if (planned == row.settings.end()) return std::nullopt;
    const auto held = reserved_.find(planned->second);
    if (held == reserved_.end() || held->second.second == row.row) return std::nullopt;
    return "address " + std::to_string(planned->second) +
           " may be held by the module with random ID " + std::to_string(held->second.first) +
           " that plan row " + std::to_string(held->second.second) +
           " wrote to and no run has found since; settle that row first";
}

// The path of a row with no module bound to it: whatever find() turns up becomes its module.
CommissionRecord Commissioner::commission(const PlanRow& row, Summary& summary)
{
    using S = CommissionStep;
    CommissionRecord record;
    record.planRow = row.row;
    std::string why;
    FailureKind kind = FailureKind::None;
    if (stopRequested()) {
        failed(row, record, S::Find, FailureKind::Interrupted, "interrupted");
        return record;
    }
    // Checked before find(), so a refused row sends nothing on the line.
    if (auto reserved = reservation(row)) {
        failed(row, record, S::Find, FailureKind::Reserved, *reserved);
        return record;
    }
    const auto found = find(row, why, kind);
    if (!found) {
        failed(row, record, S::Find, kind, why);
        return record;
    }
    record.foundAt = where(found->line, found->station);
    passed(row, record, S::Find);
    return commissionFound(row, *found, std::move(record), summary);
}

// The path of a row that an earlier run wrote to. It searches the binding's places for that one
// random ID and never takes another module in its stead.
CommissionRecord Commissioner::settle(const PlanRow& row, const Binding& binding, Summary& summary)
{
    using S = CommissionStep;
    CommissionRecord record;
    record.planRow = row.row;
    // Set together with the random ID before anything can fail: bindingsOf() needs both, so a
    // record that fails below still binds the row at the next resume.
    record.randomId = binding.randomId;
    // Until it is read back, this row's module may hold what the writes aimed at.
    record.planned = binding.planned;
    if (auto reserved = reservation(row)) {
        failed(row, record, S::Find, FailureKind::Reserved, *reserved);
        return record;
    }
    const std::string id = std::to_string(binding.randomId);
    std::string tried;
    for (const Found& place : binding.places) {
        if (stopRequested()) {
            failed(row, record, S::Find, FailureKind::Interrupted,
                   "interrupted while looking for the module with random ID " + id);
            return record;
        }
        if (auto error = line_.open(place.line)) {
            failed(row, record, S::Find, FailureKind::PortFailed, *error);
            return record;
        }
        const LineReply reply = line_.read(place.station, RegisterId::RandomId);
        // Only a failed port ends the search. No answer, an exception or a bad reply just rules
        // out this place, and the next one is tried.
        if (reply.kind == LineReply::Kind::PortFailed) {
            failed(row, record, S::Find, FailureKind::PortFailed, reply.reason);
            return record;
        }
        // Some module answering is not enough, as a different one may sit at this address; the
        // random ID has to match.
        if (reply.answered() && reply.value == binding.randomId) {
            record.foundAt = where(place.line, place.station);
            passed(row, record, S::Find);
            return commissionFound(row, place, std::move(record), summary);
        }
        tried += (tried.empty() ? "" : ", ") + where(place.line, place.station);
    }
    // The address is named only if the earlier writes had one planned.
    const auto address = binding.planned.find(RegisterId::Address);
    const std::string held = address == binding.planned.end()
                                 ? ""
                                 : " (it may hold address " + std::to_string(address->second) + ")";
    failed(row, record, S::Find, FailureKind::NoAnswer,
           "the module with random ID " + id + " that this row wrote to" + held +
               " answers at none of " + tried +
               "; the row is not given to another module: put that one on the line and resume "
               "again");
    return record;
}

// The common remainder of both paths, from Identify to ReadBack. Each step ends in passed() or in
// failed() with an immediate return, so the steps after a failure stay NotReached and run() can
// rely on a record that did not pass having a failed step.
CommissionRecord Commissioner::commissionFound(const PlanRow& row, const Found& found,
                                               CommissionRecord record, Summary& summary)
{
    using S = CommissionStep;
    std::string why;
    FailureKind kind = FailureKind::None;
    // Charges a stop request to the step that was about to begin. It is asked between steps and
    // not within the write loop, so a stop request does not leave the loop halfway.
    const auto interrupted = [&](S step) {
        if (!stopRequested()) return false;
        failed(row, record, step, FailureKind::Interrupted, "interrupted");
        return true;
    };

    if (interrupted(S::Identify)) return record;
    const LineReply id = line_.read(found.station, RegisterId::RandomId);
    if (!id.answered()) {
        failed(row, record, S::Identify, kindOf(id), "read of random-id: " + id.reason);
        return record;
    }
    // Only settle() hands over a record with a random ID already in it; there this catches a
    // module exchanged since the search.
    if (record.randomId && *record.randomId != id.value) {
        failed(row, record, S::Identify, FailureKind::BadReply,
               "the module at " + record.foundAt + " now has random ID " +
                   std::to_string(id.value) + ", not " + std::to_string(*record.randomId));
        return record;
    }
    record.randomId = id.value;
    if (!readSettings(found.station, record.before, why, kind)) {
        failed(row, record, S::Identify, kind, why);
        return record;
    }
    passed(row, record, S::Identify);

    if (interrupted(S::DuplicateCheck)) return record;
    // The same row is allowed through, because run() has entered the IDs of bound modules under
    // their own rows.
    if (const auto seen = seen_.find(id.value); seen != seen_.end() && seen->second != row.row) {
        failed(row, record, S::DuplicateCheck, FailureKind::Duplicate,
               "random ID " + std::to_string(id.value) + " was already commissioned on row " +
                   std::to_string(seen->second) +
                   " of this run: the same module again, or two modules on the line");
        return record;
    }
    // The ID is claimed before the writes, so even if a later step fails, another row of this run
    // cannot take this module.
    seen_.emplace(id.value, row.row);
    passed(row, record, S::DuplicateCheck);

    if (interrupted(S::Write)) return record;
    std::map<RegisterId, std::uint16_t> expected = record.before;
    // Settings the row does not mention keep the value they were found with, so the read-back also
    // notices if one of those has changed.
    for (const auto& [reg, bits] : row.settings) expected[reg] = bits;
    // What is about to happen goes on the disk before the module changes.
    CommissionRecord intent = record;
    intent.writing = true;
    intent.planned = expected;
    intent.time = hostTime_();
    // On failure the summary holds the report error, by which run() stops without appending this
    // row.
    if (!intend(intent, summary)) {
        failed(row, record, S::Write, FailureKind::Interrupted,
               "nothing written: the report could not take the intent");
        return record;
    }
    // Set only once the intent is stored. For a new row, a failure before this point leaves
    // planned empty, which means that no write went out.
    record.planned = expected;
    std::uint8_t station = found.station;
    // The address last: it applies right after its reply, the rest at the restart.
    std::vector<RegisterId> order;
    for (const RegisterId reg : SettingText::kSettings) {
        if (reg != RegisterId::Address) order.push_back(reg);
    }
    order.push_back(RegisterId::Address);
    for (const RegisterId reg : order) {
        const auto planned = row.settings.find(reg);
        // A setting that already has its value is not written again, so a half-done module gets
        // only what is still missing. If nothing differs no write is sent at all, but the restart
        // and the read-back still take place.
        if (planned == row.settings.end() || record.before[reg] == planned->second) continue;
        const LineReply reply = line_.write(station, reg, planned->second);
        if (!reply.answered()) {
            failed(row, record, S::Write, kindOf(reply),
                   "write of " + std::string(RegisterMap::info(reg).name) + " = " +
                       settingText(reg, planned->second) + ": " + reply.reason);
            return record;
        }
        // Entered only after the module acknowledged the write, which lastKnown() depends on.
        record.written[reg] = planned->second;
        // The module listens at its new address from here on, so the restart and the reads below
        // have to use it.
        if (reg == RegisterId::Address) station = static_cast<std::uint8_t>(planned->second);
    }
    passed(row, record, S::Write);

    if (interrupted(S::Restart)) return record;
    if (const LineReply reply = line_.restart(station); !reply.answered()) {
        failed(row, record, S::Restart, kindOf(reply), "restart: " + reply.reason);
        return record;
    }
    passed(row, record, S::Restart);

    if (interrupted(S::Reopen)) return record;
    // The new line settings are in force after the restart, so the port must be reopened with
    // them; found.line fills in whatever the settings do not give.
    const LineParameters target = lineOf(expected, found.line);
    if (auto error = line_.open(target)) {
        failed(row, record, S::Reopen, FailureKind::PortFailed, *error);
        return record;
    }
    // The time counts from the reopening of the port. As the deadline is tested after a read, a
    // timeout of zero still allows one attempt.
    const std::int64_t deadline = line_.nowUs() + options_.restartTimeout.count();
    while (true) {
        const LineReply reply = line_.read(station, RegisterId::Address);
        if (reply.answered()) break;
        // Other failures are retried until the deadline, as the module may still be starting up.
        if (reply.kind == LineReply::Kind::PortFailed) {
            failed(row, record, S::Reopen, FailureKind::PortFailed, reply.reason);
            return record;
        }
        if (line_.nowUs() >= deadline || stopRequested()) {
            failed(row, record, S::Reopen,
                   stopRequested() ? FailureKind::Interrupted : FailureKind::NoAnswer,
                   "no answer at " + where(target, station) + " within " +
                       seconds(options_.restartTimeout) + " of the restart (last: " + reply.reason +
                       ")");
            return record;
        }
        line_.pause(options_.pollInterval);
    }
    passed(row, record, S::Reopen);

    if (interrupted(S::ReadBack)) return record;
    if (!readSettings(station, record.after, why, kind)) {
        failed(row, record, S::ReadBack, kind, why);
        return record;
    }
    std::string differences;
    // Collects all the differences before failing, so that one report row names them all, joined
    // by "; ".
    for (const RegisterId reg : SettingText::kSettings) {
        if (record.after[reg] == expected[reg]) continue;
        if (!differences.empty()) differences += "; ";
        differences += std::string(RegisterMap::info(reg).name) + " reads " +
                       settingText(reg, record.after[reg]) + ", planned " +
                       settingText(reg, expected[reg]);
    }
    if (!differences.empty()) {
        failed(row, record, S::ReadBack, FailureKind::ReadBackDiffers, differences);
        return record;
    }
    passed(row, record, S::ReadBack);
    return record;
}

// resumed may be null for a fresh run. Otherwise its passed rows are skipped, and its unsettled
// ones are tied to their modules before any row starts.
Commissioner::Summary Commissioner::run(const Plan& plan, const ReportFile::Contents* resumed)
{
    Summary summary;
    std::map<int, Binding> bindings;
    if (resumed != nullptr) {
        for (const auto& [id, row] : resumed->passedIds) seen_.emplace(id, row);
        bindings = bindingsOf(resumed->rows);
        for (const auto& [row, binding] : bindings) {
            // emplace keeps an entry that exists, so an ID from passedIds stays with the row it
            // passed on.
            seen_.emplace(binding.randomId, row);
            if (const auto a = binding.planned.find(RegisterId::Address);
                a != binding.planned.end()) {
                reserved_[a->second] = {binding.randomId, row};
            }
        }
        mirrorLastRow(*resumed, summary);
    }
    // The rows bound to a module first: that module is on the line now, and no other row
    // may take it or its address before it is settled.
    std::vector<const PlanRow*> order;
    // Two passes over the plan keep its order within each group: with rows 1 to 4 and only row 3
    // bound, the order is 3, 1, 2, 4.
    for (const bool bound : {true, false}) {
        for (const PlanRow& row : plan.rows()) {
            if (bindings.contains(row.row) == bound) order.push_back(&row);
        }
    }
    for (const PlanRow* next : order) {
        const PlanRow& row = *next;
        if (resumed != nullptr && resumed->passedRows.contains(row.row)) {
            ++summary.skipped;
            continue;
        }
        if (stopRequested()) {
            summary.stopped = true;
            break;
        }
        const auto binding = bindings.find(row.row);
        const bool bound = binding != bindings.end();
        // Without a prompt callback the row goes ahead unasked, just as in unattended mode.
        if (!options_.unattended && (bound ? bool(settlePrompt_) : bool(prompt_))) {
            const Go go = bound ? settlePrompt_(row, binding->second.randomId) : prompt_(row);
            if (go == Go::Stop) {
                summary.stopped = true;
                break;
            }
            if (go == Go::Skip) {
                ++summary.skipped;
                continue;
            }
        }
        CommissionRecord record =
            bound ? settle(row, binding->second, summary) : commission(row, summary);
        record.time = hostTime_();
        if (record.passed()) {
            ++summary.passed;
        } else {
            ++summary.failed;
            if (summary.firstFailure == FailureKind::None) {
                // The dereference holds because a record that did not pass has a step marked
                // Failed on every return path of settle() and commission().
                summary.firstFailure = record.step(*record.failedStep()).failure;
            }
        }
        // The report first: it is the record that must survive whatever the register does.
        if (summary.reportError) {
            summary.records.push_back(std::move(record));
            summary.stopped = true;
            break;
        }
        if (auto error = report_.append(record)) {
            summary.reportError = *error;
            summary.records.push_back(std::move(record));
            summary.stopped = true;
            break;
        }
        if (reportObserver_) reportObserver_();
        if (register_ != nullptr && !summary.registerError) {
            summary.registerError = register_->record(record, options_.run, report_.absolutePath());
        }
        // Only a pass frees the address this row held, so that later rows may plan it; after a
        // failure it stays reserved.
        if (record.passed()) {
            std::erase_if(reserved_, [&](const auto& r) { return r.second.second == row.row; });
        }
        // An interrupted row is still reported and counted as failed before the run stops.
        const bool interrupted = record.failedStep() && record.step(*record.failedStep()).failure ==
                                                            FailureKind::Interrupted;
        summary.records.push_back(std::move(record));
        if (interrupted) {
            summary.stopped = true;
            break;
        }
    }
    // The loop is left only by break or at its end, so the port is closed on all of these paths.
    line_.close();
    return summary;
}

}  // namespace ktm
