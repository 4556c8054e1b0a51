#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

#include "ExchangePlan.h"
#include "ProcessCpu.h"
#include "SimulatorLinkTest.h"

namespace ktm {
namespace {

using namespace std::chrono_literals;
using Seen = ConsoleReplyPath::Seen;

// What the console makes of one reply tick.
enum class Tick {
    Decoded,  // CheckCRC accepted it; the temperature shows 21.7
    Dropped,  // fewer than two bytes or refused by CheckCRC; no field changes
};

struct FaultCase {
    const char* name;
    const char* fault;
    int onComm;               // OnComm events for the faulty reply
    std::vector<Tick> ticks;  // the console's reply ticks for it, in order
    bool simulatorExits = false;
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

// The request goes out right after a poll; the reply is due some 20 ms later at 9600 baud and
// is read by the next poll (P + 50). A burst is announced 150 ms after its last read, and the
// console takes the bytes 300 ms after the last announcement.
const FaultCase kFaults[] = {
    // No reply at all: nothing is announced; the field stays blank.
    {"Silent", "silent", 0, {}},
    // One bad reply, dropped whole; the next request is answered.
    {"CorruptByte", "corrupt-byte", 1, {Tick::Dropped}},
    {"Truncate", "truncate", 1, {Tick::Dropped}},
    // Two copies back to back are one burst of 14 bytes, which CheckCRC refuses.
    {"Double", "double", 1, {Tick::Dropped}},
    // A gap below the 100 ms quiet time stays inside the burst: one good reply.
    {"SplitShortGap", "split:40", 1, {Tick::Decoded}},
    // A gap above it makes two announcements, but the rest comes before the console's reply
    // timer runs out, the timer starts again, and the console takes the whole reply.
    {"SplitLongGap", "split:250", 2, {Tick::Decoded}},
    // A gap longer than the console waits: it takes each half alone, and drops both.
    {"SplitLongerThanTheConsoleWaits", "split:600", 2, {Tick::Dropped, Tick::Dropped}},
    // Noise 500 ms after the reply's end comes after the console has taken the reply
    // (P + 500); it is a second burst of its own and is dropped.
    {"NoiseAfterTheReply", "noise", 2, {Tick::Decoded, Tick::Dropped}},
    // Noise right behind the reply joins its burst: one bad reply.
    {"NoiseJoiningTheReply", "noise:50", 1, {Tick::Dropped}},
    // 30000 bytes: the link keeps the first 20480 and drops the rest of the burst.
    {"FloodLongerThanTheBuffer", "flood:30000", 1, {Tick::Dropped}},
    // The console has no reply time-out of its own: a late reply is still taken.
    {"Delay", "delay:700", 1, {Tick::Decoded}},
    // Half a reply, then the device is gone until a new simulator stands behind the port.
    {"ExitMidReply", "exit-mid-reply", 1, {Tick::Dropped}, true},
};

// A directory of its own for the simulator's --link, removed at the end.
class LinkDir {
public:
    LinkDir()
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "ktm27qx-linktest-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~LinkDir()
    {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    LinkDir(const LinkDir&) = delete;
    LinkDir& operator=(const LinkDir&) = delete;
    std::string device() const { return (path_ / "ttyKTM").string(); }

private:
    std::filesystem::path path_;
};

class LinkUnderFault : public SimulatorLinkTest, public ::testing::WithParamInterface<FaultCase> {
protected:
    // One temperature read, taken the console's way and decoded right.
    void expectGoodExchange(const PlannedExchange& read)
    {
        const std::size_t taken = console->taken().size();
        const std::size_t announced = console->onCommAt().size();
        ASSERT_TRUE(sendAfterPoll(read.request));
        ASSERT_TRUE(runUntilTaken(taken + 1, 3s));
        EXPECT_EQ(console->onCommAt().size(), announced + 1);
        const auto& t = console->taken().back();
        EXPECT_EQ(GetHEXString(t.frame), GetHEXString(temperatureReply()));
        ASSERT_EQ(t.seen, Seen::Decoded);
        EXPECT_EQ(ReplyRenderer::render(t.decoded), temperatureShown());
    }
};

TEST_P(LinkUnderFault, ConsoleDecodesOnlyGoodFramesAndTheNextRequestIsAnswered)
{
    const FaultCase& c = GetParam();
    LinkDir dir;
    ASSERT_TRUE(start({"--temperature", "21.7", "--seed", "7", "--link", dir.device(), "--fault",
                       c.fault, "--fault-count", "1"},
                      ConsoleReplyPath::kConsoleReplyDelayMs, dir.device()));
    ASSERT_EQ(comm->Open(kPort, LineParameters{9600}), cComm::OpenResult::Opened);
    const PlannedExchange read = consoleRequest("Command8").value();
    console->setPendingRequest(read.pendingRequest);

    const auto simCpuBefore = processCpuTime(sim->pid());
    const auto realBefore = RealTimeDriver::Clock::now();
    ASSERT_TRUE(sendAfterPoll(read.request));
    const std::int64_t sentAt = scheduler.now();
    ASSERT_TRUE(runUntilTaken(c.ticks.size(), 5s));
    // Nothing more comes of it: the link and the console stay quiet.
    driver.runFor(1000ms);
    const auto simCpuAfter = processCpuTime(sim->pid());
    const auto real = RealTimeDriver::Clock::now() - realBefore;

    // What happened, in virtual ms from the request.
    std::ostringstream trace;
    trace << "fault " << c.fault << ": OnComm at";
    for (const auto at : console->onCommAt()) trace << " " << at - sentAt;
    trace << "; ticks";
    for (const auto& t : console->taken()) {
        trace << " " << t.at - sentAt << (t.seen == Seen::Decoded ? " decoded " : " dropped ")
              << t.frame.size() << " bytes;";
    }
    trace << " link CPU "
          << std::chrono::duration_cast<std::chrono::milliseconds>(driver.cpuWhileRunning()).count()
          << " ms in " << driver.realWhileRunning().count() << " ms";
    if (simCpuBefore && simCpuAfter) {
        trace << ", simulator CPU " << (*simCpuAfter - *simCpuBefore).count() << " ms";
    }
    std::cout << trace.str() << "\n";

    EXPECT_EQ(console->onCommAt().size(), static_cast<std::size_t>(c.onComm));
    std::vector<Tick> ticks;
    Bytes joined;
    for (const auto& t : console->taken()) {
        EXPECT_FALSE(t.frame.empty()) << "every reply tick follows received bytes";
        joined.insert(joined.end(), t.frame.begin(), t.frame.end());
        const bool crcGood = CheckCRC(t.frame, static_cast<std::int16_t>(t.frame.size()));
        if (t.seen == Seen::Decoded) {
            EXPECT_TRUE(crcGood);
            EXPECT_EQ(GetHEXString(t.frame), GetHEXString(temperatureReply())) << "mis-decoded";
            EXPECT_EQ(ReplyRenderer::render(t.decoded), temperatureShown());
        } else {
            EXPECT_TRUE(t.frame.size() < 2 || !crcGood) << "a good frame was dropped";
        }
        ticks.push_back(t.seen == Seen::Decoded ? Tick::Decoded : Tick::Dropped);
    }
    EXPECT_EQ(ticks, c.ticks);

    // Every byte the simulator sent reached the console in order, none invented, except
    // what did not fit into the link's receive buffer.
    Bytes sent = loggedBytes(*sim, "TX");
    if (sent.size() > cComm::kReceiveBufferSize) sent.resize(cComm::kReceiveBufferSize);
    EXPECT_EQ(joined, sent);
    EXPECT_LE(console->maxDataLen(), cComm::kReceiveBufferSize);
    if (std::string(c.fault).starts_with("flood")) {
        EXPECT_EQ(console->maxDataLen(), cComm::kReceiveBufferSize);
    }
    if (std::string(c.fault) == "silent") {
        EXPECT_EQ(sim->countMarked("DROP"), 1u);
    }

    // Near idle while it all happened: this process (the link's polls and the console) and
    // the simulator.
    EXPECT_LT(driver.cpuWhileRunning(), driver.realWhileRunning() / 20 + 30ms);
    if (simCpuBefore && simCpuAfter) {
        EXPECT_LT(*simCpuAfter - *simCpuBefore,
                  std::chrono::duration_cast<std::chrono::milliseconds>(real) / 10 + 50ms);
    }

    if (c.simulatorExits) {
        EXPECT_EQ(sim->waitForExit(), 0);
        EXPECT_FALSE(comm->SendData(read.request));
        EXPECT_EQ(comm->LastError(), SerialError::Io);
        // The technician plugs the adapter back in: a new module behind the same path.
        ASSERT_TRUE(restartSimulator({"--temperature", "21.7", "--link", dir.device()}));
        comm->CloseComm();
        ASSERT_EQ(comm->Open(kPort, LineParameters{9600}), cComm::OpenResult::Opened);
    }
    expectGoodExchange(read);
}

INSTANTIATE_TEST_SUITE_P(Faults, LinkUnderFault, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ktm
