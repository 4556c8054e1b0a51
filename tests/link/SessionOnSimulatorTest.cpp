// The session at line speed on the termios backend against ktm27qx-sim: the reply is taken as
// soon as it is whole, at a slow and a fast rate, and the faults end each wait as they should.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "link/PortMap.h"
#include "link/PosixSerialLibrary.h"
#include "link/Session.h"
#include "platform/posix/MonotonicClock.h"
#include "protocol/ModbusRequest.h"
#include "protocol/RegisterMap.h"
#include "tests/support/SimulatorProcess.h"

namespace ktm {
namespace {

using Kind = SessionOutcome::Kind;
using namespace std::chrono_literals;

// The port map ties this number to the simulator's device path, and the statistics are later
// looked up by the pair of this port and the station.
constexpr int kPort = 1;

// Each test gets its own simulator process and a session over a real device, so times here are
// wall-clock times. The session refers to the link and the link to the clock. The members are
// declared in that order of dependence, so they are destroyed in the reverse one.
class SessionOnSimulator : public ::testing::Test {
protected:
    ::testing::AssertionResult start(std::vector<std::string> simArgs, int baud)
    {
        // The simulator has to be running first, because its device path exists only then and the
        // port map needs it before the link can open the port. Each failure comes back as an
        // assertion result, so the test that calls this stops with the reason.
        sim = std::make_unique<SimulatorProcess>(std::move(simArgs));
        if (!sim->started()) return ::testing::AssertionFailure() << sim->startError();
        PortMap map;
        map.set(kPort, sim->devicePath());
        link = std::make_unique<cComm>(std::make_unique<PosixSerialLibrary>(map), clock);
        if (link->Open(kPort, LineParameters{baud}) != cComm::OpenResult::Opened) {
            return ::testing::AssertionFailure() << "the port did not open";
        }
        session = std::make_unique<Session>(*link, [] { return 0xA55A; });
        return ::testing::AssertionSuccess();
    }

    // A read of one register from station 1, the station the tests look up in the statistics.
    static Bytes read(RegisterId reg)
    {
        return ModbusRequest::read(1, RegisterMap::info(reg).address);
    }

