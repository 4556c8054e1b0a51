/*
 * Keeps an SQLite database of modules, the steps done to them and the intents noted before their
 * settings are written. Opening creates or checks the file and brings its schema up to date before
 * the register is handed out; intents and outcomes are then written, each call in one transaction,
 * and can be looked up again. An intent stays open until an outcome with read-back settings for
 * the same report, plan row and random ID completes it. SQLite result codes are sorted into
 * RegisterError kinds in one place.
 */
#include "commission/ModuleRegister.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "commission/SettingText.h"

namespace ktm {

namespace {

// Columns of the modules table, in SettingText::kSettings order.
constexpr const char* kSettingColumns[] = {"address",     "baud",   "parity",  "stop_bits",
                                           "update_time", "offset", "led_mode"};
// The SQL below spells out one column per setting and binds by position, so a setting added to
// SettingText::kSettings stops the build here until the table follows.
static_assert(std::size(kSettingColumns) == SettingText::kSettings.size());

// Each entry takes the schema from the version before it to its own.
constexpr const char* kMigrations[] = {
    // 1: modules and the steps done to them.
    "CREATE TABLE modules(random_id INTEGER PRIMARY KEY, address TEXT, baud TEXT, parity TEXT,"
    " stop_bits TEXT, update_time TEXT, offset TEXT, led_mode TEXT,"
    " first_seen TEXT NOT NULL, last_seen TEXT NOT NULL);"
    "CREATE TABLE steps(id INTEGER PRIMARY KEY, time TEXT NOT NULL, random_id INTEGER,"
    " plan_row INTEGER NOT NULL, step TEXT NOT NULL, passed INTEGER NOT NULL,"
    " reason TEXT NOT NULL DEFAULT '');",
    // 2: which run a step belongs to; a module's history without a full scan.
    "ALTER TABLE steps ADD COLUMN run TEXT NOT NULL DEFAULT '';"
    "CREATE INDEX steps_by_module ON steps(random_id, id);",
    // 3: what a run is about to write to a module, before it writes; completed once the
    // module's settings are read back.
    "CREATE TABLE intents(id INTEGER PRIMARY KEY, time TEXT NOT NULL, run TEXT NOT NULL,"
    " report TEXT NOT NULL, plan_row INTEGER NOT NULL, random_id INTEGER NOT NULL,"
    " old_address TEXT, old_baud TEXT, old_parity TEXT, old_stop_bits TEXT,"
    " new_address TEXT, new_baud TEXT, new_parity TEXT, new_stop_bits TEXT, completed TEXT);"
    "CREATE INDEX intents_by_row ON intents(report, plan_row, random_id);",
};

// The settings an intent keeps of the old and of the new side: where the module answers.
constexpr RegisterId kIntentSettings[] = {RegisterId::Address, RegisterId::Baud, RegisterId::Parity,
                                          RegisterId::StopBits};
// A schema change is a new entry at the end together with a higher kSchemaVersion. Files already
// at a version never run its entry again, so editing an old entry would not reach them.
static_assert(std::size(kMigrations) == ModuleRegister::kSchemaVersion);

// Owns one prepared statement and finalizes it at the end of its scope. Parameters are numbered
// from 1 and result columns from 0, as in SQLite itself.
class Statement {
public:
    Statement(sqlite3* db, const char* sql)
    {
        // A constructor cannot return the code, so it is kept for prepared(). On failure stmt_
        // stays null; SQLite answers later binds and steps on it with an error code, which lets
        // callers bind first and leave the check to done().
        rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    int prepared() const { return rc_; }
    void bind(int i, std::string_view text)
    {
        // SQLITE_TRANSIENT makes SQLite copy the text at once: callers pass temporaries that are
        // gone before step() runs. The explicit size means the view needs no terminating zero.
        sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    void bind(int i, long long value) { sqlite3_bind_int64(stmt_, i, value); }
    void bindNull(int i) { sqlite3_bind_null(stmt_, i); }
    int step() { return sqlite3_step(stmt_); }
    std::string text(int i) const
    {
        const auto* p = sqlite3_column_text(stmt_, i);
        // NULL and an empty text both come out as an empty string; null() tells them apart where
        // it matters.
        return p == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(p));
    }
    long long integer(int i) const { return sqlite3_column_int64(stmt_, i); }
    bool null(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int rc_ = SQLITE_OK;
};

// Unlike a prepared statement, sqlite3_exec runs every statement in the string, which the
// migrations with several of them rely on. The message is left to sqlite3_errmsg.
int exec(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

// Runs a statement that returns no rows: SQLITE_OK, or why it failed.
int done(Statement& statement)
{
    // A failed prepare is reported first, as its code says more than the misuse error a step would
    // give. SQLITE_DONE is not zero, so it is turned into SQLITE_OK for callers that test for
    // that.
    if (statement.prepared() != SQLITE_OK) return statement.prepared();
    const int rc = statement.step();
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// A setting in people's units, NULL when the values lack it.
void bindSetting(Statement& statement, int i, const std::map<RegisterId, std::uint16_t>& values,
                 RegisterId id)
{
    const auto it = values.find(id);
    if (it == values.end()) {
        statement.bindNull(i);
    } else {
        statement.bind(i, SettingText::text(RegisterMap::info(id), it->second));
    }
}

// A module that was never identified has no random ID; it goes in as NULL, so it cannot be
// mistaken for a module whose ID is 0.
void bindId(Statement& statement, int i, std::optional<std::uint16_t> randomId)
{
    if (randomId) {
        statement.bind(i, static_cast<long long>(*randomId));
    } else {
        statement.bindNull(i);
    }
}

// Creates dir and each missing parent, from the top down, because mkdir makes only one level.
bool makeDirectories(const std::string& dir)
{
    // Starting at 1 keeps a leading slash from becoming a part of its own: "/a/b" gives "/a" at 2
    // and "/a/b" at 4. Parts that exist already are passed over by the EEXIST test.
    for (std::size_t at = 1; at <= dir.size(); ++at) {
        if (at != dir.size() && dir[at] != '/') continue;
        const std::string part = dir.substr(0, at);
        // Data directories are the user's own (XDG Base Directory: 0700).
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

}  // namespace

// sqlite3_close refuses while a statement is still unfinalized, so a Statement must not outlive
// the register it was prepared on. A null handle is accepted and does nothing.
void ModuleRegister::Closer::operator()(sqlite3* db) const
{
    sqlite3_close(db);
}

ModuleRegister::~ModuleRegister() = default;
ModuleRegister::ModuleRegister(ModuleRegister&&) noexcept = default;
ModuleRegister& ModuleRegister::operator=(ModuleRegister&&) noexcept = default;

// Prefers XDG_DATA_HOME, then HOME: with only HOME=/home/user the result is
// /home/user/.local/share/ktm27qx/modules.db. Empty when neither gives a usable directory; nothing
// is created here.
std::optional<std::string> ModuleRegister::defaultPath()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is invalid and ignored, as the XDG base directory rules say.
    if (data != nullptr && data[0] == '/') return std::string(data) + "/ktm27qx/modules.db";
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') return std::nullopt;
    return std::string(home) + "/.local/share/ktm27qx/modules.db";
}

// The detail is the connection's latest message, so this must be called before anything else runs
// on the connection, a ROLLBACK included. Without a connection the text comes from rc alone.
RegisterError ModuleRegister::error(int rc, std::string_view doing) const
{
    using K = RegisterError::Kind;
    const std::string detail = db_ ? sqlite3_errmsg(db_.get()) : sqlite3_errstr(rc);
    const std::string where = "the module register " + path_;
    // Extended codes carry the primary code in their low byte: SQLITE_BUSY_SNAPSHOT, 517, masks to
    // 5, SQLITE_BUSY. Without the mask they would all fall to the default.
    switch (rc & 0xFF) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return {K::Locked, where + " is in use by another run; try again when it has ended"};
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
            return {K::Damaged,
                    where + " is damaged (" + detail + "); move it aside to start a new one"};
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
        case SQLITE_READONLY:
        case SQLITE_AUTH:
            return {K::CannotOpen, "cannot " + std::string(doing) + " " + where + ": " + detail};
        default:
            return {K::Failed, "cannot " + std::string(doing) + " " + where + ": " + detail};
    }
}

// The order matters: directory, connection, busy time-out, integrity check, then migration. The
// register is returned only when all of them went well; on an early return its destructor closes
// the connection.
std::variant<ModuleRegister, RegisterError> ModuleRegister::open(
    const std::string& path, std::chrono::milliseconds busyTimeout, bool createDirectories)
{
    if (createDirectories) {
        const auto slash = path.rfind('/');
        // A bare file name or a file directly under the root has no directory to create.
        if (slash != std::string::npos && slash > 0 && !makeDirectories(path.substr(0, slash))) {
            return RegisterError{RegisterError::Kind::CannotOpen,
                                 "cannot create the directory of the module register " + path +
                                     ": " + std::strerror(errno)};
        }
    }
    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Takes ownership before rc is looked at: SQLite usually hands back a handle even when the
    // open fails, both to be closed and to hold the error message.
    ModuleRegister reg(path, raw);
    if (rc != SQLITE_OK) return reg.error(rc, "open");
    // Set before the first real access, so that the check and the migration also wait for another
    // run's lock instead of failing at once.
    sqlite3_busy_timeout(raw, static_cast<int>(busyTimeout.count()));
    sqlite3_extended_result_codes(raw, 1);
    exec(raw, "PRAGMA foreign_keys=ON");
    // Reads the whole file: a damaged one shows here rather than in the middle of a run.
    {
        // SQLite opens files lazily, so a file that is no database also fails here rather than at
        // the open. The block finalizes the statement before migrate() begins its transaction.
        Statement check(raw, "PRAGMA quick_check");
        int r = check.prepared();
        if (r == SQLITE_OK) r = check.step();
        if (r != SQLITE_ROW) return reg.error(r, "read");
        // A sound file gives the single row "ok"; otherwise the rows name problems, and the first
        // of them goes into the message.
        if (check.text(0) != "ok") {
            return RegisterError{RegisterError::Kind::Damaged,
                                 "the module register " + path + " is damaged (" + check.text(0) +
                                     "); move it aside to start a new one"};
        }
    }
    if (auto failed = reg.migrate()) return *failed;
    return reg;
}

// A new file reads as 0, SQLite's own default; -1 means the version could not be read.
int ModuleRegister::schemaVersion() const
{
    Statement version(db_.get(), "PRAGMA user_version");
    return version.step() == SQLITE_ROW ? static_cast<int>(version.integer(0)) : -1;
}

// Brings the file to kSchemaVersion in one transaction, so a failure part way leaves the schema
// and its version as they were. A file already there passes through with nothing changed.
std::optional<RegisterError> ModuleRegister::migrate()
{
    sqlite3* db = db_.get();
    // IMMEDIATE: two runs that open one new file at once do not both create its tables.
    if (const int rc = exec(db, "BEGIN IMMEDIATE"); rc != SQLITE_OK) return error(rc, "open");
    // The error is built before the ROLLBACK, which would replace the connection's message with
    // its own outcome.
    const auto rollback = [&](int rc, std::string_view doing) {
        RegisterError e = error(rc, doing);
        exec(db, "ROLLBACK");
        return e;
    };
    // Read inside the transaction: a run that waited for another one's migration sees the version
    // that run committed and does not repeat its steps.
    const int version = schemaVersion();
    if (version > kSchemaVersion) {
        exec(db, "ROLLBACK");
        return RegisterError{RegisterError::Kind::TooNew,
                             "the module register " + path_ + " has schema version " +
                                 std::to_string(version) + ", newer than this program's " +
                                 std::to_string(kSchemaVersion) + "; use a newer ktm27qx"};
    }
    // Version 0 fits only an empty file. One that already has tables belongs to another program,
    // and is left untouched rather than given ours.
    if (version == 0) {
        Statement tables(db, "SELECT count(*) FROM sqlite_schema");
        if (tables.step() == SQLITE_ROW && tables.integer(0) > 0) {
            exec(db, "ROLLBACK");
            return RegisterError{RegisterError::Kind::Damaged,
                                 "the module register " + path_ +
                                     " is a database of something else; choose another file"};
        }
    }
    // Entry v leads from version v to v + 1: a file at 1 runs entries 1 and 2 and ends at 3.
    for (int v = std::max(version, 0); v < kSchemaVersion; ++v) {
        if (const int rc = exec(db, kMigrations[v]); rc != SQLITE_OK) {
            return rollback(rc, "migrate");
        }
        // user_version takes no bound parameter; the number is ours.
        const std::string set = "PRAGMA user_version=" + std::to_string(v + 1);
        // user_version is part of the transaction, so the tables and the number that describes
        // them are committed or rolled back together.
        if (const int rc = exec(db, set.c_str()); rc != SQLITE_OK) return rollback(rc, "migrate");
    }
    if (const int rc = exec(db, "COMMIT"); rc != SQLITE_OK) return rollback(rc, "migrate");
    return std::nullopt;
}

// Runs body between BEGIN IMMEDIATE and COMMIT; any code from it other than SQLITE_OK undoes all
// it wrote. Taking the write lock at the start means a busy register shows before body has done
// anything. body must finalize its statements before it returns and must not begin a transaction
// itself.
std::optional<RegisterError> ModuleRegister::transaction(const std::function<int(sqlite3*)>& body)
{
    sqlite3* db = db_.get();
    if (const int rc = exec(db, "BEGIN IMMEDIATE"); rc != SQLITE_OK) return error(rc, "write");
    int rc = body(db);
    if (rc == SQLITE_OK) rc = exec(db, "COMMIT");
    if (rc == SQLITE_OK) return std::nullopt;
    RegisterError e = error(rc, "write");
    exec(db, "ROLLBACK");
    return e;
}

// Adds one row with completed left NULL; record() fills that in later. Repeated calls for the same
// plan row add further rows rather than replace the first.
std::optional<RegisterError> ModuleRegister::intend(const CommissionRecord& intent,
                                                    std::string_view run, std::string_view report)
{
    return transaction([&](sqlite3* db) {
        Statement insert(db,
                         "INSERT INTO intents(time, run, report, plan_row, random_id, old_address,"
                         " old_baud, old_parity, old_stop_bits, new_address, new_baud,"
                         " new_parity, new_stop_bits)"
                         " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
        insert.bind(1, intent.time);
        insert.bind(2, run);
        insert.bind(3, report);
        insert.bind(4, static_cast<long long>(intent.planRow));
        insert.bind(5, static_cast<long long>(intent.randomId.value_or(0)));
        // Old and new values go in side by side: i = 0 binds the address to 6 and 10, i = 3 the
        // stop bits to 9 and 13.
        for (std::size_t i = 0; i < std::size(kIntentSettings); ++i) {
            bindSetting(insert, static_cast<int>(i) + 6, intent.before, kIntentSettings[i]);
            bindSetting(insert, static_cast<int>(i) + 10, intent.planned, kIntentSettings[i]);
        }
        return done(insert);
    });
}

// Writes an outcome in up to three parts: a row per step reached, the module's current settings,
// and the completion of its intents. They share one transaction, so the step rows never stand
// without the others.
std::optional<RegisterError> ModuleRegister::record(const CommissionRecord& record,
                                                    std::string_view run, std::string_view report)
{
    return transaction([&](sqlite3* db) {
        for (const CommissionStep s : kCommissionSteps) {
            const StepResult& result = record.step(s);
            if (result.state == StepResult::State::NotReached) continue;
            Statement insert(
                db,
                "INSERT INTO steps(time, run, random_id, plan_row, step, passed, reason)"
                " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
            insert.bind(1, record.time);
            insert.bind(2, run);
            bindId(insert, 3, record.randomId);
            insert.bind(4, static_cast<long long>(record.planRow));
            insert.bind(5, stepName(s));
            insert.bind(6, static_cast<long long>(result.state == StepResult::State::Passed));
            insert.bind(7, result.reason);
            if (const int rc = done(insert); rc != SQLITE_OK) return rc;
        }
        const auto known = record.lastKnown();
        // A module refused because its random ID was commissioned before in this run is
        // another module than the one the row holds: its steps are kept, the module's row is
        // left alone.
        const bool refusedTwin =
            record.step(CommissionStep::DuplicateCheck).state == StepResult::State::Failed;
        // Without an ID there is no key for the row, and without known settings an update would
        // overwrite the stored ones with NULL.
        if (record.randomId && !known.empty() && !refusedTwin) {
            Statement upsert(
                db,
                "INSERT INTO modules(random_id, address, baud, parity, stop_bits, update_time,"
                " offset, led_mode, first_seen, last_seen)"
                " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9)"
                " ON CONFLICT(random_id) DO UPDATE SET address=excluded.address,"
                " baud=excluded.baud, parity=excluded.parity, stop_bits=excluded.stop_bits,"
                " update_time=excluded.update_time, offset=excluded.offset,"
                " led_mode=excluded.led_mode, last_seen=excluded.last_seen");
            upsert.bind(1, static_cast<long long>(*record.randomId));
            for (std::size_t i = 0; i < SettingText::kSettings.size(); ++i) {
                bindSetting(upsert, static_cast<int>(i) + 2, known, SettingText::kSettings[i]);
            }
            // The time serves as first_seen and last_seen of a new module. On a conflict only
            // last_seen is updated, so first_seen keeps the time of the first insert.
            upsert.bind(9, record.time);
            if (const int rc = done(upsert); rc != SQLITE_OK) return rc;
        }
        // Read back, the module is where the row says: the intents of its row are done.
        if (record.randomId && !record.after.empty()) {
            // The run is not part of the match, so an outcome recorded by a resumed run also
            // completes the intent of the run that was cut off. Intents completed earlier keep
            // their time, and finding none to complete is no error.
            Statement complete(db,
                               "UPDATE intents SET completed = ?1 WHERE report = ?2 AND"
                               " plan_row = ?3 AND random_id = ?4 AND completed IS NULL");
            complete.bind(1, record.time);
            complete.bind(2, report);
            complete.bind(3, static_cast<long long>(record.planRow));
            complete.bind(4, static_cast<long long>(*record.randomId));
            if (const int rc = done(complete); rc != SQLITE_OK) return rc;
        }
        return SQLITE_OK;
    });
}

// Tells whether a report row is already in the register: a row still marked as writing is looked
// for among the intents, an outcome among the steps. One step row is proof enough, since record()
// commits them together with the rest. IS, unlike =, also matches a NULL random ID.
std::variant<bool, RegisterError> ModuleRegister::holds(const CommissionRecord& row,
                                                        std::string_view report) const
{
    Statement find(db_.get(), row.writing
                                  ? "SELECT 1 FROM intents WHERE time = ?1 AND plan_row = ?2 AND"
                                    " random_id IS ?3 AND report = ?4"
                                  : "SELECT 1 FROM steps WHERE time = ?1 AND plan_row = ?2 AND"
                                    " random_id IS ?3");
    if (find.prepared() != SQLITE_OK) return error(find.prepared(), "read");
    find.bind(1, row.time);
    find.bind(2, static_cast<long long>(row.planRow));
    bindId(find, 3, row.randomId);
    // Only the intents query has a fourth parameter; steps do not store their report.
    if (row.writing) find.bind(4, report);
    const int rc = find.step();
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return error(rc, "read");
}

// Returns the modules and their steps, for one random ID or for all. An ID the register does not
// know gives empty lists, not an error.
std::variant<ModuleRegister::History, RegisterError> ModuleRegister::history(
    std::optional<std::uint16_t> randomId) const
{
    History out;
    sqlite3* db = db_.get();
    // ?1 IS NULL lists every module; one statement either way.
    Statement modules(db,
                      "SELECT random_id, address, baud, parity, stop_bits, update_time, offset,"
                      " led_mode, first_seen, last_seen FROM modules"
                      " WHERE ?1 IS NULL OR random_id = ?1 ORDER BY random_id");
    if (modules.prepared() != SQLITE_OK) return error(modules.prepared(), "read");
    if (randomId) {
        modules.bind(1, static_cast<long long>(*randomId));
    } else {
        modules.bindNull(1);
    }
    int rc = 0;
    while ((rc = modules.step()) == SQLITE_ROW) {
        ModuleRow row;
        row.randomId = static_cast<std::uint16_t>(modules.integer(0));
        for (std::size_t i = 0; i < SettingText::kSettings.size(); ++i) {
            // Column 0 is the random ID, so the settings follow from 1. A NULL one is left out of
            // the map instead of appearing as an empty text.
            const int column = static_cast<int>(i) + 1;
            if (!modules.null(column))
                row.settings[SettingText::kSettings[i]] = modules.text(column);
        }
        row.firstSeen = modules.text(8);
        row.lastSeen = modules.text(9);
        out.modules.push_back(std::move(row));
    }
    // The loop also ends on a failure, so anything but SQLITE_DONE means the list is cut short and
    // must not be returned as complete.
    if (rc != SQLITE_DONE) return error(rc, "read");

    Statement steps(db,
                    "SELECT time, run, random_id, plan_row, step, passed, reason FROM steps"
                    " WHERE ?1 IS NULL OR random_id = ?1 ORDER BY id");
    if (steps.prepared() != SQLITE_OK) return error(steps.prepared(), "read");
    if (randomId) {
        steps.bind(1, static_cast<long long>(*randomId));
    } else {
        steps.bindNull(1);
    }
    while ((rc = steps.step()) == SQLITE_ROW) {
        StepRow row;
        row.time = steps.text(0);
        row.run = steps.text(1);
        // Steps of a module that was not identified have no ID; they appear only when every module
        // is asked for, since NULL equals no number.
        if (!steps.null(2)) row.randomId = static_cast<std::uint16_t>(steps.integer(2));
        row.planRow = static_cast<int>(steps.integer(3));
        row.step = steps.text(4);
        row.passed = steps.integer(5) != 0;
        row.reason = steps.text(6);
        out.steps.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) return error(rc, "read");
    return out;
}

}  // namespace ktm
