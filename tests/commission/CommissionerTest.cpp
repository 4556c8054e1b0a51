#include <gtest/gtest.h>
#include <sqlite3.h>

#include "FakeModuleLine.h"
#include "TempDir.h"
#include "commission/Commissioner.h"
#include "commission/CsvReader.h"
#include "commission/SettingText.h"

namespace ktm {
namespace {

using R = RegisterId;
using S = CommissionStep;
using State = StepResult::State;
using Module = FakeModuleLine::FakeModule;

Plan planOf(const std::string& csv)
{
    auto parsed = Plan::parse(csv);
    if (!parsed.plan) ADD_FAILURE() << parsed.errors.front().text();
    return *parsed.plan;
}

// A report, a register and a fake line; the prompt puts the next module on the line.
class CommissionerTest : public testing::Test {
protected:
    void SetUp() override
    {
        auto opened = ReportFile::create(dir_.file("report.csv"));
        ASSERT_TRUE(opened.report) << opened.error;
        report_.emplace(std::move(*opened.report));
        auto reg = ModuleRegister::open(dir_.file("modules.db"), std::chrono::milliseconds(100));
        ASSERT_TRUE(std::holds_alternative<ModuleRegister>(reg));
        register_.emplace(std::move(std::get<ModuleRegister>(reg)));
    }

    Commissioner::Summary run(const Plan& plan, std::vector<Module> arriving,
                              CommissionOptions options = {},
                              const ReportFile::Contents* resumed = nullptr)
    {
        Commissioner commissioner(line_, *report_, &*register_, options);
        commissioner.setHostTime([] { return std::string("2026-12-31T10:00:00+00:00"); });
        std::size_t next = 0;
        commissioner.setPrompt([&](const PlanRow&) {
            // The technician unplugs the last module and plugs in the next.
            if (next < arriving.size()) line_.modules = {arriving[next++]};
            return Commissioner::Go::Next;
        });
        if (stopAfter_) {
            commissioner.setStepObserver([this](const PlanRow& row, S step, const StepResult&) {
                if (row.row == stopAfter_->first && step == stopAfter_->second) stop_ = true;
            });
            commissioner.setStopRequested([this] { return stop_; });
        }
        return commissioner.run(plan, resumed);
    }

    // The header and the report's rows, the intents (result "writing") apart.
    std::vector<std::vector<std::string>> reportRows(bool intents = false) const
    {
        std::vector<std::vector<std::string>> out;
        for (const auto& r : CsvReader::parse(TempDir::read(dir_.file("report.csv"))).records) {
            if ((r.fields.at(3) == "writing") == intents || out.empty()) out.push_back(r.fields);
        }
        if (intents) out.erase(out.begin());
        return out;
    }

