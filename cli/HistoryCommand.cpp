/*
 * Lists the module register as text, CSV or JSON. run() settles the path, opens the register and
 * fetches the rows before it prints any, so a failure up to there leaves the output empty and
 * gives one message and an exit status. Rows become cells in moduleCells() and stepCells(), and
 * names and cells are paired by position alone, so their order must stay that of moduleColumns()
 * and kStepColumns.
 */
#include "cli/HistoryCommand.h"

#include <unistd.h>

#include <CLI/CLI.hpp>

#include "cli/ExitCode.h"
#include "cli/FieldText.h"
#include "cli/RecordWriter.h"
#include "commission/ModuleRegister.h"
#include "commission/SettingText.h"

namespace ktm {

namespace {

using Cell = RecordWriter::Cell;
constexpr auto textCell = &RecordWriter::textCell;

// The register keeps settings as text in people's units; scripts get them as read gives them
// (a baud of 19200, not "19200"), people as they were stored.
Cell settingCell(RegisterId id, const std::string& stored)
{
    const RegisterInfo& info = RegisterMap::info(id);
    const auto parsed = SettingText::parse(info, stored);
    // Stored text that does not parse is still shown to people as it stands, or as a dash when
    // there is none; scripts get an empty CSV cell or null.
    if (!parsed.bits) return {stored.empty() ? "-" : stored, "", nullptr};
    Cell cell = FieldText::cell(info, RegisterMap::decode(info, *parsed.bits));
    // Replaces the text made from the decoded value, so only CSV and JSON differ from what was
    // stored.
    cell.text = stored;
    return cell;
}

// A missing number is a dash, an empty cell or null, so it cannot be mistaken for a stored 0.
Cell numberCell(std::optional<long long> n)
{
    if (!n) return {"-", "", nullptr};
    return {std::to_string(*n), std::to_string(*n), *n};
}

// Walks the same kSettings list as moduleCells(), so a setting added there gains its name and its
// cell together.
std::vector<std::string> moduleColumns()
{
    std::vector<std::string> names{"random-id"};
    for (const RegisterId id : SettingText::kSettings) {
        names.emplace_back(RegisterMap::info(id).name);
    }
    names.insert(names.end(), {"first-seen", "last-seen"});
    return names;
}

std::vector<Cell> moduleCells(const ModuleRegister::ModuleRow& m)
{
    std::vector<Cell> cells{numberCell(m.randomId)};
    for (const RegisterId id : SettingText::kSettings) {
        // A setting the module has no entry for still gets a cell; without it the later cells
        // would slide under the wrong names.
        const auto it = m.settings.find(id);
        cells.push_back(settingCell(id, it == m.settings.end() ? "" : it->second));
    }
    cells.push_back(textCell(m.firstSeen));
    cells.push_back(textCell(m.lastSeen));
    return cells;
}

const std::vector<std::string> kStepColumns{"time", "run",    "random-id", "plan-row",
                                            "step", "result", "reason"};

// The CSV branch of run() picks these cells by index, so a change of order here must be made there
// too.
std::vector<Cell> stepCells(const ModuleRegister::StepRow& s)
{
    return {textCell(s.time),
            textCell(s.run),
            numberCell(s.randomId ? std::optional<long long>(*s.randomId) : std::nullopt),
            numberCell(s.planRow),
            textCell(s.step),
            textCell(s.passed ? "passed" : "failed"),
            textCell(s.reason)};
}

// The names drive the loop, so there must be at least as many cells. The ordered JSON type keeps
// the keys in column order, where the plain one would sort them.
nlohmann::ordered_json objectOf(const std::vector<std::string>& names,
                                const std::vector<Cell>& cells)
{
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (std::size_t i = 0; i < names.size(); ++i) {
        object[RecordWriter::key(names[i])] = cells[i].json;
    }
    return object;
}

}  // namespace

CLI::App* HistoryCommand::addTo(CLI::App& app, CliOptions& o)
{
    auto* h = app.add_subcommand(
        "history",
        "list the module register: every module, or one by its random ID, with its steps");
    // The range lets run() narrow the ID to 16 bits without loss: 65535 passes and 65536 is
    // refused here.
    h->add_option("random-id", o.historyId, "one module's random ID")
        ->check(CLI::Range(0u, 65535u).description(""))
        ->type_name("RANDOM_ID");
    h->add_option("--db", o.dbPath,
                  "the module register (default $XDG_DATA_HOME/ktm27qx/modules.db)")
        ->type_name("PATH");
    return h;
}

HistoryCommand::HistoryCommand(const CliOptions& options, std::FILE* out, std::FILE* err)
    : o_(options), out_(out), err_(err)
{
}

// Hands the status back so that a caller can print and return in one statement.
int HistoryCommand::fail(int status, const std::string& message) const
{
    std::fprintf(err_, "ktm27qx: %s\n", message.c_str());
    return status;
}

int HistoryCommand::run()
{
    const auto path = o_.dbPath.empty() ? ModuleRegister::defaultPath() : o_.dbPath;
    if (!path)
        return fail(toStatus(ExitCode::Usage),
                    "neither XDG_DATA_HOME nor HOME is set; give --db PATH");
    // Listing creates no register.
    if (::access(path->c_str(), F_OK) != 0) {
        return fail(toStatus(ExitCode::RegisterFailed),
                    "no module register at " + *path + " (nothing commissioned yet?)");
    }
    auto opened = ModuleRegister::open(*path);
    // A locked register has a status of its own, so a script can tell it from every other failure
    // to open or read.
    const auto failed = [&](const RegisterError& e) {
        return fail(toStatus(e.kind == RegisterError::Kind::Locked ? ExitCode::RegisterLocked
                                                                   : ExitCode::RegisterFailed),
                    e.message);
    };
    if (auto* e = std::get_if<RegisterError>(&opened)) return failed(*e);
    auto listed = std::get<ModuleRegister>(opened).history(
        o_.historyId ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(*o_.historyId))
                     : std::nullopt);
    if (auto* e = std::get_if<RegisterError>(&listed)) return failed(*e);
    const auto& history = std::get<ModuleRegister::History>(listed);
    // An empty register is a plain success when no ID was asked for. An ID that has steps but no
    // module row is still listed.
    if (o_.historyId && history.modules.empty() && history.steps.empty()) {
        return fail(toStatus(ExitCode::NoAnswer),
                    "random ID " + std::to_string(*o_.historyId) + " is not in " + *path);
    }

