// Commissioning against ktm27qx-sim on pseudo-terminals in real time: modules plugged in one
// by one (a simulator each, behind one link path), a run killed with SIGKILL in the middle
// of a module and resumed, and the end state of the simulators' registers against the
// report and the register.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "RegistersOnTheLine.h"
#include "TempDir.h"
#include "commission/Commissioner.h"
#include "commission/CsvReader.h"
#include "commission/SessionModuleLine.h"
#include "commission/SettingText.h"
#include "tests/support/PortProbe.h"
#include "tests/support/SimulatorProcess.h"

namespace ktm {
namespace {

using namespace std::chrono_literals;
using R = RegisterId;
using S = CommissionStep;

// Generous: a loaded machine (the whole suite in parallel) must not turn a late reply into a
// failed step.
constexpr auto kReplyTimeout = 1s;

Plan planOf(const std::string& csv)
{
    auto parsed = Plan::parse(csv);
    if (!parsed.plan) ADD_FAILURE() << parsed.errors.front().text();
    return *parsed.plan;
}

bool simulatorHas(const std::string& option)
{
    return SimulatorProcess::run({"--help"}).out.find(option) != std::string::npos;
}

// Every setting of the module at station on the device, read at line, or nothing when it
// does not answer.
std::optional<std::map<R, std::uint16_t>> registersOf(const std::string& device,
                                                      const LineParameters& line,
                                                      std::uint8_t station)
{
    return registersOnTheLine(device, line, station, kReplyTimeout);
}

class CommissionOnSimulator : public testing::Test {
protected:
    void SetUp() override
    {
        link_ = dir_.file("ttyKTM");
        auto reg = ModuleRegister::open(dir_.file("modules.db"), 1s);
        ASSERT_TRUE(std::holds_alternative<ModuleRegister>(reg));
        register_.emplace(std::move(std::get<ModuleRegister>(reg)));
    }

    // Plugs in the next module: a simulator of its own behind the common link path.
    ::testing::AssertionResult plugIn(std::vector<std::string> args)
    {
        args.insert(args.end(), {"--link", link_, "--turnaround", "1"});
        sims_.push_back(std::make_unique<SimulatorProcess>(std::move(args)));
        if (!sims_.back()->started())
            return testing::AssertionFailure() << sims_.back()->startError();
        return testing::AssertionSuccess();
    }

    static CommissionOptions options()
    {
        CommissionOptions o;
        o.restartTimeout = 1s;
        o.run = "test";
        return o;
    }