    MonotonicClock clock;
    std::unique_ptr<SimulatorProcess> sim;
    std::unique_ptr<cComm> link;
    std::unique_ptr<Session> session;
};

class AtRate : public SessionOnSimulator, public ::testing::WithParamInterface<int> {};

TEST_P(AtRate, ReadsAndWritesAreAnsweredWellInsideTheTimeOut)
{
    // The simulator and the port are given the same rate, since both ends must agree on it.
    const std::string rate = std::to_string(GetParam());
    ASSERT_TRUE(start({"--temperature", "21.7", "--baud", rate}, GetParam()));
    for (int i = 0; i < 20; ++i) {
        const SessionOutcome o = session->transact(read(RegisterId::Temperature), 1s);
        ASSERT_EQ(o.kind, Kind::Answered) << i;
        // The value is sent in tenths: 0x00D9 is 217, so 21.7 degrees. Fourteen characters are
        // five hex pairs and the four spaces between them, which leaves the CRC out of the
        // comparison.
        EXPECT_EQ(GetHEXString(o.reply).substr(0, 14), "01 03 02 00 D9");  // 21.7 degrees
        // The simulator answers within its 5 ms turnaround plus the frames' time on the wire;
        // a reply taken only at the console's 450 ms would fail this by far.
        EXPECT_LT(o.repliedUs - o.sentUs, 200'000);
    }
    // A write is acknowledged by an echo of the whole request, CRC included. Reading the register
    // back then shows that the value was stored: 3600 is 0x0E10.
    const Bytes write =
        ModbusRequest::write(1, RegisterMap::info(RegisterId::UpdateTime).address, 3600);
    const SessionOutcome echo = session->transact(write, 1s);
    ASSERT_EQ(echo.kind, Kind::Answered);
    EXPECT_EQ(echo.reply, write);
    const SessionOutcome back = session->transact(read(RegisterId::UpdateTime), 1s);
    ASSERT_EQ(back.kind, Kind::Answered);
    EXPECT_EQ(GetHEXString(back.reply).substr(0, 14), "01 03 02 0E 10");
}

INSTANTIATE_TEST_SUITE_P(Rates, AtRate, ::testing::Values(9600, 115200),
                         [](const auto& info) { return "At" + std::to_string(info.param); });

struct FaultCase {
    const char* name;
    const char* fault;
    Kind kind;
};

class UnderFault : public SessionOnSimulator, public ::testing::WithParamInterface<FaultCase> {};

// With a fault count of 1 only the first reply is spoiled, so the second read shows that the
// session carries nothing over from the failed one. The 500 ms limit leaves room for the reply
// delayed by 200 ms, which must still count as answered.
TEST_P(UnderFault, EachFaultEndsTheWaitAsItShouldAndTheNextReadIsAnswered)
{
    ASSERT_TRUE(start({"--fault", GetParam().fault, "--fault-count", "1"}, 9600));
    const SessionOutcome o = session->transact(read(RegisterId::Temperature), 500ms);
    EXPECT_EQ(o.kind, GetParam().kind);
    const SessionOutcome next = session->transact(read(RegisterId::Temperature), 1s);
    EXPECT_EQ(next.kind, Kind::Answered);
}

INSTANTIATE_TEST_SUITE_P(Faults, UnderFault,
                         ::testing::Values(FaultCase{"Silent", "silent", Kind::NoAnswer},
                                           FaultCase{"CorruptByte", "corrupt-byte",
                                                     Kind::CrcFailure},
                                           FaultCase{"Truncate", "truncate", Kind::CrcFailure},
                                           FaultCase{"Split", "split:5", Kind::Answered},
                                           FaultCase{"Delay", "delay:200", Kind::Answered}),
                         [](const auto& info) { return std::string(info.param.name); });

// The expected counts cover the five reads only; the refused write that follows adds one exception
// in every case.
struct InjectedCase {
    const char* name;
    const char* fault;
    std::uint64_t answers, noAnswer, crcFailures;
    std::int64_t slowestAtLeastUs;
};

class Injected : public SessionOnSimulator, public ::testing::WithParamInterface<InjectedCase> {};

// Two faulty replies, three good ones and a refused write: the statistics count exactly that.
TEST_P(Injected, StatisticsEqualTheFaultsInjected)
{
    const InjectedCase& c = GetParam();
    ASSERT_TRUE(start({"--fault", c.fault, "--fault-count", "2"}, 9600));
    // The first two replies carry the fault and the other three are good. The 400 ms limit is
    // longer than the injected delay of 150 ms, so a delayed reply is an answer and not a
    // time-out.
    for (int i = 0; i < 5; ++i) session->transact(read(RegisterId::Temperature), 400ms);
    session->transact(
        ModbusRequest::write(1, RegisterMap::info(RegisterId::Temperature).address, 1), 1s);

    ASSERT_EQ(session->statistics().stations().size(), 1U);
    const StationStatistics& s = session->statistics().stations().at({kPort, 1});
    EXPECT_EQ(s.requests, 6U);
    EXPECT_EQ(s.answers, c.answers);
    EXPECT_EQ(s.noAnswer, c.noAnswer);
    EXPECT_EQ(s.crcFailures, c.crcFailures);
    EXPECT_EQ(s.unexpected + s.malformed, 0U);
    EXPECT_EQ(s.exceptions, (std::map<std::uint8_t, std::uint64_t>{{0x02, 1}}));
    // The exception is timed as well as the answers. In the silent case that makes 3 + 1 = 4 timed
    // replies out of 6 requests.
    EXPECT_EQ(s.timed, c.answers + 1);
    EXPECT_GE(s.maxUs, c.slowestAtLeastUs);
    EXPECT_GT(s.minUs, 0);
    // The replies without a fault keep the minimum low, even in the case where the delayed ones
    // push the maximum to 150 ms or more.
    EXPECT_LT(s.minUs, 100'000);
}

INSTANTIATE_TEST_SUITE_P(Faults, Injected,
                         ::testing::Values(InjectedCase{"Silent", "silent", 3, 2, 0, 0},
                                           InjectedCase{"CorruptByte", "corrupt-byte", 3, 0, 2, 0},
                                           InjectedCase{"Delay", "delay:150", 5, 0, 0, 150'000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionOnSimulator, ExceptionFromTheModuleIsTold)
{
    ASSERT_TRUE(start({}, 9600));
    // A write to the temperature, which the module refuses with exception 02.
    const SessionOutcome o = session->transact(
        ModbusRequest::write(1, RegisterMap::info(RegisterId::Temperature).address, 1), 1s);
    ASSERT_EQ(o.kind, Kind::Exception);
    EXPECT_EQ(o.reply[2], 0x02);
}

// Two outcomes are accepted because it depends on timing whether the session first sees the port
// fail or the cut-off reply. In either case the following read must end without an answer.
TEST_F(SessionOnSimulator, SimulatorGoneMidReplyFailsThePortInsteadOfSpinning)
{
    ASSERT_TRUE(start({"--fault", "exit-mid-reply"}, 9600));
    const SessionOutcome o = session->transact(read(RegisterId::Temperature), 2s);
    EXPECT_TRUE(o.kind == Kind::PortFailed || o.kind == Kind::CrcFailure)
        << static_cast<int>(o.kind);
    const SessionOutcome after = session->transact(read(RegisterId::Temperature), 200ms);
    EXPECT_NE(after.kind, Kind::Answered);
}

}  // namespace
}  // namespace ktm