    const auto modules = moduleColumns();
    switch (o_.format) {
        case OutputFormat::Text: {
            RecordWriter writer(o_.format, out_);
            // Widths go by position in moduleColumns(), so a change to the settings list has to be
            // matched here.
            writer.columns(modules, {11, 9, 8, 8, 11, 13, 8, 10, 27, 27});
            for (const auto& m : history.modules) writer.row(moduleCells(m));
            std::fputc('\n', out_);
            writer.columns(kStepColumns, {27, 40, 11, 10, 17, 8});
            for (const auto& s : history.steps) writer.row(stepCells(s));
            break;
        }
        case OutputFormat::Csv: {
            // One table: the record column says which; a module's cells stay empty in a step's
            // row and the other way round.
            std::vector<std::string> names{"record"};
            names.insert(names.end(), modules.begin(), modules.end());
            // Leaves out random-id, the seventh step column, because module and step rows share
            // the one already among the module's names.
            names.insert(names.end(), {"time", "run", "plan-row", "step", "result", "reason"});
            RecordWriter writer(o_.format, out_);
            writer.columns(names, {});
            const Cell none{"", "", nullptr};
            for (const auto& m : history.modules) {
                std::vector<Cell> row{textCell("module")};
                const auto cells = moduleCells(m);
                row.insert(row.end(), cells.begin(), cells.end());
                // The step columns come last, so a module's row is filled up at its end.
                row.resize(names.size(), none);
                writer.row(row);
            }
            for (const auto& s : history.steps) {
                const auto cells = stepCells(s);
                std::vector<Cell> row{textCell("step"), cells[2]};
                // Fills the module's other columns, so that time lands under its own name. With
                // ten module columns the row is eleven cells long here: the record, the random ID
                // and nine empty ones. The step's other six cells follow.
                row.resize(1 + modules.size(), none);
                row.insert(row.end(), {cells[0], cells[1], cells[3], cells[4], cells[5], cells[6]});
                writer.row(row);
            }
            break;
        }
        case OutputFormat::Json: {
            nlohmann::ordered_json moduleList = nlohmann::ordered_json::array();
            for (const auto& m : history.modules)
                moduleList.push_back(objectOf(modules, moduleCells(m)));
            nlohmann::ordered_json stepList = nlohmann::ordered_json::array();
            for (const auto& s : history.steps)
                stepList.push_back(objectOf(kStepColumns, stepCells(s)));
            // Each inner pair starts with a string, so the JSON library reads this list as an
            // object with two keys and not as an array. A list without rows comes out as [].
            const nlohmann::ordered_json all{{"modules", moduleList}, {"steps", stepList}};
            std::fprintf(out_, "%s\n", all.dump().c_str());
            break;
        }
    }
    return toStatus(ExitCode::Success);
}

}  // namespace ktm