    TempDir dir_;
    std::string link_;
    std::vector<std::unique_ptr<SimulatorProcess>> sims_;
    std::optional<ModuleRegister> register_;
};

TEST_F(CommissionOnSimulator, ThreeModulesOneByOneAgreeWithTheirRegistersAtTheEnd)
{
    // Faults of a module of its own, where the simulator has them; a write refused otherwise.
    const bool silentAfter = simulatorHas("--fault-after");
    const bool forgetful = simulatorHas("--keeps-factory-settings");
    const Plan plan = planOf(
        "address,baud,parity,offset,update-time\n"
        "10,19200,even,-1.5,\n"
        "11,38400,,,\n" +
        std::string(forgetful ? ",,,0.5,\n" : ",,,0.5,0\n") + "12,,,,\n");
    // The first module's requests up to the restart's echo: the find, the random ID, seven
    // settings, two writes and the restart.
    const std::vector<std::vector<std::string>> modules{
        {"--random-id", "0x1111"},
        silentAfter ? std::vector<std::string>{"--random-id", "0x2222", "--fault", "silent",
                                               "--fault-after", "12"}
                    : std::vector<std::string>{"--random-id", "0x2222"},
        forgetful ? std::vector<std::string>{"--random-id", "0x3333", "--keeps-factory-settings"}
                  : std::vector<std::string>{"--random-id", "0x3333"},
        {"--random-id", "0x3333"},
    };

    auto opened = ReportFile::create(dir_.file("report.csv"));
    ASSERT_TRUE(opened.report) << opened.error;
    SessionModuleLine line(link_, GuardSettings{}, kReplyTimeout);
    Commissioner commissioner(line, *opened.report, &*register_, options());
    std::size_t next = 0;
    bool plugged = true;
    commissioner.setPrompt([&](const PlanRow&) {
        plugged = plugged && plugIn(modules[next++]);
        return plugged ? Commissioner::Go::Next : Commissioner::Go::Stop;
    });
    const auto summary = commissioner.run(plan);
    ASSERT_TRUE(plugged);
    ASSERT_EQ(summary.records.size(), 4u);
    EXPECT_FALSE(summary.registerError);

    const auto& r = summary.records;
    EXPECT_TRUE(r[0].passed()) << r[0].step(*r[0].failedStep()).reason;
    if (silentAfter) {
        EXPECT_EQ(r[1].failedStep(), S::Reopen);
        EXPECT_EQ(r[1].step(S::Reopen).failure, FailureKind::NoAnswer);
    } else {
        EXPECT_TRUE(r[1].passed());
    }
    if (forgetful) {
        EXPECT_EQ(r[2].failedStep(), S::ReadBack);
        EXPECT_EQ(r[2].step(S::ReadBack).reason, "offset reads 0, planned 0.5");
    } else {
        EXPECT_EQ(r[2].failedStep(), S::Write);
        EXPECT_EQ(r[2].step(S::Write).failure, FailureKind::Exception);
        EXPECT_EQ(r[2].step(S::Write).reason,
                  "write of update-time = 0: exception 3 (illegal data value)");
    }
    EXPECT_EQ(r[3].failedStep(), S::DuplicateCheck);
    EXPECT_EQ(r[3].randomId, 0x3333);

    // What each simulator holds now, read at the settings the report says it has.
    const auto report = ReportFile::read(dir_.file("report.csv"));
    ASSERT_FALSE(report.error) << *report.error;
    ASSERT_EQ(report.records.size(), 4u);
    const auto history = std::get<ModuleRegister::History>(register_->history(std::nullopt));
    ASSERT_EQ(history.modules.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const CommissionRecord& row = report.records[i];
        const auto known = summary.records[i].lastKnown();
        const auto held = registersOf(sims_[i]->devicePath(),
                                      Commissioner::lineOf(known, LineParameters::factory()),
                                      static_cast<std::uint8_t>(known.at(R::Address)));
        if (i == 1 && silentAfter) {
            EXPECT_FALSE(held);  // silent for good
            continue;
        }
        ASSERT_TRUE(held) << "module " << i;
        if (!row.after.empty()) {
            EXPECT_EQ(row.after, *held) << "module " << i;
        }
        const auto& module = history.modules[i];
        ASSERT_EQ(module.randomId, *row.randomId);
        for (const auto& [reg, bits] : *held) {
            EXPECT_EQ(module.settings.at(reg), SettingText::text(RegisterMap::info(reg), bits))
                << "module " << i << " " << RegisterMap::info(reg).name;
        }
    }
}

// Runs the plan in a child process, which ends only by a signal (or with 3 when it cannot
// start): its process id.
pid_t runInChild(const Plan& plan, const std::string& device, const std::string& reportPath,
                 const std::string& dbPath, Commissioner::StepObserver observer)
{
    const pid_t child = ::fork();
    if (child != 0) return child;
    auto opened = ReportFile::create(reportPath);
    auto reg = ModuleRegister::open(dbPath, 1s);
    if (!opened.report || !std::holds_alternative<ModuleRegister>(reg)) ::_exit(3);
    SessionModuleLine line(device, GuardSettings{}, kReplyTimeout);
    CommissionOptions options;
    options.restartTimeout = 1s;
    Commissioner commissioner(line, *opened.report, &std::get<ModuleRegister>(reg), options);
    commissioner.setStepObserver(std::move(observer));
    commissioner.run(plan);
    for (;;) ::pause();
}

// Reads one byte from fd within the time-out.
bool readByte(int fd, std::chrono::milliseconds timeout)
{
    pollfd p{fd, POLLIN, 0};
    char c = 0;
    return ::poll(&p, 1, static_cast<int>(timeout.count())) == 1 && ::read(fd, &c, 1) == 1;
}

TEST_F(CommissionOnSimulator, ARunKilledMidModuleLeavesWholeRowsAndResumes)
{
    // Three modules on one line, waiting at 9600 baud; each is found by a broadcast once the
    // one before has moved to its new rate.
    ASSERT_TRUE(plugIn({"--modules", "1,2,3", "--random-id", "0x1111", "--random-id", "0x2222",
                        "--random-id", "0x3333"}));
    const std::string device = sims_[0]->devicePath();
    const Plan plan = planOf("address,baud,led-mode\n10,19200,2\n11,19200,1\n12,38400,off\n");
    const std::string reportPath = dir_.file("report.csv");
    const std::string dbPath = dir_.file("modules.db");

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // Halfway through the second module: its settings written, no restart yet.
    const pid_t child = runInChild(plan, device, reportPath, dbPath,
                                   [&](const PlanRow& row, S step, const StepResult&) {
                                       if (row.row != 3 || step != S::Write) return;
                                       const char c = 'w';
                                       if (::write(ready[1], &c, 1) != 1) ::_exit(4);
                                       for (;;) ::pause();
                                   });
    ASSERT_GE(child, 0);
    ::close(ready[1]);
    const bool halfway = readByte(ready[0], 20s);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(halfway) << "the child never reached the second module's write";
    ASSERT_TRUE(WIFSIGNALED(status));
    // The simulator clears the killed run's exclusive hold once it sees the device closed.
    ASSERT_TRUE(PortProbe::waitUntilFree(device, 5s));

    // The report is a valid CSV of the first module alone; the register opens and holds its
    // rows whole and nothing of the second.
    const auto report = ReportFile::read(reportPath);
    ASSERT_FALSE(report.error) << *report.error;
    ASSERT_EQ(report.records.size(), 1u);
    EXPECT_TRUE(report.records[0].passed());
    EXPECT_EQ(report.passedRows, std::set<int>{2});
    {
        const auto history = std::get<ModuleRegister::History>(register_->history(std::nullopt));
        ASSERT_EQ(history.modules.size(), 1u);
        EXPECT_EQ(history.modules[0].randomId, 0x1111);
        EXPECT_EQ(history.steps.size(), 7u);
    }

    // Resumed: the first row is skipped; the second module, left at its new address but at
    // the old rate, is found by the scan and finished.
    auto resumed = ReportFile::resume(reportPath);
    ASSERT_TRUE(resumed.report) << resumed.error;
    SessionModuleLine line(device, GuardSettings{}, kReplyTimeout);
    Commissioner commissioner(line, *resumed.report, &*register_, options());
    const auto summary = commissioner.run(plan, &report);
    EXPECT_EQ(summary.skipped, 1);
    ASSERT_EQ(summary.records.size(), 2u);
    for (const auto& record : summary.records) {
        EXPECT_TRUE(record.passed()) << record.step(*record.failedStep()).reason;
    }
    EXPECT_EQ(summary.records[0].foundAt, "9600 8N1 address 11");
    EXPECT_EQ(summary.records[1].foundAt, "9600 8N1 address 3");

    const auto all = ReportFile::read(reportPath);
    ASSERT_FALSE(all.error);
    EXPECT_EQ(all.passedRows, (std::set<int>{2, 3, 4}));
    const auto history = std::get<ModuleRegister::History>(register_->history(std::nullopt));
    ASSERT_EQ(history.modules.size(), 3u);
    const std::vector<std::pair<LineParameters, std::uint8_t>> where{
        {{19200, 0, 1}, 10}, {{19200, 0, 1}, 11}, {{38400, 0, 1}, 12}};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto held = registersOf(device, where[i].first, where[i].second);
        ASSERT_TRUE(held) << "module " << i;
        EXPECT_EQ(all.records[i].after, *held) << "module " << i;
        for (const auto& [reg, bits] : *held) {
            EXPECT_EQ(history.modules[i].settings.at(reg),
                      SettingText::text(RegisterMap::info(reg), bits));
        }
    }
}

// Killed at moments spread over a run of two modules: whatever the moment, the report is a
// valid CSV of whole rows and the register opens, passes its check and holds, for each plan
// row, either nothing or every step the report row has.
TEST_F(CommissionOnSimulator, KilledAtAnyMomentTheReportAndRegisterHoldWholeRows)
{
    const Plan plan = planOf("address,baud\n10,19200\n11,19200\n");
    for (const int ms : {20, 80, 150, 230, 310, 400, 520}) {
        SCOPED_TRACE(ms);
        SimulatorProcess sim({"--modules", "1,2", "--turnaround", "1"});
        ASSERT_TRUE(sim.started()) << sim.startError();
        const std::string reportPath = dir_.file("kill-" + std::to_string(ms) + ".csv");
        const std::string dbPath = dir_.file("kill-" + std::to_string(ms) + ".db");
        const pid_t child = runInChild(plan, sim.devicePath(), reportPath, dbPath, {});
        ASSERT_GE(child, 0);
        ::usleep(static_cast<useconds_t>(ms) * 1000);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended with " << WEXITSTATUS(status);

        if (::access(reportPath.c_str(), F_OK) != 0) continue;  // killed before it began
        const auto report = ReportFile::read(reportPath);
        ASSERT_FALSE(report.error) << *report.error;
        const auto csv = CsvReader::parse(TempDir::read(reportPath));
        ASSERT_FALSE(csv.error);
        for (const auto& record : csv.records) ASSERT_TRUE(record.terminated);

        auto opened = ModuleRegister::open(dbPath, 1s);
        if (auto* e = std::get_if<RegisterError>(&opened)) FAIL() << e->message;
        const auto history = std::get<ModuleRegister::History>(
            std::get<ModuleRegister>(opened).history(std::nullopt));
        std::map<int, std::size_t> stepsOfRow;
        for (const auto& step : history.steps) ++stepsOfRow[step.planRow];
        for (const auto& [planRow, steps] : stepsOfRow) {
            const int row =
                planRow;  // a structured binding cannot be captured before C++20's clang 16
            const auto it = std::find_if(report.records.begin(), report.records.end(),
                                         [&](const auto& r) { return r.planRow == row; });
            ASSERT_NE(it, report.records.end()) << "register rows of a row the report lacks";
            const auto reached = std::count_if(
                it->steps.begin(), it->steps.end(),
                [](const auto& s) { return s.state != StepResult::State::NotReached; });
            EXPECT_EQ(steps, static_cast<std::size_t>(reached)) << "row " << row;
        }
    }
}

TEST_F(CommissionOnSimulator, AnAdapterUnpluggedMidModuleFailsItsRowAndLeavesAValidReport)
{
    // The module's line vanishes halfway through a reply, as an adapter pulled out: the
    // third one (inside the identify step) where the simulator can wait that long, else the
    // first.
    std::vector<std::string> fault{"--fault", "exit-mid-reply"};
    if (simulatorHas("--fault-after")) fault.insert(fault.end(), {"--fault-after", "2"});
    ASSERT_TRUE(plugIn(fault));
    auto opened = ReportFile::create(dir_.file("report.csv"));
    ASSERT_TRUE(opened.report) << opened.error;
    SessionModuleLine line(link_, GuardSettings{}, kReplyTimeout);
    CommissionOptions o = options();
    o.scan = false;
    Commissioner commissioner(line, *opened.report, &*register_, o);
    const auto summary = commissioner.run(planOf("address\n10\n11\n"));
    ASSERT_EQ(summary.records.size(), 2u);
    EXPECT_FALSE(summary.records[0].passed());
    EXPECT_EQ(summary.records[1].step(S::Find).failure, FailureKind::PortFailed);
    const auto report = ReportFile::read(dir_.file("report.csv"));
    ASSERT_FALSE(report.error) << *report.error;
    EXPECT_EQ(report.records.size(), 2u);
}

TEST_F(CommissionOnSimulator, APlanWithBadCellsTouchesNoModule)
{
    ASSERT_TRUE(plugIn({}));
    const auto parsed = Plan::parse("address,baud,parity\n10,19200,even\n11,9601,evn\n");
    EXPECT_FALSE(parsed.plan);
    ASSERT_EQ(parsed.errors.size(), 2u);
    EXPECT_EQ(parsed.errors[0].row, 3);
    EXPECT_EQ(parsed.errors[0].column, "baud");
    EXPECT_EQ(parsed.errors[1].column, "parity");
    // No run can start without a plan; the module saw no request.
    EXPECT_EQ(sims_[0]->countMarked("RX"), 0u);
}

}  // namespace
}  // namespace ktm
