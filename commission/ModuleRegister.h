#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commission/CommissionRecord.h"

struct sqlite3;

namespace ktm {

// Why the module register cannot be used; the command line maps each to an exit status.
struct RegisterError {
    enum class Kind {
        Locked,      // another run holds it longer than the busy time-out
        Damaged,     // not a database, corrupt, or a database of something else
        TooNew,      // written by a later version of the program, with a later schema
        CannotOpen,  // no such directory, no permission, read-only
        Failed,      // any other SQLite failure (disk full, I/O)
    };
    Kind kind = Kind::Failed;
    std::string message;  // English, names the file
};

// The module register: an SQLite database with one row per module (by random ID, with its
// last known address and settings, first and last seen), one row per commissioning step and
// one per intent (what a run was about to write to a module, before it wrote). Each intent
// and each plan row's outcome goes in as one transaction, so a crash leaves no half of one. The
// schema's version is PRAGMA user_version, migrated forward on open. Only bound parameters carry
// values into SQL.
class ModuleRegister {
public:
    static constexpr int kSchemaVersion = 3;
    static constexpr std::chrono::milliseconds kDefaultBusyTimeout{5000};

    ~ModuleRegister();
    ModuleRegister(ModuleRegister&&) noexcept;
    ModuleRegister& operator=(ModuleRegister&&) noexcept;
    ModuleRegister(const ModuleRegister&) = delete;
    ModuleRegister& operator=(const ModuleRegister&) = delete;

    // $XDG_DATA_HOME/ktm27qx/modules.db, or ~/.local/share/ktm27qx/modules.db when
    // XDG_DATA_HOME is unset, empty or relative; nothing without either variable.
    static std::optional<std::string> defaultPath();

    // Opens or creates the file (and, for the default path, its directories), checks it
    // and migrates its schema to kSchemaVersion.
    static std::variant<ModuleRegister, RegisterError> open(
        const std::string& path, std::chrono::milliseconds busyTimeout = kDefaultBusyTimeout,
        bool createDirectories = false);

    // Before the first write to a module: the row, its random ID, its old and its new
    // address and line settings, as one transaction. report is the report's absolute path.
    std::optional<RegisterError> intend(const CommissionRecord& intent, std::string_view run,
                                        std::string_view report);
    // The steps reached and the module's row (when its random ID is known), as one
    // transaction; once read back, the row's intents of that report count as completed. run
    // names the run the row belongs to.
    std::optional<RegisterError> record(const CommissionRecord& record, std::string_view run,
                                        std::string_view report = {});
    // Whether a report row (an intent or an outcome) is in the register already: the last one
    // of a run cut off between the report and the register is not.
    std::variant<bool, RegisterError> holds(const CommissionRecord& row,
                                            std::string_view report) const;

    struct ModuleRow {
        std::uint16_t randomId = 0;
        std::map<RegisterId, std::string> settings;  // in people's units, address included
        std::string firstSeen;
        std::string lastSeen;
    };
    struct StepRow {
        std::string time;
        std::string run;
        std::optional<std::uint16_t> randomId;
        int planRow = 0;
        std::string step;
        bool passed = false;
        std::string reason;
    };
    struct History {
        std::vector<ModuleRow> modules;  // by random ID
        std::vector<StepRow> steps;      // in the order they were written
    };
    // Every module, or the one with this random ID, with their steps.
    std::variant<History, RegisterError> history(std::optional<std::uint16_t> randomId) const;

    int schemaVersion() const;
    const std::string& path() const { return path_; }

private:
    struct Closer {
        void operator()(sqlite3* db) const;
    };
    ModuleRegister(std::string path, sqlite3* db) : path_(std::move(path)), db_(db) {}
    RegisterError error(int rc, std::string_view doing) const;
    std::optional<RegisterError> migrate();
    // BEGIN IMMEDIATE, the body (SQLITE_OK or the code it failed with), COMMIT or ROLLBACK.
    std::optional<RegisterError> transaction(const std::function<int(sqlite3*)>& body);

    std::string path_;
    std::unique_ptr<sqlite3, Closer> db_;
};

}  // namespace ktm
