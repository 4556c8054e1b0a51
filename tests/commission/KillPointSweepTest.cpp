// ktm27qx commission killed with SIGKILL at every moment of a three-module plan, then
// resumed with --resume: the built command line against ktm27qx-sim on a pseudo-terminal.
// The simulator stops itself right after its k-th frame (--stop-after-frames), so the kill
// lands there whatever the machine's load: after a request has reached the modules and before
// its reply is out, or after a reply is out, with the run at its next request. A test-only
// variable of the command line kills it between each report row and its register rows. After
// the resume, each planned address and line holds exactly one module, and the report and the
// register say which module is where, as the line does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "RegistersOnTheLine.h"
#include "TempDir.h"
#include "commission/Commissioner.h"
#include "commission/CsvReader.h"
#include "commission/ModuleRegister.h"
#include "commission/ReportFile.h"
#include "commission/SettingText.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PortProbe.h"
#include "tests/support/SimulatorProcess.h"

namespace ktm {
namespace {

using namespace std::chrono_literals;
using R = RegisterId;

constexpr const char* kPlan = "address,baud,led-mode\n10,19200,2\n11,57600,1\n12,115200,off\n";
constexpr std::uint16_t kRandomIds[] = {0x1111, 0x2222, 0x3333};
// The killed run's wait for a reply: the kill must come within it to find the run still
// waiting. The resume's: generous, so that a loaded machine turns no late reply into a
// failed row.
constexpr const char* kKilledReplySeconds = "0.25";
constexpr const char* kResumedReplySeconds = "1";
// Kill points run in this many tests, which ctest runs side by side.
constexpr int kShards = 8;

Plan planOf(const std::string& csv)
{
    auto parsed = Plan::parse(csv);
    if (!parsed.plan) ADD_FAILURE() << parsed.errors.front().text();
    return *parsed.plan;
}

// Stopped by a signal (SIGSTOP), as /proc says.
bool stopped(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'T';
}

class KillPoint {
public:
    // Stopping at that frame, or never.
    explicit KillPoint(std::optional<std::size_t> frame = std::nullopt) : frame_(frame)
    {
        std::vector<std::string> args{"--modules", "1,2,3", "--turnaround", "1"};
        for (const std::uint16_t id : kRandomIds) {
            args.insert(args.end(), {"--random-id", std::to_string(id)});
        }
        if (frame) args.insert(args.end(), {"--stop-after-frames", std::to_string(*frame)});
        sim_ = std::make_unique<SimulatorProcess>(args);
        TempDir::write(dir_.file("plan.csv"), kPlan);
        ::mkdir(dir_.file("home").c_str(), 0700);
    }

    bool started() const { return sim_->started(); }
    const SimulatorProcess& simulator() const { return *sim_; }

