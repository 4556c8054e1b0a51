// ktm27qx commission and history, the built binary against ktm27qx-sim on a pseudo-terminal:
// a plan of three modules unattended, each failure's exit status, a plan refused whole, a
// run stopped (SIGTERM) or killed (SIGKILL) and resumed, a register locked by another run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <nlohmann/json.hpp>
#include <sstream>

#include "commission/CsvReader.h"
#include "commission/ModuleRegister.h"
#include "commission/ReportFile.h"
#include "tests/cli/CliRun.h"
#include "tests/commission/TempDir.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PortProbe.h"
#include "tests/support/SimulatorProcess.h"

namespace ktm {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

constexpr const char* kThreeRows =
    "address,baud,parity,offset\n10,19200,even,-1.5\n11,38400,,\n12,,,0.5\n";

// Generous: a loaded machine (the whole suite in parallel) must not turn a late reply into a
// failed step.
constexpr const char* kReplySeconds = "1";

class CommissionCommand : public ::testing::Test {
protected:
    void start(Args args)
    {
        args.insert(args.end(), {"--turnaround", "1"});
        sim_ = std::make_unique<SimulatorProcess>(args);
        ASSERT_TRUE(sim_->started()) << sim_->startError();
    }
    std::string plan(const std::string& csv) const
    {
        TempDir::write(dir_.file("plan.csv"), csv);
        return dir_.file("plan.csv");
    }
    Args withPort(const Args& args) const
    {
        Args all{"-p", sim_->devicePath()};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
    ChildProcess::Outcome ktm(const Args& args) const { return run_(withPort(args)); }
    // commission --yes with the plan, the report and the register in the test's folder.
    ChildProcess::Outcome commission(const std::string& csv, Args more = {}) const
    {
        Args args{"commission", "--plan",        plan(csv), "--db", db(),
                  "--yes",      "--module-wait", "0.5",     "-o",   kReplySeconds};
        if (std::find(more.begin(), more.end(), "--resume") == more.end()) {
            args.insert(args.end(), {"--report", report()});
        }
        args.insert(args.end(), more.begin(), more.end());
        return ktm(args);
    }
    nlohmann::json history(const Args& more = {}) const
    {
        Args args{"history", "--db", db(), "--format", "json"};
        args.insert(args.end(), more.begin(), more.end());
        const auto r = run_(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.status == 0 ? nlohmann::json::parse(r.out) : nlohmann::json();
    }
    // Waits until the report holds that many rows, or the time-out passes.
    bool waitForReportRows(std::size_t rows, std::chrono::milliseconds timeout) const
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (ReportFile::read(report()).records.size() >= rows) return true;
            ::usleep(20000);
        }
        return false;
    }
    // Runs ktm27qx on the simulator with the technician's answers typed on its standard input,
    // its output into out.txt and err.txt: its exit status.
    int answered(const std::string& typed, const Args& args) const
    {
        int answers[2];
        if (::pipe(answers) != 0) return -1;
        const auto written = ::write(answers[1], typed.data(), typed.size());
        ::close(answers[1]);
        const int out = ::open(dir_.file("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(dir_.file("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> env{"HOME=" + run_.configHome(),
                                     "XDG_CONFIG_HOME=" + run_.configHome()};
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const pid_t child = ChildProcess::spawn(KTM_CLI_EXECUTABLE, withPort(args), answers[0], out,
                                                err, envp.data());
        ::close(answers[0]);
        ::close(out);
        ::close(err);
        int status = 0;
        if (written != static_cast<ssize_t>(typed.size()) || child < 0 ||
            ::waitpid(child, &status, 0) != child) {
            return -1;
        }
        return ChildProcess::decodeStatus(status);
    }
    std::string db() const { return dir_.file("modules.db"); }
    std::string report() const { return dir_.file("report.csv"); }

    TempDir dir_;
    CliRun run_;
    std::unique_ptr<SimulatorProcess> sim_;
};

TEST_F(CommissionCommand, ThreeModulesUnattendedAgreeWithTheReportAndTheHistory)
{
    start({"--modules", "1,2,3", "--random-id", "0x1111", "--random-id", "0x2222", "--random-id",
           "0x3333"});
    const auto r = commission(kThreeRows);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("3 passed, 0 failed"), std::string::npos) << r.out;

    const auto written = ReportFile::read(report());
    ASSERT_FALSE(written.error) << *written.error;
    ASSERT_EQ(written.records.size(), 3u);
    const auto all = history();
    ASSERT_EQ(all["modules"].size(), 3u);
    EXPECT_EQ(all["steps"].size(), 21u);

    // Each module read at its new settings, as the history says they are.
    struct Expected {
        Args line;
        int randomId;
    };
    const Expected expected[] = {{{"-a", "10", "-b", "19200", "-P", "even"}, 0x1111},
                                 {{"-a", "11", "-b", "38400"}, 0x2222},
                                 {{"-a", "12"}, 0x3333}};
    const Args fields{"read",   "address",  "baud",      "parity",   "stop-bits", "update-time",
                      "offset", "led-mode", "random-id", "--format", "json"};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        Args args = expected[i].line;
        args.insert(args.end(), fields.begin(), fields.end());
        const auto read = ktm(args);
        ASSERT_EQ(read.status, 0) << read.err;
        const auto held = nlohmann::json::parse(read.out);
        EXPECT_EQ(held["random_id"], expected[i].randomId);
        EXPECT_EQ(*written.records[i].randomId, expected[i].randomId);
        const auto& module = all["modules"][i];
        EXPECT_EQ(module["random_id"], expected[i].randomId);
        // The same values in the same types as read gives them.
        for (const auto& [name, value] : module.items()) {
            if (!held.contains(name) || name == "random_id") continue;
            EXPECT_EQ(value, held[name]) << name;
            EXPECT_STREQ(value.type_name(), held[name].type_name()) << name;
        }
    }
    // One module by its random ID.
    const auto one = history({"8738"});
    ASSERT_EQ(one["modules"].size(), 1u);
    EXPECT_EQ(one["modules"][0]["address"], 11);
    EXPECT_EQ(one["steps"].size(), 7u);
}

TEST_F(CommissionCommand, TheFirstFailedRowGivesTheExitStatus)
{
    struct Case {
        const char* name;
        Args sim;
        const char* plan;
        int status;
        const char* said;
    };
    // Replies before the reopen of "address 10": the find and its look at the random ID (is
    // it the module done before?), the random ID, seven settings, the write and the
    // restart's echo.
    const Case cases[] = {
        {"silent after the restart",
         {"--fault", "silent", "--fault-after", "12"},
         "address\n10\n",
         3,
         "no answer at 9600 8N1 address 10"},
        {"read-back differs",
         {"--keeps-factory-settings"},
         "offset\n0.5\n",
         6,
         "offset reads 0, planned 0.5"},
        {"a random ID twice",
         {"--modules", "1,2", "--random-id", "7", "--random-id", "7"},
         "address\n10\n11\n",
         1,
         "random ID 7 was already commissioned on row 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.sim);
        std::remove(report().c_str());
        const auto r = commission(c.plan);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
        const auto written = ReportFile::read(report());
        EXPECT_FALSE(written.error);
        EXPECT_FALSE(written.records.empty());
        EXPECT_TRUE(written.passedRows.empty() || std::string(c.name) == "a random ID twice");
    }
}

TEST_F(CommissionCommand, APlanWithBadCellsIsRefusedWholeAndNothingIsSent)
{
    start({});
    const auto r = commission(
        "address,baud,parity,colour\n10,19200,even,red\n11,9601,evn,\n300,,,\n10.5,,,\n");
    EXPECT_EQ(r.status, 2) << r.err;
    for (const char* said :
         {"row 1, column colour: unknown column", "row 3, column baud: baud takes one of",
          "row 3, column parity: parity takes one of", "row 4, column address: address takes",
          "row 5, column address"}) {
        EXPECT_NE(r.err.find(said), std::string::npos) << said << " not in:\n" << r.err;
    }
    EXPECT_EQ(sim_->countMarked("RX") + sim_->countMarked("IGN"), 0u);
    EXPECT_NE(::access(report().c_str(), F_OK), 0) << "a report was written";
}

// Stopped by SIGTERM after the first module (status 1, the report valid), or killed by
// SIGKILL: either way --resume finishes the plan.
// A report or a capture that is no regular file of its own, and a plan that is no regular
// file of at most 1 MiB, are refused as usage errors before anything is sent; no link is
// followed to write a report, and nothing hangs on a FIFO.
TEST_F(CommissionCommand, CommissioningFilesThatAreNoRegularFileAreRefused)
{
    start({});
    const std::string fifo = dir_.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string socketPath = dir_.file("socket");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string dangling = dir_.file("dangling.csv");
    ASSERT_EQ(::symlink(dir_.file("target.csv").c_str(), dangling.c_str()), 0);
    const std::string linked = dir_.file("linked.csv");
    TempDir::write(dir_.file("empty.csv"), "");
    ASSERT_EQ(::symlink(dir_.file("empty.csv").c_str(), linked.c_str()), 0);
    const std::string big = dir_.file("big.csv");
    TempDir::write(big, "address\n" + std::string(1 << 20, '\n') + "10\n");
    const std::string planPath = plan("address\n10\n");

    struct Case {
        const char* name;
        Args args;
        std::string said;
    };
    const Case cases[] = {
        {"a FIFO report", {"--report", fifo}, "the report " + fifo + " is a FIFO"},
        {"a device report", {"--report", "/dev/null"}, "the report /dev/null is a device"},
        {"a socket report", {"--report", socketPath}, " is a socket"},
        {"a dangling link", {"--report", dangling}, " is a symbolic link"},
        {"a link to an empty file", {"--report", linked}, " is a symbolic link"},
        {"a resumed link", {"--resume", linked}, " is a symbolic link"},
        {"a resumed FIFO", {"--resume", fifo}, " is a FIFO"},
        {"a FIFO capture", {"--report", report(), "--capture", fifo}, " is not a regular file"},
        {"a device capture",
         {"--report", report(), "--capture", "/dev/null"},
         " is not a regular file"},
        {"an endless plan",
         {"--report", report(), "--plan", "/dev/zero"},
         "/dev/zero is not a regular file"},
        {"a FIFO plan", {"--report", report(), "--plan", fifo}, " is not a regular file"},
        {"a plan over 1 MiB", {"--report", report(), "--plan", big}, "larger than a plan can be"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(report().c_str());
        Args args{"commission", "--db", db(), "--yes", "-o", kReplySeconds};
        if (std::find(c.args.begin(), c.args.end(), "--plan") == c.args.end()) {
            args.insert(args.end(), {"--plan", planPath});
        }
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = ktm(args);
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(sim_->countMarked("RX") + sim_->countMarked("IGN"), 0u);
    }
    ::close(listener);
    EXPECT_NE(::access(dir_.file("target.csv").c_str(), F_OK), 0) << "a link was followed";
    EXPECT_EQ(TempDir::read(dir_.file("empty.csv")), "");
}

TEST_F(CommissionCommand, APlansControlCharactersAreShownEscaped)
{
    start({});
    const auto r = commission(
        "address,baud\n10,\x1b]0;owned\x07\xc2\x9b"
        "2J\\\n");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("\\x1B]0;owned\\x07\\u009B2J\\\\"), std::string::npos) << r.err;
    for (const char raw : {'\x1b', '\x07'}) EXPECT_EQ(r.err.find(raw), std::string::npos);
    EXPECT_EQ(r.err.find("\xc2\x9b"), std::string::npos);
}

TEST_F(CommissionCommand, AStoppedOrKilledRunIsFinishedByResume)
{
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal);
        start({"--modules", "1,2,3"});
        std::remove(report().c_str());
        std::remove(db().c_str());
        Args args = withPort({"commission", "--plan", plan(kThreeRows), "--report", report(),
                              "--db", db(), "--yes", "--module-wait", "2", "-o", kReplySeconds});
        ChildProcess child(KTM_CLI_EXECUTABLE, args,
                           {"HOME=" + run_.configHome(), "XDG_CONFIG_HOME=" + run_.configHome()});
        ASSERT_TRUE(child.started());
        ASSERT_TRUE(child.readLine(10s));  // the table's header
        const auto first = child.readLine(20s);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->rfind("2 ", 0), 0u) << *first;
        // The line comes as the row ends; its report row follows.
        ASSERT_TRUE(waitForReportRows(1, 10s));
        // In the second row's wait for a module at 9600 8N1 address 1, or (SIGKILL) still
        // writing the first row into the register.
        child.signal(signal);
        const auto status = child.waitForExit(10s);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, signal == SIGTERM ? 1 : 128 + SIGKILL);
        ASSERT_TRUE(PortProbe::waitUntilFree(sim_->devicePath(), 5s));

        const auto cut = ReportFile::read(report());
        ASSERT_FALSE(cut.error) << *cut.error;
        EXPECT_EQ(cut.passedRows, std::set<int>{2});
        const auto csv = CsvReader::parse(TempDir::read(report()));
        for (const auto& record : csv.records) EXPECT_TRUE(record.terminated);

        const auto resumed = commission(kThreeRows, {"--resume", report()});
        EXPECT_EQ(resumed.status, 0) << resumed.out << resumed.err;
        EXPECT_NE(resumed.out.find("2 passed, 0 failed, 1 passed before"), std::string::npos)
            << resumed.out;
        const auto done = ReportFile::read(report());
        EXPECT_EQ(done.passedRows, (std::set<int>{2, 3, 4}));
        // A row killed between its report row and its register rows goes into the register
        // when the run is resumed.
        EXPECT_EQ(history()["modules"].size(), 3u);
    }
}

