// The auto-search from the console: its monitor lines, what it selects, and the reply timer
// it shares with the console, on the scripted serial library and virtual time.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/Event.h"
#include "tests/console/ConsoleRig.h"

namespace ktm {
namespace {

using test::qs;

const std::string kStart = "本软件不支持43000波特率\r\n";

// A timer that hands each tick to its receivers in the reverse order of connection.
class ReversedTimer : public Timer {
public:
    explicit ReversedTimer(std::unique_ptr<VirtualTimer> inner) : inner_(std::move(inner))
    {
        inner_->connect([this] {
            auto order = receivers_;
            std::reverse(order.begin(), order.end());
            for (const auto& [id, receiver] : order) {
                if (std::any_of(receivers_.begin(), receivers_.end(),
                                [&](const auto& r) { return r.first == id; })) {
                    receiver();
                }
            }
        });
    }
    void setInterval(int ms) override { inner_->setInterval(ms); }
    int interval() const override { return inner_->interval(); }
    void setEnabled(bool on) override { inner_->setEnabled(on); }
    bool isEnabled() const override { return inner_->isEnabled(); }
    int connect(Receiver receiver) override
    {
        receivers_.emplace_back(++lastId_, std::move(receiver));
        return lastId_;
    }
    void disconnect(int id) override
    {
        std::erase_if(receivers_, [id](const auto& r) { return r.first == id; });
    }

private:
    std::unique_ptr<VirtualTimer> inner_;
    std::vector<std::pair<int, Receiver>> receivers_;
    int lastId_ = 0;
};

class Detection : public ::testing::Test, protected test::ConsoleRig {
protected:
    // A module on `port` that answers the probe at one baud code of the link.
    void moduleAt(int port, int baudCode)
    {
        fake->onWrite = [this, port, baudCode](int p, ByteView) {
            if (p == port && fake->state(p).baudCode == baudCode) {
                fake->queueRead(p, *GetByteArrForHexString("01 03 0A 00 EA 00 01 00 03 00 05"));
            }
        };
    }

    void search()
    {
        button("Command1").click();
        EXPECT_FALSE(button("Command1").isEnabled());
        ASSERT_TRUE(time.advanceUntil([this] { return button("Command1").isEnabled(); }, 60'000));
    }

    static std::string attempt(int port, int rate, bool ok)
    {
        const std::string p = std::to_string(port);
        const std::string r = std::to_string(rate);
        return "开始检测: COM-" + p + ", 波特率 = " + r + "\r\n完成检测: COM-" + p +
               ", 波特率 = " + r + ", " + (ok ? "通讯正常" : "通讯超时") + "\r\n";
    }

    static std::string noModuleOnlyCom1()
    {
        std::string out = kStart;
        for (int rate : {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600, 115200}) {
            out += attempt(1, rate, false);
        }
        for (int port = 2; port <= 16; ++port) out += attempt(port, 300, false);
        return out + "检测完成!\r\n";
    }
};

TEST_F(Detection, NoModuleOnlyCom1ReportsEveryAttemptInOrder)
{
    load();
    search();
    EXPECT_EQ(monitor(), noModuleOnlyCom1());
    EXPECT_EQ(window->pendingRequest(), -1);
}

TEST_F(Detection, ModuleAt9600IsSelectedInThePanel)
{
    load();
    box("CH1").setText("x");
    moduleAt(1, 12);
    search();
    std::string expected = kStart;
    for (int rate : {300, 600, 1200, 2400, 4800}) expected += attempt(1, rate, false);
    expected +=
        "开始检测: COM-1, 波特率 = 9600\r\n收到: \r\n    01 03 0A 00 EA 00 01 00 03 00 05\r\n"
        "完成检测: COM-1, 波特率 = 9600, 通讯正常\r\n检测完成!\r\n";
    EXPECT_EQ(monitor(), expected);
    EXPECT_EQ(list("Combt").currentText(), qs("9600"));
    EXPECT_EQ(list("ComboPort").currentText(), qs("COM1"));
    EXPECT_EQ(text("CH1"), " ");
    EXPECT_EQ(list("bt").currentIndex(), 0);
}

TEST_F(Detection, FoundPortIsSelectedByItsNameWhereverItStandsInTheList)
{
    ports = {2, 5};
    load();
    moduleAt(5, 12);
    search();
    EXPECT_EQ(list("ComboPort").currentText(), qs("COM5"));
}

TEST_F(Detection, ReplyPathWorksAgainOnceACommandIsGiven)
{
    load();
    moduleAt(1, 12);
    search();
    openPort("COM1", "9600");
    box("Slaveaddr").setText("1");
    answerWith("01 03 02 00 EA");
    button("Command8").click();
    time.advance(1'000);
    EXPECT_EQ(text("CH1"), "23.4");
}

TEST_F(Detection, ReplyTimerReceiversInEitherOrderGiveTheSameSearch)
{
    bool first = true;
    load([this, &first]() -> std::unique_ptr<Timer> {
        auto inner = time.createTimer();
        if (!first) return inner;
        first = false;  // Timer1 is the window's first timer
        return std::make_unique<ReversedTimer>(std::move(inner));
    });
    search();
    EXPECT_EQ(monitor(), noModuleOnlyCom1());
}

// The search paces itself with a timer of its own; the reply timer is left at the interval
// the search ended with, as when the two shared one timer.
TEST_F(Detection, SearchHasItsOwnTimerAndLeavesTheReplyWaitAsItEnded)
{
    load();
    VirtualTimer& replyTimer = *timers[0];
    const auto changesBefore = replyTimer.changes().size();
    search();
    for (std::size_t i = changesBefore; i < replyTimer.changes().size(); ++i) {
        EXPECT_FALSE(replyTimer.changes()[i].enabled) << "the reply timer ran during the search";
    }
    EXPECT_EQ(replyTimer.interval(), 10);  // ran out of ports

    moduleAt(1, 12);
    search();
    EXPECT_EQ(replyTimer.interval(), 300);  // a module answered
    EXPECT_FALSE(replyTimer.isEnabled());
}

TEST_F(Detection, CommandClickedDuringTheSearchDoesNotStallIt)
{
    load();
    box("Slaveaddr").setText("1");
    button("Command1").click();
    time.advance(700);  // inside the 300 baud wait on COM1, whose port the engine holds
    button("Command8").click();
    EXPECT_EQ(window->pendingRequest(), 2);
    ASSERT_TRUE(time.advanceUntil([this] { return button("Command1").isEnabled(); }, 60'000));
    EXPECT_NE(monitor().find("检测完成!"), std::string::npos);
}

TEST_F(Detection, WindowClosedWhileTheEngineLetsEventsRunEndsTheSearchSafely)
{
    load();
    button("Command1").click();
    // A click on the close box, let run by the engine in the middle of its first attempt.
    pump.duringNextPump = [this] { window->close(); };
    time.advance(5'000);
    EXPECT_FALSE(pump.duringNextPump) << "the engine let events run";
    EXPECT_EQ(monitor().find("完成检测"), std::string::npos);
    EXPECT_FALSE(timers[0]->isEnabled());
    window.reset();
}

}  // namespace
}  // namespace ktm
