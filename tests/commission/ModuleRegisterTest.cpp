/*
 * Checks the register of commissioned modules against real SQLite files in a temporary directory:
 * what a recorded run leaves behind, how an older schema is upgraded, and which kind of error an
 * unusable or locked file yields. Records built by a helper go in through record() and come out
 * through history() as one row per module plus one per step reached. Where a case needs a file the
 * register would not make itself, raw SQL or plain bytes prepare it first. The tests share nothing
 * but the process environment, which the last one changes.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include "TempDir.h"
#include "commission/ModuleRegister.h"

namespace ktm {
namespace {

using R = RegisterId;
using State = StepResult::State;
using Kind = RegisterError::Kind;

// All steps are marked passed, so one such record adds seven step rows. The after values are raw
// registers: 0xFFF1 is -15 as a signed 16-bit number, in tenths -1.5, and baud code 6 reads back
// as 19200. Parity is left out on purpose of the first test, which expects no value for it.
CommissionRecord record(int row, std::optional<std::uint16_t> id, std::string time,
                        std::uint16_t address)
{
    CommissionRecord r;
    r.time = std::move(time);
    r.planRow = row;
    r.randomId = id;
    for (auto& s : r.steps) s.state = State::Passed;
    r.before = {{R::Address, 1}, {R::Baud, 5}};
    r.after = {{R::Address, address}, {R::Baud, 6}, {R::Offset, 0xFFF1}};
    return r;
}

// The failure is noted with its message before std::get runs, because std::get throws on a variant
// holding the error and the reason for the failed open would be lost.
ModuleRegister openOrFail(const std::string& path)
{
    auto opened = ModuleRegister::open(path, std::chrono::milliseconds(100));
    if (auto* e = std::get_if<RegisterError>(&opened)) ADD_FAILURE() << e->message;
    return std::move(std::get<ModuleRegister>(opened));
}

// The reverse of openOrFail: a successful open is the failure here. The default error returned
// then lets the caller's comparison still run.
RegisterError errorOf(const std::string& path)
{
    auto opened = ModuleRegister::open(path, std::chrono::milliseconds(100));
    if (auto* e = std::get_if<RegisterError>(&opened)) return *e;
    ADD_FAILURE() << path << " opened";
    return {};
}

// Works on the file through its own connection, bypassing ModuleRegister, and hands back SQLite's
// result code for the caller to assert on.
int execute(const std::string& path, const char* sql)
{
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return rc;
}

TEST(ModuleRegister, KeepsStepsAndTheModulesLastKnownSettings)
{
    TempDir dir;
    ModuleRegister reg = openOrFail(dir.file("modules.db"));
    EXPECT_EQ(reg.schemaVersion(), ModuleRegister::kSchemaVersion);
    ASSERT_FALSE(reg.record(record(2, 0x1111, "2026-12-31T10:00:00+00:00", 10), "run-1"));
    // A record without a random ID and with only the first step settled. It must add one step row
    // and no module row, as there is no ID to key a module by.
    CommissionRecord notFound;
    notFound.planRow = 3;
    notFound.time = "2026-12-31T10:01:00+00:00";
    // The reason carries a quote and an SQL statement. It has to come back character for
    // character, so it must reach the database as data and not as part of the statement text.
    notFound.step(CommissionStep::Find) = {State::Failed, FailureKind::NoAnswer,
                                           "no module'); DROP TABLE steps; --"};
    ASSERT_FALSE(reg.record(notFound, "run-1"));
    // The same module again, later, at another address.
    ASSERT_FALSE(reg.record(record(2, 0x1111, "2026-12-31T11:00:00+00:00", 12), "run-2"));

    const auto all = std::get<ModuleRegister::History>(reg.history(std::nullopt));
    ASSERT_EQ(all.modules.size(), 1u);
    const auto& module = all.modules[0];
    EXPECT_EQ(module.randomId, 0x1111);
    EXPECT_EQ(module.settings.at(R::Address), "12");
    EXPECT_EQ(module.settings.at(R::Baud), "19200");
    EXPECT_EQ(module.settings.at(R::Offset), "-1.5");
    // The records held no parity, and a setting that was not read is absent from the map, not an
    // empty string.
    EXPECT_FALSE(module.settings.contains(R::Parity));
    EXPECT_EQ(module.firstSeen, "2026-12-31T10:00:00+00:00");
    EXPECT_EQ(module.lastSeen, "2026-12-31T11:00:00+00:00");
    // Seven steps of run-1, the single failed Find, then seven of run-2, in the order recorded.
    // That puts the module not found at index 7 and the first step of run-2 at index 8.
    ASSERT_EQ(all.steps.size(), 7u + 1u + 7u);
    EXPECT_EQ(all.steps[7].reason, "no module'); DROP TABLE steps; --");
    EXPECT_FALSE(all.steps[7].randomId);
    EXPECT_EQ(all.steps[8].run, "run-2");

    // Filtering by ID leaves out the step that has none: 7 + 7 = 14 of the 15.
    const auto one = std::get<ModuleRegister::History>(reg.history(0x1111));
    EXPECT_EQ(one.steps.size(), 14u);
    const auto none = std::get<ModuleRegister::History>(reg.history(0x2222));
    EXPECT_TRUE(none.modules.empty());
    EXPECT_TRUE(none.steps.empty());
}

TEST(ModuleRegister, ATwinRefusedForItsRandomIdLeavesTheModulesRowAlone)
{
    TempDir dir;
    ModuleRegister reg = openOrFail(dir.file("modules.db"));
    ASSERT_FALSE(reg.record(record(2, 0x1111, "2026-12-31T10:00:00+00:00", 10), "run-1"));
    // Same random ID as the first module, 0x1111 or 4369, but another plan row, a later time and
    // address 3. Were it stored as the module's latest state, the address and last-seen checks
    // below would show it.
    CommissionRecord twin = record(3, 0x1111, "2026-12-31T10:05:00+00:00", 3);
    twin.step(CommissionStep::DuplicateCheck) = {State::Failed, FailureKind::Duplicate,
                                                 "random ID 4369 was commissioned at row 2"};
    ASSERT_FALSE(reg.record(twin, "run-1"));

    const auto all = std::get<ModuleRegister::History>(reg.history(0x1111));
    ASSERT_EQ(all.modules.size(), 1u);
    EXPECT_EQ(all.modules[0].settings.at(R::Address), "10");
    EXPECT_EQ(all.modules[0].lastSeen, "2026-12-31T10:00:00+00:00");
    // The failed check counts as a step like the passed ones, so the twin adds its own seven to
    // the first module's seven.
    EXPECT_EQ(all.steps.size(), 14u) << "the twin's steps are kept";
}

TEST(ModuleRegister, MigratesAVersionOneFileKeepingItsRows)
{
    TempDir dir;
    const std::string path = dir.file("modules.db");
    // The first schema exactly as that version wrote it.
    ASSERT_EQ(execute(path,
                      "CREATE TABLE modules(random_id INTEGER PRIMARY KEY, address TEXT, baud "
                      "TEXT, parity TEXT, stop_bits TEXT, update_time TEXT, offset TEXT, "
                      "led_mode TEXT, first_seen TEXT NOT NULL, last_seen TEXT NOT NULL);"
                      "CREATE TABLE steps(id INTEGER PRIMARY KEY, time TEXT NOT NULL, random_id "
                      "INTEGER, plan_row INTEGER NOT NULL, step TEXT NOT NULL, passed INTEGER "
                      "NOT NULL, reason TEXT NOT NULL DEFAULT '');"
                      "INSERT INTO modules VALUES(4660, '5', '9600', 'none', '1', '1', '0', '1',"
                      " '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00');"
                      "INSERT INTO steps(time, random_id, plan_row, step, passed) VALUES"
                      "('2026-01-01T00:00:00+00:00', 4660, 2, 'find', 1);"
                      "PRAGMA user_version=1;"),
              SQLITE_OK);
    // Opening is what migrates: the version is already current before anything is recorded. The
    // new record uses the ID of the old row, 4660, so both must end up in one module row.
    ModuleRegister reg = openOrFail(path);
    EXPECT_EQ(reg.schemaVersion(), ModuleRegister::kSchemaVersion);
    ASSERT_FALSE(reg.record(record(2, 4660, "2026-12-31T10:00:00+00:00", 10), "run-1"));
    const auto history = std::get<ModuleRegister::History>(reg.history(4660));
    ASSERT_EQ(history.modules.size(), 1u);
    // First seen comes from the migrated row, so recording updates that row and does not replace
    // it with a fresh one.
    EXPECT_EQ(history.modules[0].firstSeen, "2026-01-01T00:00:00+00:00");
    ASSERT_EQ(history.steps.size(), 8u);
    // The old steps table has no run column. Its row reads back with an empty run, while the new
    // steps carry theirs: 1 old + 7 new = 8.
    EXPECT_EQ(history.steps[0].run, "");
    EXPECT_EQ(history.steps[1].run, "run-1");
}

TEST(ModuleRegister, UnusableFilesGiveAClearErrorOfTheirKind)
{
    TempDir dir;
    const std::string text = dir.file("text.db");
    // Longer than SQLite's 100-byte file header, so the content is what gets refused, not a short
    // file.
    TempDir::write(text, std::string(4096, 'x'));
    EXPECT_EQ(errorOf(text).kind, Kind::Damaged);
    EXPECT_EQ(errorOf(text).message,
              "the module register " + text +
                  " is damaged (file is not a database); move it aside to start a new one");

    // A real register cut in half, as a full disk or a bad copy leaves it.
    const std::string cut = dir.file("cut.db");
    {
        // The inner scope ends the register's life before the file is read as bytes. The 200
        // records, with IDs 0 to 199, make the file many pages long, so half of it still begins
        // with an intact SQLite header.
        ModuleRegister reg = openOrFail(cut);
        for (int i = 0; i < 200; ++i) {
            ASSERT_FALSE(reg.record(record(i + 2, static_cast<std::uint16_t>(i), "t", 10), "r"));
        }
    }
    const std::string whole = TempDir::read(cut);
    TempDir::write(cut, whole.substr(0, whole.size() / 2));
    EXPECT_EQ(errorOf(cut).kind, Kind::Damaged);

    const std::string other = dir.file("other.db");
    // A sound SQLite database with someone else's table counts as damaged too, so the register
    // does not add its own tables to it.
    ASSERT_EQ(execute(other, "CREATE TABLE photos(id INTEGER)"), SQLITE_OK);
    EXPECT_EQ(errorOf(other).kind, Kind::Damaged);

    const std::string newer = dir.file("newer.db");
    // One version above the current schema is enough, and no tables are needed: the version number
    // alone decides that the file is too new.
    const std::string next =
        "PRAGMA user_version=" + std::to_string(ModuleRegister::kSchemaVersion + 1);
    ASSERT_EQ(execute(newer, next.c_str()), SQLITE_OK);
    EXPECT_EQ(errorOf(newer).kind, Kind::TooNew);

    // Missing directories are not made by a plain open. The last test passes true as the third
    // argument and gets them.
    EXPECT_EQ(errorOf(dir.file("no/such/dir/modules.db")).kind, Kind::CannotOpen);
}

TEST(ModuleRegister, ARegisterHeldByAnotherRunIsLockedAfterTheBusyTimeout)
{
    TempDir dir;
    const std::string path = dir.file("modules.db");
    ModuleRegister reg = openOrFail(path);

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    // An exclusive transaction on a second connection stands in for another run. The register was
    // opened before it, so both a write on an open register and a new open meet the lock.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto failed = reg.record(record(2, 0x1111, "t", 10), "run");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->kind, Kind::Locked);
    EXPECT_EQ(failed->message, "the module register " + path +
                                   " is in use by another run; try again when it has ended");
    EXPECT_EQ(errorOf(path).kind, Kind::Locked);
    // The lock must go before the next record, which would otherwise be refused as well.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    // Nothing of the refused row went in; the next one does.
    ASSERT_FALSE(reg.record(record(3, 0x2222, "t", 11), "run"));
    const auto history = std::get<ModuleRegister::History>(reg.history(std::nullopt));
    // One module and seven steps are those of 0x2222 alone. A partly stored refused record would
    // raise either count.
    EXPECT_EQ(history.modules.size(), 1u);
    EXPECT_EQ(history.steps.size(), 7u);
}

TEST(ModuleRegister, DefaultPathFollowsXdgDataHome)
{
    const char* savedData = std::getenv("XDG_DATA_HOME");
    // Copied at once, because the setenv calls below may invalidate the pointer getenv returned.
    // The pointer itself is compared only with null afterwards.
    const std::string saved = savedData != nullptr ? savedData : "";
    ::setenv("HOME", ::getenv("HOME") != nullptr ? ::getenv("HOME") : "/home/tech", 1);
    const std::string home = ::getenv("HOME");
    ::setenv("XDG_DATA_HOME", "/data", 1);
    EXPECT_EQ(ModuleRegister::defaultPath(), "/data/ktm27qx/modules.db");
    ::setenv("XDG_DATA_HOME", "relative", 1);
    // The XDG base directory rules allow absolute paths only, so a relative value falls back to
    // the home directory just as an unset one does.
    EXPECT_EQ(ModuleRegister::defaultPath(), home + "/.local/share/ktm27qx/modules.db");
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(ModuleRegister::defaultPath(), home + "/.local/share/ktm27qx/modules.db");
    // If the variable was not set at the start, the unsetenv above has already put that back.
    if (savedData != nullptr) ::setenv("XDG_DATA_HOME", saved.c_str(), 1);

    TempDir dir;
    // With the third argument true, the missing directories a and b are created on the way to the
    // file.
    auto opened =
        ModuleRegister::open(dir.file("a/b/modules.db"), std::chrono::milliseconds(100), true);
    EXPECT_TRUE(std::holds_alternative<ModuleRegister>(opened));
}

}  // namespace
}  // namespace ktm
