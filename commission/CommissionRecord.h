#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/RegisterMap.h"

namespace ktm {

// The steps of commissioning one module, in their order.
enum class CommissionStep { Find, Identify, DuplicateCheck, Write, Restart, Reopen, ReadBack };
inline constexpr std::array<CommissionStep, 7> kCommissionSteps{
    CommissionStep::Find,     CommissionStep::Identify, CommissionStep::DuplicateCheck,
    CommissionStep::Write,    CommissionStep::Restart,  CommissionStep::Reopen,
    CommissionStep::ReadBack,
};
// "find", "identify", "duplicate-check", "write", "restart", "reopen", "read-back".
std::string_view stepName(CommissionStep step);
std::optional<CommissionStep> stepNamed(std::string_view name);

// Why a step failed, in the command line's terms (its exit statuses map from these).
enum class FailureKind {
    None,
    NoAnswer,         // nothing answered (not found, silent after restart)
    Exception,        // the module refused a request
    BadReply,         // CRC failure or a reply that does not answer
    ReadBackDiffers,  // a setting reads back another value than planned
    PortFailed,       // the port could not be opened, or failed
    Duplicate,        // the random ID was commissioned before in this run
    Interrupted,      // the run was stopped (Ctrl-C) during the step
    Reserved,         // the row's address may be held by a module a cut-off run left unsettled
};

struct StepResult {
    enum class State { NotReached, Passed, Failed };
    State state = State::NotReached;
    FailureKind failure = FailureKind::None;
    std::string reason;  // failed steps only
};

// What became of one plan row: one row of the report. Before the first write to its module a
// row also goes in as an intent (writing set, planned filled, no step past the duplicate
// check), so that a run cut off during the writes leaves a record of which module it was
// changing, from where to what.
struct CommissionRecord {
    std::string time;  // host time the row was finished, ISO 8601 with offset
    int planRow = 0;
    bool writing = false;  // an intent: the writes to the module are about to start
    std::optional<std::uint16_t> randomId;
    std::string foundAt;                         // "9600 8N1 address 1", once found
    std::map<RegisterId, std::uint16_t> before;  // the settings read before the write
    std::map<RegisterId, std::uint16_t> after;   // the settings read back
    // The settings whose writes the module acknowledged (not in the report: after says it).
    std::map<RegisterId, std::uint16_t> written;
    // Every setting as the writes aim to leave it, once they began (in this attempt or, for a
    // row finishing one a cut-off run left, in that one): the module may hold this address
    // until its settings are read back.
    std::map<RegisterId, std::uint16_t> planned;
    std::array<StepResult, kCommissionSteps.size()> steps{};

    StepResult& step(CommissionStep s) { return steps[static_cast<std::size_t>(s)]; }
    const StepResult& step(CommissionStep s) const { return steps[static_cast<std::size_t>(s)]; }
    // Every step passed.
    bool passed() const;
    // The first failed step, if any.
    std::optional<CommissionStep> failedStep() const;
    // What the module holds as far as the run knows: as read back, else as found with the
    // acknowledged writes.
    std::map<RegisterId, std::uint16_t> lastKnown() const;
    // Writes went out (planned) and nothing read the module's settings back since: where the
    // module is, the run does not know.
    bool unsettled() const { return !planned.empty() && !passed() && after.empty(); }
};

}  // namespace ktm
