/*
 * Writes the lines to a temporary file, has a Python script check it against the schema, and turns
 * the exit status and output into one string.
 */
#include "tests/cli/OutputSchema.h"

#include <unistd.h>

#include "tests/commission/TempDir.h"
#include "tests/support/ChildProcess.h"

namespace ktm {

std::string OutputSchema::path()
{
    return std::string(KTM_SOURCE_DIR) + "/docs/ktm27qx-output.schema.json";
}

std::string OutputSchema::violations(const std::vector<Line>& lines)
{
    // A missing interpreter also gives text, so a caller expecting an empty string fails instead
    // of passing unchecked.
    if (::access(KTM_PYTHON3, X_OK) != 0) {
        return std::string("no Python at ") + KTM_PYTHON3 + " (scripts/install-deps installs it)";
    }
    const TempDir dir;
    const std::string file = dir.file("lines");
    std::string text;
    for (const auto& line : lines) text += line.definition + "\t" + line.json + "\n";
    TempDir::write(file, text);
    const auto checked = ChildProcess::run(
        KTM_PYTHON3, {std::string(KTM_SOURCE_DIR) + "/tests/cli/validate_output.py", path(), file},
        {}, std::chrono::seconds(60));
    if (checked.status == 0) return {};
    // The status keeps this non-empty even when the validator fails without printing.
    return checked.out + checked.err + "(validator status " + std::to_string(checked.status) + ")";
}

}  // namespace ktm
