/*
 * Runs the port and rate search against a fake serial library in virtual time and compares the
 * events it raises with exact lists. The fixture wires link, timers and engine to one scheduler;
 * its handlers log every event with the time and pump count at that moment. A test sets the ports
 * that exist, may place a module on one of them, calls run() and then reads the log. Ports and
 * module have to be set before run(), which returns only after the search has ended or its time is
 * up.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "detect/cAutoComm.h"
#include "link/cComm.h"
#include "link/fake/FakeSerialLibrary.h"
#include "platform/fake/VirtualScheduler.h"
#include "platform/fake/VirtualTimer.h"

namespace ktm {
namespace {

// The console's side of a search: its link on the fake library, its two timers, and a log of
// the engine's events with the virtual time at which they came.
class Search : public ::testing::Test {
protected:
    Search()
    {
        // The link takes ownership of the library, so the raw pointer is taken before the move and
        // stays valid only as long as `link` lives.
        auto lib = std::make_unique<FakeSerialLibrary>();
        fake = lib.get();
        link = std::make_unique<cComm>(std::move(lib), clock);
        link->InitObject(*pollTimer);
        engine.StartDetect.connect([this](int port, int rate) {
            log("start COM" + std::to_string(port) + " " + std::to_string(rate));
        });
        engine.EndDetect.connect([this](int port, int rate, bool ok) {
            log("end COM" + std::to_string(port) + " " + std::to_string(rate) +
                (ok ? " ok" : " timeout"));
        });
        engine.RecvData.connect([this](const Bytes& data, bool& isContinue) {
            log("recv " + GetHEXString(data) + " at COM" + std::to_string(engine.ComPort()) + " " +
                std::to_string(engine.Baudrate()));
            // The engine reads this flag back after the handler returns: false ends the search at
            // the answer, true sends it on to the next rate.
            isContinue = continueAfterAnswer;
        });
        engine.AllOK.connect([this] {
            log("all ok");
            done = true;
        });
    }

    void log(const std::string& line)
    {
        // The three vectors grow together, so one index gives an event, its time and its pump
        // count.
        events.push_back(line);
        times.push_back(clock.now());
        pumps.push_back(clock.pumpCount());
    }

    // A module on `port` that answers the probe only at `code` (the link's baud code).
    void moduleAt(int port, int baudCode)
    {
        fake->onWrite = [this, port, baudCode](int p, ByteView) {
            if (p == port && fake->state(p).baudCode == baudCode) {
                // The answer is queued in two pieces, five bytes and two, while the tests expect a
                // single recv event with all seven: the engine has to wait for the rest before it
                // reports. The bytes are not a full frame (0A announces ten data bytes, four
                // follow), so they are expected just as they came.
                fake->queueRead(p, {0x01, 0x03, 0x0A, 0x00, 0xEA});
                fake->queueRead(p, {0x00, 0x01});
            }
        };
    }

    void run()
    {
        Bytes probe = *GetByteArrForHexString("00 03 00 00 00 05");
        AppendCRC(probe);
        engine.InitComm(*link, *replyTimer, probe);
        engine.StartAutoDetect();
        // The limit is 60 s of virtual time. A failed ASSERT leaves only run(), not the test that
        // called it, which is why tests that index into the log check its size first.
        ASSERT_TRUE(clock.advanceUntil([this] { return done; }, 60'000));
        clock.advance(2'000);  // nothing may follow the end
    }

    std::size_t indexOf(const std::string& line) const
    {
        // Gives the first match. A missing line fails the test but still returns 0, so the caller
        // goes on with the figures of the first event.
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (events[i] == line) return i;
        }
        ADD_FAILURE() << "no event " << line;
        return 0;
    }
    std::int64_t timeOf(const std::string& line) const { return times[indexOf(line)]; }
    std::int64_t pumpsAt(const std::string& line) const { return pumps[indexOf(line)]; }

    // The scheduler comes first because timers, link and engine are built on it; members are
    // destroyed in reverse order, so it goes last.
    VirtualScheduler clock;
    std::unique_ptr<VirtualTimer> pollTimer = clock.createTimer();
    std::unique_ptr<VirtualTimer> replyTimer = clock.createTimer();
    FakeSerialLibrary* fake = nullptr;
    std::unique_ptr<cComm> link;
    cAutoComm engine{clock};
    std::vector<std::string> events;
    std::vector<std::int64_t> times;
    std::vector<std::int64_t> pumps;
    bool continueAfterAnswer = false;
    bool done = false;
};

std::vector<std::string> timeoutsOnCom1(const std::vector<int>& rates)
{
    std::vector<std::string> out;
    for (int r : rates) {
        out.push_back("start COM1 " + std::to_string(r));
        out.push_back("end COM1 " + std::to_string(r) + " timeout");
    }
    return out;
}

TEST_F(Search, NoModuleTriesEveryRateOnCom1AndOneOnEachMissingPort)
{
    fake->setPorts({1});
    run();
    auto expected =
        timeoutsOnCom1({300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600, 115200});
    // A port that does not exist is given up after its first rate, 300, instead of being tried at
    // all eleven.
    for (int port = 2; port <= 16; ++port) {
        expected.push_back("start COM" + std::to_string(port) + " 300");
        expected.push_back("end COM" + std::to_string(port) + " 300 timeout");
    }
    expected.push_back("all ok");
    EXPECT_EQ(events, expected);

    // The first attempt comes 300 ms after the start; each wait is scaled to the rate.
    EXPECT_EQ(timeOf("start COM1 300"), 300);
    // The waits fit 360000 / rate with a floor of 100 ms: 2400 gives 150, while 4800 would give 75
    // and is raised to 100.
    const std::vector<std::pair<int, int>> waits{
        {300, 1200}, {600, 600}, {1200, 300}, {2400, 150}, {4800, 100}, {9600, 100}, {115200, 100}};
    for (const auto& [rate, wait] : waits) {
        const std::string r = std::to_string(rate);
        EXPECT_EQ(timeOf("end COM1 " + r + " timeout") - timeOf("start COM1 " + r), wait) << rate;
    }
    // 56000 has no code in the link: it fails at once and 57600 follows 10 ms later.
    EXPECT_EQ(timeOf("end COM1 56000 timeout"), timeOf("start COM1 56000"));
    EXPECT_EQ(timeOf("start COM1 57600") - timeOf("end COM1 56000 timeout"), 10);
    // Opening COM2 fails without any wait, so only the 10 ms step between attempts separates the
    // two starts.
    EXPECT_EQ(timeOf("start COM3 300") - timeOf("start COM2 300"), 10);

    EXPECT_FALSE(link->PortOpen());
    EXPECT_FALSE(replyTimer->isEnabled());
    // The timer is left at the 10 ms step, unlike a search that ends on an answer, which leaves it
    // at 300.
    EXPECT_EQ(replyTimer->interval(), 10);
    // One probe per rate that opened: eleven rates less 56000.
    EXPECT_EQ(fake->callsOf(FakeSerialLibrary::Fn::Write).size(), 10u);
}

TEST_F(Search, ModuleAt9600IsFoundOnCom1)
{
    // COM2 exists too, yet no event for it is expected: the answer on COM1 ends the search before
    // the second port.
    fake->setPorts({1, 2});
    moduleAt(1, 12);
    run();
    auto expected = timeoutsOnCom1({300, 600, 1200, 2400, 4800});
    expected.insert(expected.end(), {"start COM1 9600", "recv 01 03 0A 00 EA 00 01 at COM1 9600",
                                     "end COM1 9600 ok", "all ok"});
    EXPECT_EQ(events, expected);
    // The 100 ms wait ran out while the answer was still coming in; it got 200 ms more, and
    // once the link announced the answer it settled for 300 ms.
    std::vector<int> armed;
    // The timer's record also holds the changes that switched it off; only those that left it
    // running tell which waits were used.
    for (const auto& c : replyTimer->changes()) {
        if (c.enabled) armed.push_back(c.interval);
    }
    ASSERT_GE(armed.size(), 3u);
    EXPECT_EQ(std::vector<int>(armed.end() - 3, armed.end()), (std::vector<int>{100, 200, 300}));
    EXPECT_EQ(replyTimer->interval(), 300);
    EXPECT_FALSE(replyTimer->isEnabled());
    EXPECT_FALSE(link->PortOpen());
    // The probe went out as the broadcast read of five registers.
    const auto writes = fake->callsOf(FakeSerialLibrary::Fn::Write);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(GetHEXString(writes.back().data), "00 03 00 00 00 05 84 18");
}

TEST_F(Search, ModuleAt115200IsFoundPastTheRateTheLinkCannotUse)
{
    fake->setPorts({1});
    moduleAt(1, 16);
    run();
    // The size is unsigned, so without this check a short log would make the subtractions below
    // wrap round. The last four events are start, recv, end and all ok.
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[events.size() - 4], "start COM1 115200");
    EXPECT_EQ(events[events.size() - 2], "end COM1 115200 ok");
}

TEST_F(Search, FirstAnswerEndsTheSearchAtOnce)
{
    fake->setPorts({1});
    moduleAt(1, 5);
    run();
    EXPECT_EQ(events,
              (std::vector<std::string>{"start COM1 300", "recv 01 03 0A 00 EA 00 01 at COM1 300",
                                        "end COM1 300 ok", "all ok"}));
}

TEST_F(Search, ReceiverAskingToGoOnContinuesWithTheNextRate)
{
    fake->setPorts({1});
    moduleAt(1, 5);
    continueAfterAnswer = true;
    run();
    ASSERT_GE(events.size(), 5u);
    EXPECT_EQ(events[2], "end COM1 300 ok");
    // The module answers only at 300, so the search runs on through the other rates and ports
    // until it ends by itself.
    EXPECT_EQ(events[3], "start COM1 600");
    EXPECT_EQ(events.back(), "all ok");
}

TEST_F(Search, PendingEventsRunAfterClosingAndAfterSending)
{
    fake->setPorts({1});
    run();
    auto pumpsDuring = [this](const std::string& start, const std::string& end) {
        return pumpsAt(end) - pumpsAt(start);
    };
    // An attempt that sends pumps twice, once after closing the link and once after the probe.
    // Where the port cannot be opened, as at 56000 or on COM2, nothing is sent and only the first
    // pump remains.
    EXPECT_EQ(pumpsDuring("start COM1 300", "end COM1 300 timeout"), 2);
    EXPECT_EQ(pumpsDuring("start COM1 56000", "end COM1 56000 timeout"), 1);
    EXPECT_EQ(pumpsDuring("start COM2 300", "end COM2 300 timeout"), 1);
}

TEST_F(Search, AnnouncementBetweenAttemptsIsNotCreditedToTheNextRate)
{
    fake->setPorts({1});
    bool raised = false;
    engine.EndDetect.connect([&](int, int rate, bool) {
        // Each missing port ends an attempt at 300 as well, so the flag limits the raise to the
        // first one, on COM1.
        if (rate == 300 && !raised) {
            raised = true;
            link->OnComm.raise();  // a late burst of the attempt that just ended
        }
    });
    run();
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[2], "start COM1 600");
    // If the engine kept the early announcement, the attempt at 600 would take it for an answer
    // and log a recv before its end.
    EXPECT_EQ(events[3], "end COM1 600 timeout");
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const std::string& e) { return e.rfind("recv", 0) == 0; }),
              0);
}

TEST(SearchProbe, IsABroadcastReadOfFiveRegistersFromTheTemperature)
{
    // run() builds its probe by hand, so this check ties the engine's own frame to the same bytes:
    // station 0, function 03, start 0000, count 0005, then the CRC with its low byte first.
    EXPECT_EQ(GetHEXString(cAutoComm::ProbeFrame()), "00 03 00 00 00 05 84 18");
}

TEST_F(Search, InitCommClosesAnOpenLinkAndStopsTheTimer)
{
    // Link and timer are put in use first, so that the checks show InitComm resetting them and not
    // just their initial state.
    ASSERT_EQ(link->OpenComm(1, 9600, 0, 0), 0);
    replyTimer->setInterval(50);
    replyTimer->setEnabled(true);
    engine.InitComm(*link, *replyTimer, Bytes{0x00});
    EXPECT_FALSE(link->PortOpen());
    EXPECT_FALSE(replyTimer->isEnabled());
    // InitComm sets this interval, and it is why the first attempt of a search starts 300 ms after
    // StartAutoDetect.
    EXPECT_EQ(replyTimer->interval(), 300);
    EXPECT_EQ(engine.DetectState(), 0);
    EXPECT_EQ(engine.ComPort(), 0);
    EXPECT_EQ(engine.Baudrate(), 0);
}

TEST_F(Search, BaudListIsTheElevenRatesInOrder)
{
    // The order matters because the search walks the list from front to back. 56000 belongs to it
    // although the link has no code for that rate.
    EXPECT_EQ(engine.BaudList(), (std::vector<std::int32_t>{300, 600, 1200, 2400, 4800, 9600, 19200,
                                                            38400, 56000, 57600, 115200}));
}

}  // namespace
}  // namespace ktm
