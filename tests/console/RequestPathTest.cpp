// Buttons to the wire and replies back to the fields and the monitor, on the scripted serial
// library and virtual time.
#include <gtest/gtest.h>

#include "console/CircleShape.h"
#include "console/ContinuousReading.h"
#include "console/frmTrend.h"
#include "tests/console/ConsoleRig.h"

namespace ktm {
namespace {

using test::qs;

const std::string kStart = "本软件不支持43000波特率\r\n";
const std::string kSentRead = "发送: \r\n01 03 00 00 00 01 84 0A\r\n";

class RequestPath : public ::testing::Test, protected test::ConsoleRig {
protected:
    void SetUp() override
    {
        load();
        openPort();
        box("Slaveaddr").setText("1");
    }
};

TEST_F(RequestPath, TemperatureReadLogsRequestAndReplyAndShowsTheValue)
{
    answerWith("01 03 02 00 EA");
    box("CH1").setText("old");
    button("Command8").click();
    EXPECT_EQ(window->pendingRequest(), 2);
    EXPECT_EQ(text("CH1"), " ");
    EXPECT_EQ(monitor(), kStart + kSentRead);

    const auto clicked = time.now();
    ASSERT_TRUE(time.advanceUntil([&] { return text("CH1") != " "; }, 2'000));
    EXPECT_EQ(text("CH1"), "23.4");
    // The answer is read at the first poll (at most 50 ms on), announced 150 ms after it and
    // handled 300 ms after that.
    EXPECT_GE(time.now() - clicked, 450);
    EXPECT_LE(time.now() - clicked, 500);
    EXPECT_EQ(monitor(), kStart + kSentRead + "接收: \r\n01 03 02 00 EA 39 CB\r\n");
}

TEST_F(RequestPath, EveryFurtherBurstRestartsTheWaitAndTheBurstsAreOneFrame)
{
    // The reply comes in two bursts 250 ms apart: the link announces each, the console waits
    // from the last one and takes both as one frame.
    Bytes reply = *GetByteArrForHexString("01 03 02 00 EA 39 CB");
    fake->onWrite = [this, reply](int port, ByteView) {
        fake->queueRead(port, Bytes(reply.begin(), reply.begin() + 3));
        fake->onWrite = nullptr;
    };
    button("Command8").click();
    time.advance(250);
    fake->queueRead(1, Bytes(reply.begin() + 3, reply.end()));
    time.advance(400);
    EXPECT_EQ(text("CH1"), " ") << "the wait started again at the second burst";
    time.advance(200);
    EXPECT_EQ(text("CH1"), "23.4");
}

const std::string kNotAnswer = "应答与本次请求不符\r\n";

std::string withCrc(const std::string& hex)
{
    Bytes b = *GetByteArrForHexString(hex);
    AppendCRC(b);
    return GetHEXString(b);
}

// A reply is decoded only if it answers the request that was sent; CRC-good frames that do
// not are shown as received with one line that says so, and change no field.
struct AnswerRow {
    const char* name;
    const char* address;
    const char* button;
    const char* field;
    std::vector<const char*> replies;  // CRC appended to each, sent as one burst
    const char* shown;                 // what the field shows afterwards
    bool answers;
};

void PrintTo(const AnswerRow& r, std::ostream* os)
{
    *os << r.name;
}

class Answers : public RequestPath, public ::testing::WithParamInterface<AnswerRow> {};

TEST_P(Answers, OnlyTheRequestsAnswerIsDecoded)
{
    const AnswerRow& r = GetParam();
    box("Slaveaddr").setText(qs(r.address));
    Bytes burst;
    for (const char* hex : r.replies) {
        const Bytes f = *GetByteArrForHexString(withCrc(hex));
        burst.insert(burst.end(), f.begin(), f.end());
    }
    answerRaw(burst);
    box(r.field).setText("old");
    button(r.button).click();
    ASSERT_EQ(writes().size(), 1U);
    const std::string sent = "发送: \r\n" + GetHEXString(writes()[0].data) + "\r\n";
    time.advance(1'000);
    EXPECT_EQ(text(r.field), r.shown);
    const std::string line = "接收: \r\n" + GetHEXString(burst) + "\r\n";
    EXPECT_EQ(monitor(), kStart + sent + line + (r.answers ? "" : kNotAnswer));
    EXPECT_TRUE(boxes.shown.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Frames, Answers,
    ::testing::Values(
        AnswerRow{"MatchingReply", "1", "Command8", "CH1", {"01 03 02 00 EA"}, "23.4", true},
        AnswerRow{
            "BroadcastTakesAnyStation", "0", "Command8", "CH1", {"07 03 02 00 EA"}, "23.4", true},
        // Its CRC would be read as the value: 843.2.
        AnswerRow{"ByteCountZero", "1", "Command8", "CH1", {"01 03 00"}, " ", false},
        // Register 4 and value 0 read as 04 00: 102.4.
        AnswerRow{"WriteEchoToARead", "1", "Command8", "CH1", {"01 06 00 04 00 00"}, " ", false},
        // Station 2's 01 00: 25.6.
        AnswerRow{"AnotherStation", "1", "Command8", "CH1", {"02 03 02 01 00"}, " ", false},
        AnswerRow{"ExceptionFromAnotherStation", "1", "Command8", "CH1", {"02 83 02"}, " ", false},
        AnswerRow{"TwoAnswersJoined",
                  "1",
                  "Command8",
                  "CH1",
                  {"01 03 02 00 EA", "01 03 02 00 EA"},
                  " ",
                  false},
        AnswerRow{
            "IdFromAnotherStation", "5", "Command29", "random_ID", {"01 03 02 00 EA"}, " ", false},
        AnswerRow{"MatchingId", "5", "Command29", "random_ID", {"05 03 02 12 34"}, "4660", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RequestPath, WriteEchoOfAnotherValueIsSaidNotToAnswer)
{
    answerWith("01 06 00 06 00 00");
    button("Command13").click();  // LED on: writes 1
    time.advance(1'000);
    EXPECT_EQ(monitor(), kStart + "发送: \r\n" + withCrc("01 06 00 06 00 01") + "\r\n接收: \r\n" +
                             withCrc("01 06 00 06 00 00") + "\r\n" + kNotAnswer);
}

TEST_F(RequestPath, ResetEchoWithAnotherValueConfirmsNothing)
{
    answerWith("01 06 01 09 12 34");
    button("Command61").click();  // the default guard A55A
    time.advance(1'000);
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_NE(monitor().find(kNotAnswer), std::string::npos);
}

// Reads' replies carry no register number: a new request supersedes the one in flight, and
// what was collected before it went out is never taken for its answer.
TEST_F(RequestPath, NewRequestSupersedesTheOneInFlight)
{
    for (const char* address : {"5", "1"}) {
        SCOPED_TRACE(address);
        button("Command23").click();
        box("Slaveaddr").setText("1");
        answerWith("01 03 02 00 EA");
        button("Command8").click();
        time.advance(100);  // the temperature's answer is in, not yet handled
        box("Slaveaddr").setText(qs(address));
        button("Command29").click();
        time.advance(1'000);
        EXPECT_EQ(text("random_ID"), " ");
        EXPECT_EQ(text("CH1"), " ");
        const std::string idRead =
            withCrc(std::string(address[0] == '5' ? "05" : "01") + " 03 00 21 00 01");
        EXPECT_EQ(monitor(), " " + kSentRead + "发送: \r\n" + idRead + "\r\n接收: \r\n" +
                                 withCrc("01 03 02 00 EA") + "\r\n" + kNotAnswer);
    }
    // The ID's own answer, when it comes, is decoded; so is a later duplicate of it.
    for (int i = 0; i < 2; ++i) {
        fake->queueRead(1, *GetByteArrForHexString(withCrc("01 03 02 12 34")));
        time.advance(1'000);
        EXPECT_EQ(text("random_ID"), "4660");
        box("random_ID").setText(" ");
    }
}

TEST_F(RequestPath, TwoQuickReadsWhoseRepliesArriveJoinedDecodeNeither)
{
    answerWith("01 03 02 00 EA");
    button("Command8").click();
    answerWith("01 03 02 12 34");
    button("Command29").click();  // before the first reply has come in
    time.advance(1'000);
    EXPECT_EQ(text("CH1"), " ");
    EXPECT_EQ(text("random_ID"), " ");
    EXPECT_EQ(monitor(), kStart + kSentRead + "发送: \r\n" + withCrc("01 03 00 21 00 01") +
                             "\r\n接收: \r\n" + withCrc("01 03 02 00 EA") + " " +
                             withCrc("01 03 02 12 34") + "\r\n" + kNotAnswer);
}

TEST_F(RequestPath, ReplyWithBadCrcChangesNoFieldAndAddsNothing)
{
    answerRaw(*GetByteArrForHexString("01 03 02 01 EA 39 CB"));
    button("Command8").click();
    time.advance(2'000);
    EXPECT_EQ(text("CH1"), " ");
    EXPECT_EQ(monitor(), kStart + kSentRead);
    // The next good answer is handled as usual.
    answerWith("01 03 02 00 E6");
    button("Command8").click();
    time.advance(1'000);
    EXPECT_EQ(text("CH1"), "23");
}

TEST_F(RequestPath, ExceptionReplyKeepsThePreparedFieldAndIsNamedInTheMonitor)
{
    answerWith("01 83 02");
    button("Command8").click();
    time.advance(1'000);
    EXPECT_EQ(text("CH1"), " ");
    EXPECT_EQ(monitor(), kStart + kSentRead + "接收: \r\n01 83 02 C0 F1\r\n" +
                             "模块异常应答: 02 非法数据地址\r\n");
}

TEST_F(RequestPath, ClrLeavesOneSpaceAndTheNextEntryFollowsIt)
{
    button("Command23").click();
    EXPECT_EQ(monitor(), " ");
    button("Command8").click();
    EXPECT_EQ(monitor(), " " + kSentRead);
}

TEST_F(RequestPath, Baud43000TurnsInto9600WhetherPickedOrRead)
{
    list("bt").setCurrentIndex(8);
    EXPECT_EQ(list("bt").currentText(), qs("9600"));
    answerWith("01 03 02 00 08");
    button("Command7").click();
    EXPECT_EQ(list("bt").currentIndex(), -1);
    time.advance(1'000);
    EXPECT_EQ(list("bt").currentText(), qs("9600"));
}

TEST_F(RequestPath, LampsTakeTheirColourAndListsTheirPosition)
{
    answerWith("01 03 02 00 01");
    button("Command15").click();
    time.advance(1'000);
    EXPECT_EQ(control<CircleShape>("LEDEN").fillColor(), QColor(255, 0, 0));
    answerWith("01 03 02 00 02");
    button("Command11").click();
    EXPECT_EQ(list("LEDMS").currentText(), qs("请选择")) << "prepared: no selection";
    time.advance(1'000);
    EXPECT_EQ(list("LEDMS").currentText(), qs("模式2"));
}

TEST_F(RequestPath, ResetIsConfirmedWithTheGuardFromTheSettings)
{
    settings.setValue("Config", "ResetGuard", "1234");
    answerWith("01 06 01 09 12 34");
    button("Command61").click();
    ASSERT_EQ(writes().size(), 1U);
    EXPECT_EQ(GetHEXString(writes()[0].data).substr(0, 17), "01 06 01 09 12 34");
    EXPECT_EQ(window->pendingRequest(), 7);
    time.advance(1'000);
    ASSERT_EQ(boxes.shown.size(), 1U);
    EXPECT_EQ(boxes.shown[0].text, "复位成功");
}

TEST_F(RequestPath, WriteTheBackendCouldNotDeliverIsReportedAndNotLoggedAsSent)
{
    fake->writeResult = 0;
    button("Command8").click();
    ASSERT_EQ(boxes.shown.size(), 1U);
    EXPECT_NE(boxes.shown[0].text.find("发送失败"), std::string::npos);
    EXPECT_EQ(monitor(), kStart);
}

// A request that nothing answers is said to time out once its reply time has run out: the
// line time of both frames, the module's 200 ms and one 50 ms poll.
struct SilenceRow {
    const char* rate;
    int replyTimeMs;
};

void PrintTo(const SilenceRow& r, std::ostream* os)
{
    *os << r.rate;
}

class Silence : public ::testing::Test,
                protected test::ConsoleRig,
                public ::testing::WithParamInterface<SilenceRow> {};

TEST_P(Silence, NoAnswerIsSaidOnceAtTheReplyTime)
{
    load();
    openPort("COM1", GetParam().rate);
    box("Slaveaddr").setText("7");
    const auto clicked = time.now();
    button("Command8").click();
    const std::string timedOut = "通讯超时: 站地址 = 7\r\n";
    time.advance(GetParam().replyTimeMs - 1);
    EXPECT_EQ(monitor().find(timedOut), std::string::npos) << "not before its time";
    ASSERT_TRUE(
        time.advanceUntil([&] { return monitor().find(timedOut) != std::string::npos; }, 10));
    EXPECT_EQ(time.now() - clicked, GetParam().replyTimeMs);
    time.advance(5'000);
    EXPECT_EQ(monitor(), kStart + "发送: \r\n" + withCrc("07 03 00 00 00 01") + "\r\n" + timedOut);
}

INSTANTIATE_TEST_SUITE_P(Rates, Silence,
                         ::testing::Values(SilenceRow{"9600", 266}, SilenceRow{"300", 750},
                                           SilenceRow{"115200", 252}),
                         [](const auto& info) { return std::string(info.param.rate); });

TEST_F(RequestPath, ReplyUnderwayAtTheReplyTimeIsNoTimeout)
{
    // The first half is in before the reply time, the rest long after: the console waits for
    // it as it always did and says nothing of a time-out.
    answerRaw(*GetByteArrForHexString("01 03 02"));
    button("Command8").click();
    time.advance(250);
    fake->queueRead(1, *GetByteArrForHexString("00 EA 39 CB"));
    ASSERT_TRUE(time.advanceUntil([&] { return text("CH1") != " "; }, 2'000));
    EXPECT_EQ(text("CH1"), "23.4");
    EXPECT_EQ(monitor().find("通讯超时"), std::string::npos);
}

TEST_F(RequestPath, EachRequestHasItsOwnReplyTime)
{
    // A second request before the first one's time: one line, for the second, at its time.
    button("Command8").click();
    time.advance(200);
    box("Slaveaddr").setText("2");
    button("Command8").click();
    time.advance(265);
    EXPECT_EQ(monitor().find("通讯超时"), std::string::npos);
    time.advance(1'000);
    EXPECT_EQ(monitor(), kStart + kSentRead + "发送: \r\n" + withCrc("02 03 00 00 00 01") +
                             "\r\n通讯超时: 站地址 = 2\r\n");
}

TEST_F(RequestPath, ContinuousReadingOfASilentModuleGoesOnAfterEachTimeOutUntilThePortCloses)
{
    ContinuousReading& reading = window->continuousReading();
    ASSERT_TRUE(reading.start({500, {"Command8"}}));
    time.advance(2'900);
    const auto count = [this](const std::string& what) {
        std::size_t n = 0;
        const std::string log = monitor();
        for (auto at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count(kSentRead), 6U) << "one read each 0.5 s, each after the one before timed out";
    EXPECT_EQ(count("通讯超时: 站地址 = 1"), 6U);
    button("cmdClosePort").click();
    time.advance(2'000);
    EXPECT_FALSE(reading.running());
    EXPECT_EQ(count(kSentRead), 6U);
    EXPECT_TRUE(boxes.shown.empty()) << "no 串口未打开! at every tick";

    // Closing the window closes the trend window with it: no window is left to keep the
    // program running.
    ASSERT_NE(reading.trendWindow(), nullptr);
    EXPECT_TRUE(reading.trendWindow()->isVisible());
    window->close();
    EXPECT_FALSE(reading.trendWindow()->isVisible());
}

struct Refusal {
    const char* name;
    const char* button;
    const char* address;
    const char* sourceBox;  // or nullptr
    const char* sourceText;
    const char* message;
};

void PrintTo(const Refusal& r, std::ostream* os)
{
    *os << r.name;
}

class Refusals : public RequestPath, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, BadInputSendsNothingAndSaysWhy)
{
    const Refusal& r = GetParam();
    box("Slaveaddr").setText(qs(r.address));
    if (r.sourceBox != nullptr) box(r.sourceBox).setText(qs(r.sourceText));
    const int pending = window->pendingRequest();
    button(r.button).click();
    ASSERT_EQ(boxes.shown.size(), 1U);
    EXPECT_EQ(boxes.shown[0].text, r.message);
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(window->pendingRequest(), pending);
    EXPECT_EQ(monitor(), kStart);
}

INSTANTIATE_TEST_SUITE_P(
    Console, Refusals,
    ::testing::Values(
        Refusal{"AddressWord", "Command8", "abc", nullptr, "",
                "地址必须是 0 到 255 之间的整数（0 为广播地址）。"},
        Refusal{"Address300", "Command20", "300", nullptr, "",
                "地址必须是 0 到 255 之间的整数（0 为广播地址）。"},
        Refusal{"ModuleAddress", "Command21", "1", "fhGPRSaddr", "0",
                "站地址设置必须是 1 到 247 之间的整数。"},
        Refusal{"UpdateTime", "Command16", "1", "zhsj", "-5",
                "温度更新时间必须是 0 到 65535 之间的秒数。"},
        Refusal{"Offset", "Command3", "1", "just1", "13", "偏移值必须是 -12.8 到 12.7 之间的数。"},
        Refusal{"ListWithoutSelection", "Command6", "1", nullptr, "", "请先选择\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

class ClosedPort : public ::testing::Test, protected test::ConsoleRig {};

TEST_F(ClosedPort, CommandSaysThePortIsClosedButLeavesItsCodeAndClearedField)
{
    load();
    box("CH1").setText("old");
    button("Command8").click();
    ASSERT_EQ(boxes.shown.size(), 1U);
    EXPECT_EQ(boxes.shown[0].text, "串口未打开!");
    EXPECT_EQ(boxes.shown[0].icon, MessageIcon::Information);
    EXPECT_EQ(window->pendingRequest(), 2);
    EXPECT_EQ(text("CH1"), " ");
    EXPECT_TRUE(writes().empty());
}

TEST_F(ClosedPort, OffsetResetOnlyPutsZeroIntoTheBox)
{
    load();
    box("just1").setText("5.5");
    button("Command24").click();
    EXPECT_EQ(text("just1"), "0");
    EXPECT_TRUE(boxes.shown.empty());
}

}  // namespace
}  // namespace ktm
