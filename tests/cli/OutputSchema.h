#pragma once

#include <string>
#include <vector>

namespace ktm {

// Checks ktm27qx's JSON lines against docs/ktm27qx-output.schema.json with Debian's
// python3-jsonschema (draft 2020-12), through tests/cli/validate_output.py:
//
//   EXPECT_EQ(OutputSchema::violations({{"read", r.out}}), "");
//
// The schema itself is checked first, each time.
class OutputSchema {
public:
    struct Line {
        std::string definition;  // a name under $defs: "read", "watch_row", "mqtt_message"
        std::string json;
    };
    // Empty when every line holds to its definition; otherwise the validator's words, a line
    // per violation.
    static std::string violations(const std::vector<Line>& lines);
    // docs/ktm27qx-output.schema.json in the source tree.
    static std::string path();
};

}  // namespace ktm
