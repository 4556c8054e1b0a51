/*
 * Soaks the link against a simulator process and compares its answers with a model run inside the
 * test. The model starts from the same values as the simulator and gets the same requests in the
 * same order, so its register state should follow the simulator's through every write. For each
 * exchange the expected reply is worked out first, then the request is sent, awaited and checked.
 * Exchanges run in real time, so their number is kept low unless the environment raises it.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "ExchangePlan.h"
#include "SimulatorLinkTest.h"
#include "SoakCheck.h"
#include "sim/LineSettings.h"

namespace ktm {
namespace {

using namespace std::chrono_literals;

// Exchanges per line speed; KTM_SOAK_EXCHANGES=10000 makes it a long soak.
std::uint64_t soakExchanges()
{
    constexpr std::uint64_t kDefault = 100;
    const char* text = std::getenv("KTM_SOAK_EXCHANGES");
    if (text == nullptr) return kDefault;
    const std::string_view v(text);
    std::uint64_t n = 0;
    // The whole text must be a positive number that fits. "10000" is taken, while "1e4" stops
    // after the 1 and falls back to 100, as do "0", an empty text and an overflow.
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    return ec == std::errc{} && end == v.data() + v.size() && n > 0 ? n : kDefault;
}

struct PtySoakLine {
    const char* name;
    int baud;
};

void PrintTo(const PtySoakLine& c, std::ostream* os)
{
    *os << c.name;
}

class LinkSoakOnSimulator : public SimulatorLinkTest,
                            public ::testing::WithParamInterface<PtySoakLine> {};

// The link against the simulator process, each reply taken at its OnComm (the link's own
// pace, some 200 ms an exchange) and checked against a model fed the same requests.
TEST_P(LinkSoakOnSimulator, EveryReplyMatchesTheModule)
{
    const PtySoakLine& c = GetParam();
    // The final 0 is the console's reply delay in ms: a reply is taken as soon as it is announced.
    ASSERT_TRUE(start(
        {"--temperature", "21.7", "--random-id", "0x1234", "--baud", std::to_string(c.baud)}, 0));
    ASSERT_EQ(comm->Open(kPort, LineParameters{c.baud}), cComm::OpenResult::Opened);

    // Must match the arguments given to the simulator above, 217 tenths being 21.7; otherwise the
    // first read of a differing register would fail.
    ModuleModel::StartValues values;
    values.temperatureTenths = 217;
    values.randomId = 0x1234;
    values.baudCode = codeForBaud(static_cast<std::uint32_t>(c.baud)).value();
    // This clock is never advanced, so the model changes through requests alone.
    VirtualScheduler shadowClock;
    ModuleModel shadow(values, shadowClock);
    ExchangePlan plan(7);
    SoakCheck check;

    const std::uint64_t exchanges = soakExchanges();
    const auto realStart = RealTimeDriver::Clock::now();
    for (std::uint64_t i = 0; i < exchanges; ++i) {
        const PlannedExchange ex = plan.next();
        // Also applies the request to the model, so it must run exactly once per exchange and in
        // sending order.
        const Bytes expected = expectedReply(shadow, ex.request);
        // Counts from before the send let the check tell what this exchange added.
        const std::size_t taken = console->taken().size();
        const std::size_t announced = console->onCommAt().size();
        console->setPendingRequest(ex.pendingRequest);
        // Sent from where the last reply was taken: inside a poll, always at the same phase.
        const bool sent = console->send(ex.request);
        // A time-out does not end the loop; the check still runs and the next exchange follows.
        runUntilTaken(taken + 1, 2s);
        check.check(i, ex, expected, *console, taken, announced, sent,
                    [&](RegisterId reg) { return shadow.registerValue(reg); });
    }
    const std::chrono::duration<double> real = RealTimeDriver::Clock::now() - realStart;

    EXPECT_EQ(check.failures(), 0u);
    // One RX and one TX per exchange rule out lost, repeated and unanswered requests on the
    // simulator's side as well.
    EXPECT_EQ(sim->countMarked("RX"), exchanges);
    EXPECT_EQ(sim->countMarked("TX"), exchanges);
    EXPECT_EQ(sim->countMarked("IGN"), 0u);
    std::cout << "pty soak " << c.name << ": " << exchanges << " exchanges, " << real.count()
              << " real s (" << real.count() * 1000 / static_cast<double>(exchanges)
              << " ms each), " << check.failures() << " failures\n";
    RecordProperty("exchanges", static_cast<int>(exchanges));
    RecordProperty("failures", static_cast<int>(check.failures()));
}

const PtySoakLine kPtySoakLines[] = {{"At9600", 9600}, {"At115200", 115200}};

INSTANTIATE_TEST_SUITE_P(Lines, LinkSoakOnSimulator, ::testing::ValuesIn(kPtySoakLines),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ktm
