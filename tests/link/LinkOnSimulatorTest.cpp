/*
 * Drives the link against a simulator running as its own process, with real bytes between them. A
 * test starts the simulator, opens the port, tells the console which request is pending, sends it
 * and runs the driver until the console has taken the reply. The same read is repeated at matching
 * and mismatching line settings, where the simulator's log shows whether silence came from a
 * refused request. The last test stops the simulator under an open port and follows the link
 * through polling, sending, closing and reopening.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>

#include "ExchangePlan.h"
#include "ProcessCpu.h"
#include "SimulatorLinkTest.h"

namespace ktm {
namespace {

using namespace std::chrono_literals;

// Adds nothing to the fixture; it names the suite and serves as base for the parameterised one
// below.
class LinkOnSimulator : public SimulatorLinkTest {};

TEST_F(LinkOnSimulator, PortListFindsExactlyTheSimulatorsPort)
{
    ASSERT_TRUE(start({"--temperature", "21.7"}));
    // Starts with a stale entry, which the search has to replace rather than append to.
    std::vector<std::int32_t> list{42};
    EXPECT_EQ(comm->GetComPortList(list), 1);
    // The list has a fixed 100 entries: found ports come first and zeros fill the rest, so the
    // count is the return value, not the list's size.
    ASSERT_EQ(list.size(), 100u);
    EXPECT_EQ(list[0], kPort);
    EXPECT_TRUE(std::all_of(list.begin() + 1, list.end(), [](std::int32_t p) { return p == 0; }));
    EXPECT_FALSE(comm->PortOpen());
    // The search closed what it opened: the port opens at once afterwards.
    EXPECT_EQ(comm->Open(kPort, LineParameters{9600}), cComm::OpenResult::Opened);
}

struct LineCase {
    const char* name;
    // Added after the temperature arguments; when empty, the simulator keeps its default line,
    // which the cases below treat as 9600 baud with one stop bit.
    std::vector<std::string> simArgs;
    int baud;
    int stopBitPosition;  // 0 one, 1 two
    int parityPosition;   // not carried by a pseudo-terminal; only lengthens the reply
    bool answered;
};

void PrintTo(const LineCase& c, std::ostream* os)
{
    *os << c.name;
}

class LinkOnSimulatorLine : public LinkOnSimulator,
                            public ::testing::WithParamInterface<LineCase> {};

// Both outcomes share the set-up and the send. The answered cases return early, and what follows
// the branch belongs to the mismatches.
TEST_P(LinkOnSimulatorLine, TemperatureReadIsAnsweredOnlyAtTheSimulatorsLine)
{
    const LineCase& c = GetParam();
    std::vector<std::string> args{"--temperature", "21.7"};
    args.insert(args.end(), c.simArgs.begin(), c.simArgs.end());
    ASSERT_TRUE(start(args));
    // The link takes a number of stop bits, not a position, hence the +1: position 0 becomes 1 and
    // position 1 becomes 2.
    ASSERT_EQ(comm->Open(kPort, LineParameters{c.baud, c.parityPosition, c.stopBitPosition + 1}),
              cComm::OpenResult::Opened);

    const PlannedExchange read = consoleRequest("Command8").value();
    EXPECT_EQ(GetHEXString(read.request), "01 03 00 00 00 01 84 0A");
    EXPECT_EQ(read.pendingRequest, 2);
    // Set before the send: a read reply names no register, so the console needs the pending
    // request to decode it.
    console->setPendingRequest(read.pendingRequest);
    ASSERT_TRUE(sendAfterPoll(read.request));

    if (c.answered) {
        ASSERT_TRUE(runUntilTaken(1, 3s));
        ASSERT_EQ(console->onCommAt().size(), 1u);
        const auto& taken = console->taken().front();
        EXPECT_EQ(taken.at - console->onCommAt().front(), 300) << "the console's reply timer";
        EXPECT_EQ(GetHEXString(taken.frame), GetHEXString(temperatureReply()));
        ASSERT_EQ(taken.seen, ConsoleReplyPath::Seen::Decoded);
        EXPECT_EQ(ReplyRenderer::render(taken.decoded), temperatureShown());
        // Checked on the simulator's side as well, so the request and the reply are compared at
        // both ends of the line.
        EXPECT_EQ(loggedBytes(*sim, "RX"), read.request);
        EXPECT_EQ(loggedBytes(*sim, "TX"), temperatureReply());
        return;
    }
    // A generous wait: an answer would have been announced within 250 ms.
    driver.runFor(1500ms);
    EXPECT_TRUE(console->onCommAt().empty());
    EXPECT_TRUE(console->taken().empty());
    EXPECT_EQ(comm->DataLen(), 0);
    // The simulator logs in its own process and time, so the entry has to be awaited before the
    // log is read.
    ASSERT_TRUE(sim->waitForLog([](const auto& log) { return !log.empty(); }));
    const auto log = sim->logEntries();
    // One entry marked IGN with the whole request proves that the bytes arrived and were refused
    // because of the line settings. Silence alone could also mean a lost request.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].mark, "IGN");
    EXPECT_EQ(log[0].bytes, read.request);
    EXPECT_NE(log[0].note.find("expects"), std::string::npos) << log[0].note;
}

const LineCase kLines[] = {
    {"At9600", {}, 9600, 0, 0, true},
    {"At115200", {"--baud", "115200"}, 115200, 0, 0, true},
    {"At19200TwoStopBitsEven",
     {"--baud", "19200", "--stop-bits", "2", "--parity", "even"},
     19200,
     1,
     2,
     true},
    {"LinkAt19200SimulatorAt9600", {}, 19200, 0, 0, false},
    {"LinkTwoStopBitsSimulatorOne", {}, 9600, 1, 0, false},
    {"LinkAt9600SimulatorAt115200", {"--baud", "115200"}, 9600, 0, 0, false},
};

INSTANTIATE_TEST_SUITE_P(Lines, LinkOnSimulatorLine, ::testing::ValuesIn(kLines),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkOnSimulator, KilledSimulatorLeavesTheLinkWorkingAndIdle)
{
    ASSERT_TRUE(start({"--temperature", "21.7"}));
    ASSERT_EQ(comm->Open(kPort, LineParameters{9600}), cComm::OpenResult::Opened);
    const PlannedExchange read = consoleRequest("Command8").value();
    console->setPendingRequest(read.pendingRequest);
    ASSERT_TRUE(sendAfterPoll(read.request));
    ASSERT_TRUE(runUntilTaken(1, 3s));
    ASSERT_EQ(console->taken().front().seen, ConsoleReplyPath::Seen::Decoded);

    // Gone while a request is in flight: whatever it may still have written is lost with
    // the device.
    ASSERT_TRUE(comm->SendData(read.request));
    // Waits for the second RX, the first being from the exchange above. Stopping earlier could end
    // the simulator before it had read the request.
    ASSERT_TRUE(sim->waitForLog([](const auto& log) {
        return std::count_if(log.begin(), log.end(),
                             [](const auto& e) { return e.mark == "RX"; }) == 2;
    }));
    EXPECT_EQ(sim->stop(), 0);

    // Both baselines are taken after the stop, so they measure nothing but the polling of the dead
    // device.
    const auto polls = pollTimer->tickCountDelivered();
    const auto cpu = ownCpuTime();
    driver.runFor(1000ms);
    const auto used = ownCpuTime() - cpu;
    EXPECT_LT(used, 50ms) << "no busy loop on a vanished device";
    std::cout << "CPU over 1 s of polling a vanished device: " << used.count() << " us\n";
    // A poll every 50 ms gives about 20 ticks in this second; 15 leaves room for a loaded machine.
    EXPECT_GE(pollTimer->tickCountDelivered() - polls, 15) << "the poll goes on";
    // Both counts still stand at one, from the answered exchange: losing the device announces
    // nothing and hands the console no bytes.
    EXPECT_EQ(console->onCommAt().size(), 1u);
    EXPECT_EQ(console->taken().size(), 1u);
    EXPECT_EQ(comm->DataLen(), 0);
    EXPECT_EQ(comm->TakeReply(), std::nullopt);

    // The loss shows up at the next send, as a false return with an Io error.
    EXPECT_FALSE(comm->SendData(read.request));
    EXPECT_EQ(comm->LastError(), SerialError::Io);
    EXPECT_TRUE(comm->PortOpen()) << "the link does not close the port by itself";
    comm->CloseComm();
    EXPECT_FALSE(comm->PortOpen());

    // The port's path no longer leads to a device, so a reopen is refused and the port search
    // below finds nothing.
    EXPECT_EQ(comm->Open(kPort, LineParameters{9600}), cComm::OpenResult::Refused);
    EXPECT_NE(comm->LastError(), SerialError::None);
    EXPECT_FALSE(comm->PortOpen());
    EXPECT_FALSE(pollTimer->isEnabled()) << "a failed open leaves the poll off";
    std::vector<std::int32_t> list;
    EXPECT_EQ(comm->GetComPortList(list), 0);
}

}  // namespace
}  // namespace ktm