    TempDir dir_;
    std::optional<ReportFile> report_;
    std::optional<ModuleRegister> register_;
    FakeModuleLine line_;
    std::optional<std::pair<int, S>> stopAfter_;
    bool stop_ = false;
};

TEST_F(CommissionerTest, EachFaultFailsItsOwnRowAndTheRunGoesOn)
{
    const Plan plan = planOf(
        "address,baud,parity,offset\n"
        "10,19200,even,-1.5\n"
        "11,19200,,\n"
        ",,,0.5\n"
        "13,,,\n");
    Module good = Module::factory(0x1111);
    Module silent = Module::factory(0x2222);
    silent.silentAfterRestart = true;
    Module forgetful = Module::factory(0x3333);
    forgetful.writesStick = false;
    // Shares the first one's random ID.
    const Module twin = Module::factory(0x1111);

    const auto summary = run(plan, {good, silent, forgetful, twin});
    EXPECT_EQ(summary.passed, 1);
    EXPECT_EQ(summary.failed, 3);
    EXPECT_EQ(summary.firstFailure, FailureKind::NoAnswer);
    ASSERT_EQ(summary.records.size(), 4u);

    const auto& first = summary.records[0];
    EXPECT_TRUE(first.passed());
    EXPECT_EQ(first.after.at(R::Address), 10);
    EXPECT_EQ(first.after.at(R::Offset), 0xFFF1);

    const auto& second = summary.records[1];
    EXPECT_EQ(second.failedStep(), S::Reopen);
    EXPECT_EQ(second.step(S::Reopen).failure, FailureKind::NoAnswer);
    EXPECT_EQ(second.step(S::Reopen).reason,
              "no answer at 19200 8N1 address 11 within 3 s of the restart (last: no answer)");

    const auto& third = summary.records[2];
    EXPECT_EQ(third.failedStep(), S::ReadBack);
    EXPECT_EQ(third.step(S::ReadBack).failure, FailureKind::ReadBackDiffers);
    // Only a setting that takes no restart can show it: a rate that did not stick leaves the
    // module silent at the new one.
    EXPECT_EQ(third.step(S::ReadBack).reason, "offset reads 0, planned 0.5");

    const auto& fourth = summary.records[3];
    EXPECT_EQ(fourth.failedStep(), S::DuplicateCheck);
    EXPECT_EQ(fourth.step(S::DuplicateCheck).failure, FailureKind::Duplicate);
    EXPECT_EQ(fourth.step(S::Write).state, State::NotReached);

    // The report says the same, row for row; the register has one row per module.
    const auto rows = reportRows();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[1][3], "passed");
    EXPECT_EQ(rows[2][9], "failed: " + second.step(S::Reopen).reason);
    EXPECT_EQ(rows[3][10], "failed: " + third.step(S::ReadBack).reason);
    EXPECT_EQ(rows[4][6], "failed: " + fourth.step(S::DuplicateCheck).reason);
    // Before the writes to each module but the twin: which module, from where, to what.
    const auto intents = reportRows(true);
    ASSERT_EQ(intents.size(), 3u);
    EXPECT_EQ(intents[0][2], "4369");
    EXPECT_EQ(intents[0][6], "passed");  // the duplicate check
    EXPECT_EQ(intents[0][7], "");        // nothing written yet
    EXPECT_EQ(intents[0][12], "1");      // before-address
    EXPECT_EQ(intents[0][26], "10");     // planned-address
    EXPECT_EQ(intents[0][27], "19200");
    const auto history = std::get<ModuleRegister::History>(register_->history(std::nullopt));
    ASSERT_EQ(history.modules.size(), 3u);
    // The module commissioned first, not the twin refused for its random ID.
    EXPECT_EQ(history.modules[0].settings.at(R::Address), "10");
    // As far as the run knows: the writes it acknowledged.
    EXPECT_EQ(history.modules[1].settings.at(R::Address), "11");
    EXPECT_EQ(history.modules[1].settings.at(R::Baud), "19200");
    EXPECT_EQ(history.modules[2].settings.at(R::Address), "1");  // as read back
    EXPECT_EQ(history.steps.size(), 7u + 6u + 7u + 3u);
}

TEST_F(CommissionerTest, WritesTheAddressLastAndRestartsAtIt)
{
    const Plan plan = planOf("address,baud,update-time\n20,19200,300\n");
    run(plan, {Module::factory(0x1111)});
    const std::vector<std::string> writes(line_.calls.begin() + 10, line_.calls.begin() + 15);
    EXPECT_EQ(writes,
              (std::vector<std::string>{"write 1 baud 6", "write 1 update-time 300",
                                        "write 1 address 20", "restart 20", "open 19200 8N1"}));
    EXPECT_EQ(line_.modules[0].active, (LineParameters{19200, 0, 1}));
}

TEST_F(CommissionerTest, AScanFindsAModuleLeftHalfDone)
{
    Module left = Module::factory(0x4444);
    left.registers[R::Address] = 30;
    left.registers[R::Baud] = 6;
    left.registers[R::Parity] = 2;
    left.active = {19200, 2, 1};
    const auto summary = run(planOf("address,led-mode\n31,2\n"), {left});
    ASSERT_EQ(summary.records.size(), 1u);
    EXPECT_TRUE(summary.records[0].passed())
        << summary.records[0].step(*summary.records[0].failedStep()).reason;
    EXPECT_EQ(summary.records[0].foundAt, "19200 8E1 address 30");

    CommissionOptions noScan;
    noScan.scan = false;
    line_.modules.clear();
    const auto none = run(planOf("address\n32\n"), {}, noScan);
    EXPECT_EQ(none.records[0].step(S::Find).reason, "no module at 9600 8N1 address 1: no answer");
}

// 43000 and 56000 stand in the module's list before 57600, but the PC cannot open them: the
// scan passes over them instead of ending at the first.
TEST_F(CommissionerTest, AScanPassesOverRatesThePcCannotRun)
{
    Module fast = Module::factory(0x5555);
    fast.registers[R::Address] = 40;
    fast.active = {57600, 0, 1};
    const auto summary = run(planOf("address\n41\n"), {fast});
    ASSERT_EQ(summary.records.size(), 1u);
    EXPECT_EQ(summary.records[0].foundAt, "57600 8N1 address 40");
    for (const std::string& call : line_.calls) {
        EXPECT_EQ(call.find("open 43000"), std::string::npos) << call;
        EXPECT_EQ(call.find("open 56000"), std::string::npos) << call;
    }
}

TEST_F(CommissionerTest, UnattendedWaitsForAModuleThenGivesUp)
{
    CommissionOptions options;
    options.unattended = true;
    options.scan = false;
    options.waitForModule = std::chrono::seconds(2);
    const auto none = run(planOf("address\n5\n"), {}, options);
    ASSERT_EQ(none.records.size(), 1u);
    EXPECT_EQ(none.records[0].step(S::Find).reason,
              "no module answered at 9600 8N1 address 1 within 2 s");
    EXPECT_GE(line_.nowUs(), 2000000);

    line_.modules = {Module::factory(0x5555)};
    const auto one = run(planOf("address\n6\n"), {}, options);
    EXPECT_TRUE(one.records[0].passed());
}

TEST_F(CommissionerTest, UnattendedWaitsWhileTheLastModuleIsStillOnTheLine)
{
    CommissionOptions options;
    options.unattended = true;
    options.waitForModule = std::chrono::seconds(30);
    // Modules that keep their address and rate answer at the factory settings when done.
    line_.modules = {Module::factory(0x1111)};
    int pauses = 0;
    line_.onPause = [&] {
        if (++pauses == 10) line_.modules = {Module::factory(0x2222)};
    };
    const auto summary = run(planOf("offset\n0.5\n1\n"), {}, options);
    ASSERT_EQ(summary.records.size(), 2u);
    EXPECT_TRUE(summary.records[0].passed());
    EXPECT_TRUE(summary.records[1].passed());
    EXPECT_EQ(summary.records[1].randomId, 0x2222);
    EXPECT_EQ(pauses, 10);

    // Never unplugged: at the end of the wait the duplicate check refuses it.
    line_.onPause = nullptr;
    options.waitForModule = std::chrono::seconds(2);
    const auto again = run(planOf("offset\n0.5\n1\n"), {}, options);
    EXPECT_EQ(again.records[1].failedStep(), S::DuplicateCheck);
}

TEST_F(CommissionerTest, AStopMidModuleReportsTheRowAndEndsTheRun)
{
    stopAfter_ = {2, S::Write};
    const auto summary = run(planOf("address\n5\n6\n"), {Module::factory(1), Module::factory(2)});
    EXPECT_TRUE(summary.stopped);
    ASSERT_EQ(summary.records.size(), 1u);
    EXPECT_EQ(summary.records[0].step(S::Restart).failure, FailureKind::Interrupted);
    EXPECT_EQ(reportRows().size(), 2u);
}

TEST_F(CommissionerTest, ResumeSkipsPassedRowsAndRemembersTheirModules)
{
    ReportFile::Contents resumed;
    resumed.passedRows = {2};
    resumed.passedIds = {{0x1111, 2}};
    const auto summary = run(planOf("address\n5\n6\n7\n"),
                             {Module::factory(0x1111), Module::factory(0x2222)}, {}, &resumed);
    EXPECT_EQ(summary.skipped, 1);
    ASSERT_EQ(summary.records.size(), 2u);
    EXPECT_EQ(summary.records[0].planRow, 3);
    EXPECT_EQ(summary.records[0].failedStep(), S::DuplicateCheck);
    EXPECT_TRUE(summary.records[1].passed());
}

TEST_F(CommissionerTest, AFailingRegisterLeavesTheReportWhole)
{
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(dir_.file("modules.db").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    auto reg = ModuleRegister::open(dir_.file("modules.db"), std::chrono::milliseconds(0));
    // Open fails already: the run goes on without a register then, and the run's caller
    // words the error; here the register that failed later is the one of the fixture.
    EXPECT_EQ(std::get<RegisterError>(reg).kind, RegisterError::Kind::Locked);

    const auto summary = run(planOf("address\n5\n6\n"), {Module::factory(1), Module::factory(2)});
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    ASSERT_TRUE(summary.registerError);
    EXPECT_EQ(summary.registerError->kind, RegisterError::Kind::Locked);
    EXPECT_EQ(summary.passed, 2);
    EXPECT_EQ(reportRows().size(), 3u);
}

// Three modules on one line at 9600 8N1, addresses 1 to 3: the scan's broadcast finds each
// once the one before has moved to its new settings.
class KillAndResume {
public:
    static constexpr const char* kPlan =
        "address,baud,led-mode\n10,19200,2\n11,19200,1\n12,38400,off\n";

    KillAndResume()
    {
        for (std::uint16_t i = 1; i <= 3; ++i) {
            line_.modules.push_back(Module::factory(static_cast<std::uint16_t>(0x1111 * i)));
            line_.modules.back().registers[R::Address] = i;
        }
    }

    // The first run, killed at that moment of the line or right after that many report rows
    // (before the register has the last); how many of either it came to.
    std::pair<int, int> firstRun(std::optional<int> moment, std::optional<int> reportRows)
    {
        auto opened = ReportFile::create(dir_.file("report.csv"));
        EXPECT_TRUE(opened.report) << opened.error;
        ModuleRegister reg = openRegister();
        Commissioner commissioner(line_, *opened.report, &reg, options());
        int rows = 0;
        commissioner.setReportObserver([&] {
            if (++rows == reportRows) throw FakeModuleLine::Killed{};
        });
        line_.killAt = moment;
        try {
            commissioner.run(plan_);
        } catch (const FakeModuleLine::Killed&) {
        }
        line_.killAt.reset();
        return {line_.moments, rows};
    }

    // The plan may have been edited since. Nothing when the line's kill cuts it off too.
    std::optional<Commissioner::Summary> resume(const char* plan = kPlan)
    {
        auto opened = ReportFile::resume(dir_.file("report.csv"));
        EXPECT_TRUE(opened.report) << opened.error;
        ModuleRegister reg = openRegister();
        Commissioner commissioner(line_, *opened.report, &reg, options());
        try {
            return commissioner.run(planOf(plan), &opened.contents);
        } catch (const FakeModuleLine::Killed&) {
            return std::nullopt;
        }
    }
    FakeModuleLine& line() { return line_; }

    // Each planned address and line holds exactly one module, every module sits at one, and
    // the report and the register say which.
    void expectLineReportAndRegisterAgree()
    {
        const auto placeOf = [](std::uint16_t address, const LineParameters& line) {
            return line.text() + " address " + std::to_string(address);
        };
        std::map<std::string, std::vector<const Module*>> held;
        for (const Module& m : line_.modules) {
            held[placeOf(m.registers.at(R::Address), m.active)].push_back(&m);
        }
        const auto report = ReportFile::read(dir_.file("report.csv"));
        ASSERT_FALSE(report.error) << *report.error;
        ModuleRegister reg = openRegister();
        const auto history = std::get<ModuleRegister::History>(reg.history(std::nullopt));
        ASSERT_EQ(history.modules.size(), 3u);
        for (const PlanRow& row : plan_.rows()) {
            SCOPED_TRACE(row.row);
            const auto modules =
                held[placeOf(row.settings.at(R::Address), Commissioner::lineOf(row.settings, {}))];
            ASSERT_EQ(modules.size(), 1u);
            const Module& module = *modules.front();
            const auto last = std::find_if(report.records.rbegin(), report.records.rend(),
                                           [&](const auto& r) { return r.planRow == row.row; });
            ASSERT_NE(last, report.records.rend());
            EXPECT_TRUE(last->passed());
            EXPECT_EQ(last->randomId, module.registers.at(R::RandomId));
            const auto inRegister =
                std::find_if(history.modules.begin(), history.modules.end(),
                             [&](const auto& m) { return m.randomId == last->randomId; });
            ASSERT_NE(inRegister, history.modules.end());
            for (const RegisterId id : SettingText::kSettings) {
                EXPECT_EQ(last->after.at(id), module.registers.at(id));
                EXPECT_EQ(inRegister->settings.at(id),
                          SettingText::text(RegisterMap::info(id), module.registers.at(id)));
            }
        }
    }

private:
    static CommissionOptions options()
    {
        CommissionOptions o;
        o.unattended = true;
        o.waitForModule = std::chrono::microseconds(0);
        o.run = "kill-and-resume";
        return o;
    }
    ModuleRegister openRegister() const
    {
        return std::get<ModuleRegister>(
            ModuleRegister::open(dir_.file("modules.db"), std::chrono::milliseconds(100)));
    }

    TempDir dir_;
    FakeModuleLine line_;
    const Plan plan_ = planOf(kPlan);
};

// A run killed before or after any request of the plan (after the address write took
// effect but before its echo was read, after the restart, ...), or between any report row and
// its register rows, then resumed: the line, the report and the register agree.
TEST(CommissionerKillPoints, AResumeAfterAKillAtAnyMomentGivesEachPlannedAddressOneModule)
{
    const auto [moments, rows] = KillAndResume().firstRun(std::nullopt, std::nullopt);
    ASSERT_GT(moments, 100);
    ASSERT_EQ(rows, 6);  // an intent and an outcome per module
    for (int moment = 1; moment <= moments; ++moment) {
        SCOPED_TRACE("killed at moment " + std::to_string(moment));
        KillAndResume run;
        run.firstRun(moment, std::nullopt);
        const auto summary = run.resume();
        ASSERT_TRUE(summary);
        EXPECT_EQ(summary->failed, 0);
        run.expectLineReportAndRegisterAgree();
        if (HasFailure()) break;
    }
    for (int row = 1; row <= rows; ++row) {
        SCOPED_TRACE("killed after report row " + std::to_string(row));
        KillAndResume run;
        run.firstRun(std::nullopt, row);
        const auto summary = run.resume();
        ASSERT_TRUE(summary);
        EXPECT_FALSE(summary->registerError);
        run.expectLineReportAndRegisterAgree();
        if (HasFailure()) break;
    }
}

TEST(CommissionerKillPoints, AModuleLeftMidWriteAndGoneKeepsItsRowAndItsAddress)
{
    KillAndResume run;
    // The second module has its new address, not yet its new rate; then it is taken away.
    run.line().killAfter = "write 2 address 11";
    run.firstRun(std::nullopt, std::nullopt);
    auto& modules = run.line().modules;
    ASSERT_EQ(modules[1].registers[R::Address], 11);
    const Module gone = modules[1];
    modules.erase(modules.begin() + 1);

    // Edited first: the last row aims at the address it may hold.
    for (const char* plan :
         {"address,baud,led-mode\n10,19200,2\n13,19200,1\n11,38400,off\n", KillAndResume::kPlan}) {
        SCOPED_TRACE(plan);
        const auto summary = run.resume(plan);
        ASSERT_TRUE(summary);
        ASSERT_EQ(summary->records.size(), 2u);
        const CommissionRecord& bound = summary->records[0];
        EXPECT_EQ(bound.planRow, 3);
        EXPECT_EQ(bound.randomId, 0x2222);
        EXPECT_EQ(bound.step(S::Find).failure, FailureKind::NoAnswer);
        EXPECT_EQ(bound.step(S::Find).reason,
                  "the module with random ID 8738 that this row wrote to (it may hold address 11) "
                  "answers at none of 9600 8N1 address 11, 19200 8N1 address 11, 9600 8N1 "
                  "address 2, 19200 8N1 address 2; the row is not given to another module: put "
                  "that one on the line and resume again");
        EXPECT_EQ(bound.planned.at(R::Address), 11);
        const CommissionRecord& next = summary->records[1];
        if (std::string(plan) == KillAndResume::kPlan) {
            EXPECT_TRUE(next.passed());
        } else {
            EXPECT_EQ(next.step(S::Find).failure, FailureKind::Reserved);
            EXPECT_EQ(next.step(S::Find).reason,
                      "address 11 may be held by the module with random ID 8738 that plan row 3 "
                      "wrote to and no run has found since; settle that row first");
        }
        // Nobody else got its address.
        for (const Module& m : run.line().modules) EXPECT_NE(m.registers.at(R::Address), 11);
    }

    // Back on the line, it is found where the writes left it and finished.
    modules.push_back(gone);
    const auto summary = run.resume();
    ASSERT_TRUE(summary);
    ASSERT_EQ(summary->records.size(), 1u);
    EXPECT_TRUE(summary->records[0].passed());
    EXPECT_EQ(summary->records[0].foundAt, "9600 8N1 address 11");
    run.expectLineReportAndRegisterAgree();
}

TEST(CommissionerKillPoints, ARowBeingSettledIsNotGivenAnAddressAnotherMayHold)
{
    KillAndResume run;
    // The second module cut off after its address write and taken away; the resume cut off
    // the same way at the third.
    run.line().killAfter = "write 2 address 11";
    run.firstRun(std::nullopt, std::nullopt);
    run.line().modules.erase(run.line().modules.begin() + 1);
    run.line().killAfter = "write 3 address 12";
    ASSERT_FALSE(run.resume());
    ASSERT_FALSE(run.line().killAfter);

    // Edited since: the third module's row now aims at the address the second may hold.
    run.line().calls.clear();
    const auto summary =
        run.resume("address,baud,led-mode\n10,19200,2\n13,19200,1\n11,38400,off\n");
    ASSERT_TRUE(summary);
    ASSERT_EQ(summary->records.size(), 2u);
    EXPECT_EQ(summary->records[0].step(S::Find).failure, FailureKind::NoAnswer);
    EXPECT_EQ(summary->records[1].planRow, 4);
    EXPECT_EQ(summary->records[1].step(S::Find).failure, FailureKind::Reserved);
    // The third module is left where the cut left it: nothing was written to it.
    for (const std::string& call : run.line().calls) {
        EXPECT_FALSE(call.starts_with("write") || call.starts_with("restart")) << call;
    }
    EXPECT_EQ(run.line().modules[1].registers.at(R::Address), 12);
}

TEST_F(CommissionerTest, APortThatCannotOpenFailsTheFind)
{
    line_.portFails = true;
    const auto summary = run(planOf("address\n5\n"), {Module::factory(1)});
    EXPECT_EQ(summary.records[0].step(S::Find).failure, FailureKind::PortFailed);
    EXPECT_EQ(summary.records[0].step(S::Find).reason, "cannot open /dev/fake: no such device");
}

}  // namespace
}  // namespace ktm
