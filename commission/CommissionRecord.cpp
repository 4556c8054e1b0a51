/*
 * Names the commissioning steps in both directions and answers, from a row's step states and
 * setting maps, whether it passed, where it first failed and what its module was last known to
 * hold.
 */
#include "commission/CommissionRecord.h"

#include <algorithm>

namespace ktm {

namespace {

// Indexed by the enum's value, so the names must keep the order of CommissionStep and
// kCommissionSteps: index 3 is "write".
constexpr std::array<std::string_view, kCommissionSteps.size()> kStepNames{
    "find", "identify", "duplicate-check", "write", "restart", "reopen", "read-back",
};

}  // namespace

std::string_view stepName(CommissionStep step)
{
    return kStepNames[static_cast<std::size_t>(step)];
}

std::optional<CommissionStep> stepNamed(std::string_view name)
{
    const auto it = std::find(kStepNames.begin(), kStepNames.end(), name);
    if (it == kStepNames.end()) return std::nullopt;
    return kCommissionSteps[static_cast<std::size_t>(it - kStepNames.begin())];
}

bool CommissionRecord::passed() const
{
    return std::all_of(steps.begin(), steps.end(),
                       [](const StepResult& s) { return s.state == StepResult::State::Passed; });
}

std::optional<CommissionStep> CommissionRecord::failedStep() const
{
    for (const CommissionStep s : kCommissionSteps) {
        if (step(s).state == StepResult::State::Failed) return s;
    }
    return std::nullopt;
}

std::map<RegisterId, std::uint16_t> CommissionRecord::lastKnown() const
{
    if (!after.empty()) return after;
    std::map<RegisterId, std::uint16_t> out = before;
    // With address 1 in before and an acknowledged write of 10, address comes out as 10.
    for (const auto& [reg, bits] : written) out[reg] = bits;
    return out;
}

}  // namespace ktm
