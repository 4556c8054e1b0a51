/*
 * Runs the link, the console's reply path and the simulator's engine in one process on one virtual
 * clock, so thousands of exchanges need no real waiting. A request goes from the console through
 * the link into the simulated line, the engine answers from its module, and the link's polls bring
 * the reply back. A second module gets the same requests directly and supplies the expected
 * replies. At the end the registers of both modules are compared. A separate test drives the
 * simulated line without the link, through blocking waits.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <random>

#include "ConsoleReplyPath.h"
#include "ExchangePlan.h"
#include "SimEngineSerialLibrary.h"
#include "SoakCheck.h"
#include "console/CommandTable.h"
#include "link/cComm.h"
#include "platform/fake/VirtualScheduler.h"
#include "sim/FaultInjector.h"
#include "sim/SimBus.h"
#include "sim/TrafficLog.h"

namespace ktm {
namespace {

struct SoakLine {
    const char* name;
    int baud;
    // Position 0 is one stop bit and 1 is two. The module takes the position as its code, while
    // the link takes it plus one.
    int stopBitPosition;
    int parityPosition;
};

void PrintTo(const SoakLine& c, std::ostream* os)
{
    *os << c.name;
}

constexpr std::uint64_t kExchanges = 10000;

class LinkSoak : public ::testing::TestWithParam<SoakLine> {};

// cComm and the simulator's core on one virtual clock, the console taking every reply 300 ms
// after its OnComm and sending the next request at a varying phase of the poll.
TEST_P(LinkSoak, TenThousandExchangesDecodeToWhatTheModuleHolds)
{
    const SoakLine& c = GetParam();
    // The 32-bit tick count wraps about halfway through (some 5000 virtual seconds in all).
    VirtualScheduler scheduler(0xFFFFFFFFu - 2'500'000u);
    auto pollTimer = scheduler.createTimer();

    ModuleModel::StartValues start;
    start.temperatureTenths = 217;
    start.randomId = 0x1234;
    start.baudCode = codeForBaud(static_cast<std::uint32_t>(c.baud)).value();
    start.stopBitsCode = static_cast<std::uint16_t>(c.stopBitPosition);
    start.parityCode = static_cast<std::uint16_t>(c.parityPosition);  // same order
    SimBus bus({ModuleModel(start, scheduler)});
    FaultInjector noFault({}, std::nullopt, 1);
    TrafficLog log(nullptr, scheduler);
    auto library = std::make_unique<SimEngineSerialLibrary>(scheduler);
    // Kept because the library is moved into the link below; the object itself stays where it is,
    // so the reference remains good while the link lives.
    SimEngineSerialLibrary& line = *library;
    SimEngine engine(bus, noFault, log, scheduler, line.lineProbe(), 5);
    // The engine needs the line's probe and the line needs the engine, so the line is built first
    // and the engine attached afterwards. The link is declared later than the engine and so is
    // destroyed first, together with the line that uses it.
    line.attach(engine);

    cComm comm(std::move(library), scheduler);
    comm.InitObject(*pollTimer);
    ConsoleReplyPath console(comm, scheduler, *pollTimer);
    ASSERT_EQ(comm.Open(SimEngineSerialLibrary::kPort,
                        LineParameters{c.baud, c.parityPosition, c.stopBitPosition + 1}),
              cComm::OpenResult::Opened);

    // The module as it should be, fed the same requests.
    VirtualScheduler shadowClock;
    // Starts from the same values as the real module but on a clock that stands still, so requests
    // alone change it.
    ModuleModel shadow(start, shadowClock);
    ExchangePlan plan(20240611);
    // Fixed seeds for the plan and the phase make each run repeat the same requests at the same
    // virtual times.
    std::mt19937 phase(99);
    SoakCheck check;
    const ModuleModel& module = bus.module(0);

    std::map<std::string_view, int> perButton;
    const auto realStart = std::chrono::steady_clock::now();
    for (std::uint64_t i = 0; i < kExchanges; ++i) {
        const PlannedExchange ex = plan.next();
        ++perButton[ex.command->button];
        // Updates the shadow as well as giving the expected reply, so it runs once for each
        // request, in order.
        const Bytes expected = expectedReply(shadow, ex.request);
        const std::size_t taken = console.taken().size();
        const std::size_t announced = console.onCommAt().size();
        console.setPendingRequest(ex.pendingRequest);
        const bool sent = console.send(ex.request);
        // Stops as soon as the console has taken one more reply, or after 2000 virtual ms without
        // one. A missing reply is left to the check and does not end the soak.
        scheduler.advanceUntil([&] { return console.taken().size() > taken; }, 2000);
        // Registers are looked up in the module that answered, which is within reach here because
        // the engine runs in this process.
        check.check(i, ex, expected, console, taken, announced, sent,
                    [&](RegisterId reg) { return module.registerValue(reg); });
        // Waits 0 to 49 ms, so that the next request falls on a different point between two polls.
        scheduler.advance(static_cast<std::int64_t>(phase() % cComm::kPollIntervalMs));
    }
    const std::chrono::duration<double> real = std::chrono::steady_clock::now() - realStart;

    EXPECT_EQ(check.failures(), 0u);
    EXPECT_EQ(console.taken().size(), kExchanges);
    EXPECT_EQ(console.onCommAt().size(), kExchanges);
    // The longest normal reply is the 8-byte echo of a write; a one-register read gives 7. More
    // than 8 would mean that two replies had piled up.
    EXPECT_LE(console.maxDataLen(), 8) << "never more than one reply at a time";
    EXPECT_EQ(line.unread(), 0u);
    // Requests are 8 bytes long, whether read or write, so 10000 exchanges make 80000 bytes.
    EXPECT_EQ(line.bytesWritten(), kExchanges * 8);
    // Comparing the end state catches a write that was acknowledged correctly but stored
    // differently.
    for (const std::uint16_t reg : {0x0000, 0x0001, 0x0002, 0x0003, 0x0004, 0x0006, 0x0007, 0x0008,
                                    0x0009, 0x000E, 0x000F, 0x0010, 0x0011, 0x0021}) {
        EXPECT_EQ(module.registerValue(reg), shadow.registerValue(reg)) << reg;
    }

    // Every read of the console went out, and the module refused some writes.
    for (const CommandEntry& command : CommandTable::all()) {
        // Guards the plan itself: a read button that was hardly drawn would leave its decoding
        // almost untested.
        if (command.reads()) {
            EXPECT_GT(perButton[command.button], 500) << command.button;
        }
    }
    EXPECT_GT(std::count_if(console.taken().begin(), console.taken().end(),
                            [](const auto& t) { return t.decoded.exception; }),
              0);

    const double virtualSeconds = static_cast<double>(scheduler.now()) / 1000.0;
    std::cout << "soak " << c.name << ": " << kExchanges << " exchanges, " << virtualSeconds
              << " virtual s, " << real.count() << " real s, " << check.failures() << " failures\n";
    RecordProperty("exchanges", static_cast<int>(kExchanges));
    RecordProperty("virtual_ms", static_cast<int>(scheduler.now()));
    RecordProperty("failures", static_cast<int>(check.failures()));
}

// At 1200 baud a byte of 10 bits takes about 8.3 ms, so a 7-byte reply lasts some 58 ms and spans
// more than one 50 ms poll. At 115200 it fits well inside one.
const SoakLine kSoakLines[] = {
    {"At1200", 1200, 0, 0},
    {"At9600", 9600, 0, 0},
    {"At19200TwoStopBitsEven", 19200, 1, 2},
    {"At115200", 115200, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Lines, LinkSoak, ::testing::ValuesIn(kSoakLines),
                         [](const auto& info) { return std::string(info.param.name); });

// The simulated line for a caller that waits instead of polling: sio_wait runs virtual time
// until the module's reply is on the line.
TEST(SimEngineLine, WaitRunsVirtualTimeUntilTheReplyIsThere)
{
    VirtualScheduler scheduler;
    ModuleModel::StartValues start;
    start.temperatureTenths = 217;
    SimBus bus({ModuleModel(start, scheduler)});
    FaultInjector noFault({}, std::nullopt, 1);
    TrafficLog log(nullptr, scheduler);
    SimEngineSerialLibrary line(scheduler);
    SimEngine engine(bus, noFault, log, scheduler, line.lineProbe(), 5);
    line.attach(engine);
    const int port = SimEngineSerialLibrary::kPort;
    // A negative result marks an error, 0 a time-out and 1 bytes ready to read.
    EXPECT_LT(line.sio_wait(port, 1000), 0) << "not open";
    ASSERT_EQ(line.sio_open(port), 0);

    // The time-out is given in microseconds: 49'001 is just over 49 ms and therefore costs 50 ms
    // of virtual time.
    EXPECT_EQ(line.sio_wait(port, 49'001), 0);
    EXPECT_EQ(scheduler.now(), 50) << "whole ms, rounded up";
    const PlannedExchange read = consoleRequest("Command8").value();
    ASSERT_EQ(line.sio_write(port, read.request), 8);
    ASSERT_EQ(line.sio_wait(port, 1'000'000), 1);
    // Takes off the 50 ms spent by the empty wait above.
    const std::int64_t waited = scheduler.now() - 50;
    EXPECT_GT(waited, 0);
    EXPECT_LT(waited, 100) << "the reply, not the time-out";

    // 0x00D9 is 217, the temperature set above in tenths.
    Bytes reply{0x01, 0x03, 0x02, 0x00, 0xD9};
    AppendCRC(reply);
    Bytes got;
    std::array<std::uint8_t, 64> buf{};
    // A wait may return when just the first bytes are there, so reads are joined until the length
    // is reached. A time-out also ends the loop, so a short reply fails the comparison instead of
    // hanging.
    while (got.size() < reply.size() && line.sio_wait(port, 100'000) == 1) {
        const int n = line.sio_read(port, buf);
        got.insert(got.end(), buf.begin(), buf.begin() + n);
    }
    EXPECT_EQ(got, reply);
    // With a zero time-out this only looks at the line: nothing may follow the reply.
    EXPECT_EQ(line.sio_wait(port, 0), 0);
}

}  // namespace
}  // namespace ktm