TEST_F(CommissionCommand, ThePromptGoesOnWithEnterSkipsWithSAndStopsWithQ)
{
    start({"--modules", "1,2"});
    // The technician's answers: Enter for the first module, s for the second row, q then.
    const int status = answered("\ns\nq\n", {"commission", "--plan", plan(kThreeRows), "--report",
                                             report(), "--db", db(), "-o", kReplySeconds});
    EXPECT_EQ(status, 1);  // the plan's end not reached

    const std::string said = TempDir::read(dir_.file("err.txt"));
    for (const char* row : {"plan row 2 (address 10, baud 19200, parity even, offset -1.5)",
                            "plan row 3 (address 11, baud 38400)", "plan row 4 (address 12"}) {
        EXPECT_NE(said.find("Connect the module for " + std::string(row)), std::string::npos)
            << row << " not asked for in:\n"
            << said;
    }
    EXPECT_NE(TempDir::read(dir_.file("out.txt")).find("1 passed, 0 failed, 1 skipped; stopped"),
              std::string::npos);
    const auto written = ReportFile::read(report());
    ASSERT_FALSE(written.error);
    ASSERT_EQ(written.records.size(), 1u);
    EXPECT_TRUE(written.records[0].passed());
}

// A report in the hands of one run (here waiting at its prompt) is refused to a second on
// another line with status 8, as a register in use is; the first goes on unharmed.
TEST_F(CommissionCommand, ASecondRunOnAReportInUseIsRefused)
{
    start({"--modules", "1,2"});
    SimulatorProcess other({"--modules", "1,2", "--turnaround", "1"});
    ASSERT_TRUE(other.started()) << other.startError();
    const std::string planPath = plan("address\n10\n11\n");
    for (const char* first : {"--report", "--resume"}) {
        SCOPED_TRACE(first);
        std::remove(report().c_str());
        if (std::string(first) == "--resume") TempDir::write(report(), "");
        ChildProcess holder(KTM_CLI_EXECUTABLE,
                            withPort({"commission", "--plan", planPath, first, report(), "--db",
                                      db(), "-o", kReplySeconds}),
                            {"HOME=" + run_.configHome(), "XDG_CONFIG_HOME=" + run_.configHome()});
        ASSERT_TRUE(holder.started());
        ASSERT_TRUE(holder.readLine(10s));  // the table's header: the report is open
        // On another line: only the report is shared.
        const auto second =
            run_({"-p", other.devicePath(), "commission", "--plan", planPath, "--resume", report(),
                  "--db", db(), "--yes", "--module-wait", "0.5", "-o", kReplySeconds});
        EXPECT_EQ(second.status, 8) << second.out << second.err;
        EXPECT_EQ(second.err, "ktm27qx: the report " + report() +
                                  " is in use by another run; try again when it has ended\n");
        holder.closeStdin();  // the prompt's q
        EXPECT_EQ(holder.waitForExit(10s), 1);
        const auto written = ReportFile::read(report());
        EXPECT_FALSE(written.error);
        EXPECT_TRUE(written.rows.empty());
    }
    EXPECT_EQ(sim_->countMarked("RX") + sim_->countMarked("IGN"), 0u);
    EXPECT_EQ(other.countMarked("RX") + other.countMarked("IGN"), 0u);
}

