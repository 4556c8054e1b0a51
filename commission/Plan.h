#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/RegisterMap.h"

namespace ktm {

// One module of a plan: the settings it is to get; those not given keep the module's value.
struct PlanRow {
    int row = 0;  // the plan file's row, the header being row 1
    std::map<RegisterId, std::uint16_t> settings;
};

// A fault of a plan, by row and column where it has them (0 and empty where not).
struct PlanError {
    int row = 0;
    std::string column;
    std::string message;

    // "row 3, column baud: baud takes one of ..., not '9601'", control characters escaped.
    std::string text() const;
    bool operator==(const PlanError&) const = default;
};

// PLAN.csv: a header row naming the columns as the command line's fields (address, baud,
// parity, stop-bits, update-time, offset, led-mode; any subset, any order), then one row per
// module with values in the units the command line's write takes; an empty cell keeps the
// module's value. Read whole and validated whole: a plan with any fault is no plan, and
// every fault is listed.
class Plan {
public:
    struct Parsed;
    static Parsed parse(std::string_view csv);
    // Reads the file first: a regular file of at most 1 MiB. One that cannot be read, or is
    // something else, is one error without a row.
    static Parsed load(const std::string& path);

    const std::vector<PlanRow>& rows() const { return rows_; }
    // The columns as the header gave them, in its order.
    const std::vector<RegisterId>& columns() const { return columns_; }

private:
    std::vector<RegisterId> columns_;
    std::vector<PlanRow> rows_;
};

struct Plan::Parsed {
    std::optional<Plan> plan;
    std::vector<PlanError> errors;  // empty when plan is set
};

}  // namespace ktm
