#pragma once

#include <chrono>
#include <cstdint>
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
// last known address and settings, first and last seen) and one row per commissioning step.
// Each plan row goes in as one transaction, so a crash leaves no half of one. The schema's
// version is PRAGMA user_version, migrated forward on open. Only bound parameters carry
// values into SQL.
class ModuleRegister {
public:
    static constexpr int kSchemaVersion = 2;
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

    // The steps reached and the module's row (when its random ID is known), as one
    // transaction. run names the run the row belongs to.
    std::optional<RegisterError> record(const CommissionRecord& record, std::string_view run);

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

    std::string path_;
    std::unique_ptr<sqlite3, Closer> db_;
};

}  // namespace ktm