    std::vector<std::string> commission(const char* replySeconds,
                                        const std::vector<std::string>& more) const
    {
        std::vector<std::string> args{
            "-p",        sim_->devicePath(),    "-q",   "commission",
            "--plan",    dir_.file("plan.csv"), "--db", dir_.file("modules.db"),
            "--yes",     "--module-wait",       "0",    "-o",
            replySeconds};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    std::vector<std::string> environment(std::vector<std::string> more = {}) const
    {
        more.push_back("HOME=" + dir_.file("home"));
        more.push_back("XDG_CONFIG_HOME=" + dir_.file("home"));
        return more;
    }

    // The first run: killed once the simulator has stopped itself, or left to its end.
    // Whether it was killed.
    bool runUntilTheSimulatorStops()
    {
        ChildProcess run(KTM_CLI_EXECUTABLE,
                         commission(kKilledReplySeconds, {"--report", report()}), environment());
        EXPECT_TRUE(run.started());
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!stopped(sim_->pid())) {
            if (run.waitForExit(0ms)) {
                absorbTheStop();
                return false;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                ADD_FAILURE() << "neither stopped nor ended within 60 s";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        run.signal(SIGKILL);
        EXPECT_EQ(run.waitForExit(10s), 128 + SIGKILL);
        // What the killed run left on the line is handled now, before the resume begins, so
        // that no late reply reaches it: the reply the stop held back, or the request sent
        // after the last reply and the reply to it.
        auto log = sim_->logEntries();
        const auto replyDue = [](const auto& entries) {
            return !entries.empty() && entries.back().mark == "RX" && entries.back().note.empty();
        };
        bool pending = replyDue(log) || (!log.empty() && log.back().mark == "TX");
        ::kill(sim_->pid(), SIGCONT);
        while (pending) {
            const std::size_t seen = log.size();
            EXPECT_TRUE(sim_->waitForLog([&](const auto& now) { return now.size() > seen; }, 10s));
            log = sim_->logEntries();
            pending = log.size() > seen && replyDue(log);
        }
        return true;
    }

    // A run that ended after its last reply, the stop's frame, leaves the simulator waiting
    // for the next bytes to stop at: one byte of no frame takes that stop.
    void absorbTheStop()
    {
        if (!frame_ || sim_->logEntries().size() < *frame_) return;
        const std::size_t seen = sim_->logEntries().size();
        const int fd = ::open(sim_->devicePath().c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::write(fd, "", 1), 1);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!stopped(sim_->pid()) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        EXPECT_TRUE(stopped(sim_->pid()));
        ::kill(sim_->pid(), SIGCONT);
        // Ignored on its own, not joined to the next request.
        EXPECT_TRUE(sim_->waitForLog([&](const auto& log) { return log.size() > seen; }, 10s));
        ::close(fd);
    }

    // The first run, killed by itself right after that many report rows.
    void runUntilReportRow(int row)
    {
        const auto outcome = ChildProcess::run(
            KTM_CLI_EXECUTABLE, commission(kKilledReplySeconds, {"--report", report()}),
            environment({"KTM27QX_TEST_KILL_AFTER_REPORT_ROWS=" + std::to_string(row)}), 60s);
        EXPECT_EQ(outcome.status, 128 + SIGKILL) << outcome.err;
    }

    void resume()
    {
        // The simulator clears the killed run's exclusive hold once it sees the device closed.
        ASSERT_TRUE(PortProbe::waitUntilFree(sim_->devicePath(), 10s));
        const auto outcome = ChildProcess::run(
            KTM_CLI_EXECUTABLE, commission(kResumedReplySeconds, {"--resume", report()}),
            environment(), 120s);
        EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    }

    // Each planned address and line holds one module of its own, read over the line; the
    // report's last row of each plan row passed with that module's random ID and settings;
    // the register has each module with them and no intent left open.
    void expectLineReportAndRegisterAgree() const
    {
        const Plan plan = planOf(kPlan);
        const auto written = ReportFile::read(report());
        ASSERT_FALSE(written.error) << *written.error;
        for (const auto& record : CsvReader::parse(TempDir::read(report())).records) {
            EXPECT_TRUE(record.terminated);
        }
        auto opened = ModuleRegister::open(dir_.file("modules.db"), 5s);
        ASSERT_TRUE(std::holds_alternative<ModuleRegister>(opened))
            << std::get<RegisterError>(opened).message;
        const auto history =
            std::get<ModuleRegister::History>(std::get<ModuleRegister>(opened).history({}));

        std::set<std::uint16_t> found;
        for (const PlanRow& row : plan.rows()) {
            SCOPED_TRACE("plan row " + std::to_string(row.row));
            const auto held = registersAt(Commissioner::lineOf(row.settings, {}),
                                          static_cast<std::uint8_t>(row.settings.at(R::Address)));
            ASSERT_TRUE(held) << "no module at the row's address";
            found.insert(held->at(R::RandomId));
            const auto last = std::find_if(written.records.rbegin(), written.records.rend(),
                                           [&](const auto& r) { return r.planRow == row.row; });
            ASSERT_NE(last, written.records.rend());
            EXPECT_TRUE(last->passed());
            EXPECT_EQ(last->randomId, held->at(R::RandomId));
            const auto module =
                std::find_if(history.modules.begin(), history.modules.end(),
                             [&](const auto& m) { return m.randomId == held->at(R::RandomId); });
            ASSERT_NE(module, history.modules.end());
            for (const RegisterId id : SettingText::kSettings) {
                EXPECT_EQ(last->after.at(id), held->at(id)) << RegisterMap::info(id).name;
                EXPECT_EQ(module->settings.at(id),
                          SettingText::text(RegisterMap::info(id), held->at(id)))
                    << RegisterMap::info(id).name;
            }
        }
        // Three modules at three places, three random IDs: none shares an address with
        // another, none is left elsewhere.
        EXPECT_EQ(found, std::set<std::uint16_t>(std::begin(kRandomIds), std::end(kRandomIds)));
        EXPECT_EQ(history.modules.size(), 3u);
        EXPECT_EQ(openIntents(), 0);
    }

    std::string report() const { return dir_.file("report.csv"); }

private:
    std::optional<std::map<R, std::uint16_t>> registersAt(const LineParameters& line,
                                                          std::uint8_t station) const
    {
        std::vector<R> registers(SettingText::kSettings.begin(), SettingText::kSettings.end());
        registers.push_back(R::RandomId);
        return registersOnTheLine(sim_->devicePath(), line, station, 1s, registers);
    }

    int openIntents() const
    {
        sqlite3* db = nullptr;
        int open = -1;
        if (sqlite3_open_v2(dir_.file("modules.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
            SQLITE_OK) {
            sqlite3_exec(
                db, "SELECT count(*) FROM intents WHERE completed IS NULL",
                [](void* out, int, char** values, char**) {
                    *static_cast<int*>(out) = std::atoi(values[0]);
                    return 0;
                },
                &open, nullptr);
        }
        sqlite3_close(db);
        return open;
    }

    std::optional<std::size_t> frame_;
    TempDir dir_;
    std::unique_ptr<SimulatorProcess> sim_;
};

// The frames a whole run of the plan takes, as the simulator logs them.
std::size_t framesOfAWholeRun()
{
    KillPoint whole;
    if (!whole.started()) return 0;
    whole.runUntilTheSimulatorStops();
    return whole.simulator().logEntries().size();
}

class KillPointSweep : public testing::TestWithParam<int> {};

TEST_P(KillPointSweep, AKillAfterAnyFrameAndAResumeLeaveEachModuleAtItsPlannedAddress)
{
    const std::size_t frames = framesOfAWholeRun();
    ASSERT_GT(frames, 100u);
    for (std::size_t frame = 1 + GetParam(); frame <= frames; frame += kShards) {
        SCOPED_TRACE("killed after frame " + std::to_string(frame) + " of " +
                     std::to_string(frames));
        KillPoint point(frame);
        ASSERT_TRUE(point.started()) << point.simulator().startError();
        point.runUntilTheSimulatorStops();
        point.resume();
        point.expectLineReportAndRegisterAgree();
        if (HasFailure()) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, KillPointSweep, testing::Range(0, kShards));

TEST(KillPointSweepOfTheReport, AKillBetweenAnyReportRowAndTheRegisterLosesNothing)
{
    // An intent and an outcome for each of the three modules.
    for (int row = 1; row <= 6; ++row) {
        SCOPED_TRACE("killed after report row " + std::to_string(row));
        KillPoint point;
        ASSERT_TRUE(point.started()) << point.simulator().startError();
        point.runUntilReportRow(row);
        EXPECT_EQ(ReportFile::read(point.report()).rows.size(), static_cast<std::size_t>(row));
        point.resume();
        point.expectLineReportAndRegisterAgree();
        if (HasFailure()) break;
    }
}

}  // namespace
}  // namespace ktm