// Killed right after the first module's intent, before any write: the resume asks to keep
// that module on the line, finds it by its random ID and finishes its row.
TEST_F(CommissionCommand, AResumeAsksForTheModuleACutOffRunWasWriting)
{
    start({"--modules", "1,2", "--random-id", "0x1111", "--random-id", "0x2222"});
    const std::string planPath = plan("address\n10\n11\n");
    const auto killed =
        run_(withPort({"commission", "--plan", planPath, "--report", report(), "--db", db(),
                       "--yes", "--module-wait", "0.5", "-o", kReplySeconds}),
             {"KTM27QX_TEST_KILL_AFTER_REPORT_ROWS=1"});
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.err;
    ASSERT_TRUE(PortProbe::waitUntilFree(sim_->devicePath(), 5s));

    // The technician's answers: Enter for the module on the line, q at the next row.
    const int status = answered("\nq\n", {"commission", "--plan", planPath, "--resume", report(),
                                          "--db", db(), "-o", kReplySeconds, "-q"});
    EXPECT_EQ(status, 1);  // stopped before the plan's end
    EXPECT_NE(TempDir::read(dir_.file("err.txt"))
                  .find("Plan row 2 was being written to the module with random ID 4369: leave "
                        "that module on the line (or put it back), then press Enter"),
              std::string::npos)
        << TempDir::read(dir_.file("err.txt"));
    const auto written = ReportFile::read(report());
    ASSERT_EQ(written.records.size(), 1u);
    EXPECT_TRUE(written.records[0].passed());
    EXPECT_EQ(written.records[0].randomId, 0x1111);
    EXPECT_EQ(written.records[0].foundAt, "9600 8N1 address 1");
}

TEST_F(CommissionCommand, ALockedRegisterIsToldWhileTheReportIsWritten)
{
    start({});
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(db().c_str(), &holder), SQLITE_OK);
    // Another run's write transaction, held for the whole of this one.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto r = commission("address\n10\n");
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);

    EXPECT_EQ(r.status, 8) << r.out << r.err;
    EXPECT_NE(r.err.find("the module register " + db() + " is in use by another run"),
              std::string::npos)
        << r.err;
    const auto written = ReportFile::read(report());
    ASSERT_FALSE(written.error);
    EXPECT_EQ(written.passedRows, std::set<int>{2});

    // A file that is no database: 9, the row passed all the same.
    std::remove(report().c_str());
    TempDir::write(db(), std::string(4096, 'x'));
    const auto damaged = commission("offset\n1\n");
    EXPECT_EQ(damaged.status, 9) << damaged.out << damaged.err;
    EXPECT_NE(damaged.err.find("is damaged"), std::string::npos) << damaged.err;
}

TEST(CommissionHistory, NeedsNoPortCreatesNoRegisterAndSaysWhatItLacks)
{
    const TempDir dir;
    const CliRun run;
    const std::string missing = dir.file("none.db");
    const auto none = run({"history", "--db", missing});
    EXPECT_EQ(none.status, 9) << none.err;
    EXPECT_NE(none.err.find("no module register at " + missing), std::string::npos) << none.err;
    EXPECT_NE(::access(missing.c_str(), F_OK), 0) << "history created a register";

    const std::string empty = dir.file("empty.db");
    ASSERT_TRUE(std::holds_alternative<ModuleRegister>(ModuleRegister::open(empty)));
    const auto listed = run({"history", "--db", empty, "--format", "json"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "{\"modules\":[],\"steps\":[]}\n");
    const auto unknown = run({"history", "4660", "--db", empty});
    EXPECT_EQ(unknown.status, 3) << unknown.err;
    EXPECT_NE(unknown.err.find("random ID 4660 is not in " + empty), std::string::npos)
        << unknown.err;
}

}  // namespace
}  // namespace ktm
