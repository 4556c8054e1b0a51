// The session's console pacing on the fake library and virtual time: when a reply is taken,
// what it is judged to be, and what the session leaves alone.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "LinkRig.h"
#include "link/Session.h"
#include "link/fake/FakeLineClock.h"

namespace ktm {
namespace {

using Kind = SessionOutcome::Kind;

// Takes the hex text of a frame and appends the CRC, so "01 03 02 00 EA" becomes a frame of seven
// bytes. The text must be valid hex, because the result of the conversion is dereferenced without
// a check.
Bytes frame(const std::string& hexWithoutCrc)
{
    Bytes b = *GetByteArrForHexString(hexWithoutCrc);
    AppendCRC(b);
    return b;
}

const Bytes kReadTemperature = frame("01 03 00 00 00 01");
// 0x00EA is 234 tenths, 23.4 degrees.
const Bytes kTemperature234 = frame("01 03 02 00 EA");

// Virtual time moves only when a test advances the scheduler. A reply passes through three stages:
// a poll of the link collects its bytes, the link announces them once the line has been quiet, and
// the session takes them after its reply delay. The time at which each outcome was delivered is
// kept beside the outcome itself.
class ConsolePacing : public ::testing::Test, public LinkRig {
protected:
    explicit ConsolePacing(int replyDelayMs = 300)
        : replyTimer(scheduler.createTimer()),
          session(std::make_unique<Session>(
              *comm, *replyTimer, [] { return 0xA55A; }, replyDelayMs))
    {
        replyTimer->setInterval(300);
        session->Replied.connect([this](const SessionOutcome& o) {
            outcomes.push_back(o);
            takenAt.push_back(scheduler.now());
        });
        EXPECT_EQ(comm->OpenComm(1, 9600, 0, 0), 0);
        // Without an expectation the session leaves the received bytes alone, so the fixture sets
        // one before the tests run.
        session->expect(ReplyExpectation::reading(RegisterId::Temperature));
    }

    // The module answers the next request written with these bytes, in one read.
    void answer(Bytes reply)
    {
        // The hook answers one write and then removes itself, so a later request stays unanswered
        // unless the test calls this again. The reply is captured by value because the hook runs
        // after this method has returned. Removing the hook comes last, as it may destroy the
        // lambda together with its captures.
        fake->onWrite = [this, reply](int port, ByteView) {
            fake->queueRead(port, reply);
            fake->onWrite = nullptr;
        };
    }

    std::unique_ptr<VirtualTimer> replyTimer;
    std::unique_ptr<Session> session;
    std::vector<SessionOutcome> outcomes;
    std::vector<std::int64_t> takenAt;
};

TEST_F(ConsolePacing, ReplyIsTakenThreeHundredMsAfterTheAnnouncementAndDecoded)
{
    answer(kTemperature234);
    ASSERT_EQ(session->send(kReadTemperature), Session::SendResult::Sent);
    scheduler.advance(1'000);
    ASSERT_EQ(outcomes.size(), 1U);
    EXPECT_EQ(outcomes[0].kind, Kind::Answered);
    EXPECT_EQ(outcomes[0].request, kReadTemperature);
    EXPECT_EQ(outcomes[0].reply, kTemperature234);
    ASSERT_EQ(onCommAt.size(), 1U);
    EXPECT_EQ(takenAt[0], onCommAt[0] + 300);
    // The bytes came at the first poll after the write; the link announced them 150 ms later.
    EXPECT_GE(takenAt[0], 450);
    // At the latest the bytes are collected 50 ms after the write, announced 150 ms later and
    // taken after another 300 ms, which makes 500 ms.
    EXPECT_LE(takenAt[0], 500);
}

struct JudgeCase {
    const char* name;
    Bytes reply;
    Kind kind;
};

class Judged : public ConsolePacing, public ::testing::WithParamInterface<JudgeCase> {};

// The outcome carries the bytes as they came, whatever the verdict, so even a rejected reply can
// be shown.
TEST_P(Judged, ReplyIsJudgedAgainstTheRequestInFlight)
{
    answer(GetParam().reply);
    session->send(kReadTemperature);
    scheduler.advance(1'000);
    ASSERT_EQ(outcomes.size(), 1U);
    EXPECT_EQ(outcomes[0].kind, GetParam().kind);
    EXPECT_EQ(outcomes[0].reply, GetParam().reply);
}

// The frames of the two unexpected cases have a valid CRC, so they are turned down for what they
// say: one comes from station 2, the other has function 06 where the request had 03.
INSTANTIATE_TEST_SUITE_P(
    Replies, Judged,
    ::testing::Values(JudgeCase{"Answer", kTemperature234, Kind::Answered},
                      JudgeCase{"Exception", frame("01 83 02"), Kind::Exception},
                      JudgeCase{"AnotherStation", frame("02 03 02 00 EA"), Kind::Unexpected},
                      JudgeCase{"WriteEcho", frame("01 06 00 00 00 01"), Kind::Unexpected},
                      JudgeCase{"CorruptByte", Bytes{0x01, 0x03, 0x02, 0x00, 0xEA, 0x39, 0xCA},
                                Kind::CrcFailure}),
    [](const auto& info) { return std::string(info.param.name); });

// The early bytes would be a perfect answer to this request, so the time they arrived is all that
// tells them apart. No other bytes are queued, which means the outcome is about these alone.
TEST_F(ConsolePacing, BytesCollectedBeforeTheRequestAreNeverItsAnswer)
{
    fake->queueRead(1, kTemperature234);  // a late answer to something earlier
    scheduler.advance(60);                // one poll collects it
    ASSERT_EQ(comm->DataLen(), 7);
    session->send(kReadTemperature);
    scheduler.advance(1'000);
    ASSERT_EQ(outcomes.size(), 1U);
    EXPECT_EQ(outcomes[0].kind, Kind::Unexpected);
}

TEST_F(ConsolePacing, NothingIsTakenWhileNothingIsExpectedOrWhileStandingAside)
{
    // Each pass tests one reason by itself: first nothing is expected and the session is not
    // standing aside, then a reply is expected but it is. The buffer is emptied at the end of a
    // pass, otherwise the second would find 14 bytes in place of 7.
    for (const bool aside : {false, true}) {
        session->expect(aside ? std::optional(ReplyExpectation::reading(RegisterId::Temperature))
                              : std::nullopt);
        session->setStandAside(aside);
        answer(kTemperature234);
        session->send(kReadTemperature);
        scheduler.advance(1'000);
        EXPECT_TRUE(outcomes.empty());
        EXPECT_FALSE(replyTimer->isEnabled());
        EXPECT_EQ(comm->DataLen(), 7) << "the bytes are left for whoever owns the replies";
        (void)comm->GetData();
    }
}

TEST_F(ConsolePacing, ClosedPortOrFailedWriteLeavesNoRequestInFlight)
{
    // Time is not advanced after this send, so the request is still in flight when the next write
    // fails. The failure must clear it, or a later reply could be judged against a request that
    // did not go out.
    session->send(kReadTemperature);
    ASSERT_TRUE(session->inFlight());
    fake->failCall(FakeSerialLibrary::Fn::Write, SerialError::Io, 1);
    EXPECT_EQ(session->send(kReadTemperature), Session::SendResult::WriteFailed);
    EXPECT_FALSE(session->inFlight());
    comm->CloseComm();
    EXPECT_EQ(session->send(kReadTemperature), Session::SendResult::PortClosed);
    EXPECT_FALSE(session->inFlight());
}

// A station's counts equal what was answered, one kind of reply per request; the reply time
// runs to the poll that collected the reply, the only read console pacing makes.
TEST_F(ConsolePacing, StatisticsCountEveryKindOfReplyOfTheStationAsked)
{
    Bytes corrupt = kTemperature234;
    // The data byte changes from EA to EB while the CRC stays that of the old frame.
    corrupt[4] ^= 0x01;
    // The sixth reply has a valid CRC but announces four data bytes and carries two, which makes
    // it malformed. The empty entry stands for silence and must not be last: a missing answer is
    // counted when the next request is sent.
    const std::vector<Bytes> replies = {
        kTemperature234,         frame("01 83 02"),       corrupt,        {},
        frame("02 03 02 00 EA"), frame("01 03 04 00 EA"), kTemperature234};
    for (const Bytes& reply : replies) {
        // For the empty entry no hook is installed, and the previous one has removed itself, so
        // the request gets no reply.
        if (!reply.empty()) answer(reply);
        session->send(kReadTemperature);
        scheduler.advance(1'000);
    }
    ASSERT_EQ(session->statistics().stations().size(), 1U);
    const StationStatistics& s = session->statistics().stations().at({1, 1});
    EXPECT_EQ(s.requests, 7U);
    EXPECT_EQ(s.answers, 2U);
    EXPECT_EQ(s.exceptions, (std::map<std::uint8_t, std::uint64_t>{{0x02, 1}}));
    EXPECT_EQ(s.crcFailures, 1U);
    EXPECT_EQ(s.noAnswer, 1U) << "counted when the next request went out";
    EXPECT_EQ(s.unexpected, 1U);
    EXPECT_EQ(s.malformed, 1U);
    // The two answers and the exception are timed; replies that were rejected are not. The
    // histogram must add up to the same number.
    ASSERT_EQ(s.timed, 3U);
    EXPECT_GT(s.minUs, 0);
    EXPECT_LE(s.maxUs, 50'000);
    EXPECT_EQ(std::accumulate(s.histogram.begin(), s.histogram.end(), std::uint64_t{0}), 3U);

    // Every frame, in order: seven requests and the six replies that came.
    const auto& frames = session->frames().frames();
    // Sent and received frames alternate except after the fourth request, which got no reply.
    // Index 1 is therefore the first answer, 3 the exception and 5 the corrupt reply.
    ASSERT_EQ(frames.size(), 13U);
    using S = CapturedFrame::Status;
    const std::vector<S> received = {S::Answer,     S::Exception, S::CrcFailure,
                                     S::Unexpected, S::Malformed, S::Answer};
    std::vector<S> got;
    for (const CapturedFrame& f : frames) {
        if (f.direction == CapturedFrame::Direction::Sent) {
            EXPECT_EQ(f.bytes, kReadTemperature);
            EXPECT_EQ(f.note, "read temperature (0x0000)");
        } else {
            got.push_back(f.status);
        }
    }
    EXPECT_EQ(got, received);
    EXPECT_EQ(frames[1].note, "temperature (0x0000) = 23.4 °C");
    EXPECT_EQ(frames[3].note, "exception 02 illegal data address");
    EXPECT_TRUE(frames[5].rejected());
    EXPECT_GT(frames[1].hostUs, frames[0].hostUs);

    session->resetStatistics();
    EXPECT_TRUE(session->statistics().empty());
}

// More than the link's buffer is no reply, even when its last bytes would pass the CRC: it is
// taken as overlong, decoded into nothing, and the next reply is judged as usual.
TEST_F(ConsolePacing, BurstThatOverflowsTheLinkIsTakenAsOverlong)
{
    // The flood is 107 bytes longer than the link's buffer, and its last seven are a valid answer.
    // If the buffer kept the newest bytes or started over when full, that tail could be mistaken
    // for a reply.
    Bytes flood(cComm::kReceiveBufferSize + 100, 0x55);
    flood.insert(flood.end(), kTemperature234.begin(), kTemperature234.end());
    // The request goes out before the flood is queued, so the bytes count as having come after it
    // and not as leftovers.
    session->send(kReadTemperature);
    // The flood arrives in reads of at most 1024 bytes; the end of the last one is clipped to the
    // size of the flood.
    for (std::size_t at = 0; at < flood.size(); at += 1024) {
        fake->queueRead(
            1,
            Bytes(flood.begin() + static_cast<std::ptrdiff_t>(at),
                  flood.begin() + static_cast<std::ptrdiff_t>(std::min(flood.size(), at + 1024))));
    }
    scheduler.advance(3'000);
    ASSERT_EQ(outcomes.size(), 1U);
    EXPECT_EQ(outcomes[0].kind, Kind::CrcFailure);
    EXPECT_TRUE(outcomes[0].overlong);
    // What is kept stops at the buffer's size; the surplus bytes are not part of the reply.
    EXPECT_EQ(outcomes[0].reply.size(), static_cast<std::size_t>(cComm::kReceiveBufferSize));
    EXPECT_FALSE(outcomes[0].decoded.reading);
    EXPECT_EQ(session->frames().frames().back().note,
              "more bytes without a pause than any frame holds");

    answer(kTemperature234);
    session->send(kReadTemperature);
    scheduler.advance(1'000);
    ASSERT_EQ(outcomes.size(), 2U);
    EXPECT_EQ(outcomes[1].kind, Kind::Answered);
    EXPECT_FALSE(outcomes[1].overlong);
}

// Only the bookkeeping is switched off: the reply is still judged and delivered.
TEST_F(ConsolePacing, RecordingSwitchedOffCountsAndKeepsNothing)
{
    session->setRecording(false, false);
    answer(kTemperature234);
    session->send(kReadTemperature);
    scheduler.advance(1'000);
    ASSERT_EQ(outcomes.size(), 1U);
    EXPECT_TRUE(session->statistics().empty());
    EXPECT_TRUE(session->frames().frames().empty());
}

// The same fixture with a reply delay of zero. The timer's interval is still set to 300 ms, so a
// reply taken without that wait shows that the timer was not involved.
class PlainClient : public ConsolePacing {
protected:
    PlainClient() : ConsolePacing(0) {}
};

TEST_F(PlainClient, ZeroDelayTakesTheReplyInTheAnnouncement)
{
    answer(kTemperature234);
    session->send(kReadTemperature);
    scheduler.advance(1'000);
    ASSERT_EQ(outcomes.size(), 1U);
    EXPECT_EQ(takenAt[0], onCommAt[0]);
    EXPECT_FALSE(replyTimer->isEnabled());
}

}  // namespace
}  // namespace ktm

namespace ktm {
namespace {

// The default limit in microseconds, 100 ms of virtual time.
constexpr std::chrono::microseconds kTimeout{100'000};

// Here the session waits for the reply inside the call, on a clock driven by the fake library.
// Virtual time moves as the link waits, so the tests can demand exact microseconds where console
// pacing allows a range.
class LineSpeed : public ::testing::Test {
protected:
    LineSpeed()
    {
        auto library = std::make_unique<FakeSerialLibrary>();
        // The raw pointer is taken before ownership moves to the link, and is good for as long as
        // the link lives. The clock needs it too and is connected before the link, which uses that
        // clock, is made.
        fake = library.get();
        clock.fake = fake;
        link = std::make_unique<cComm>(std::move(library), clock);
        EXPECT_EQ(link->Open(1, LineParameters{9600}), cComm::OpenResult::Opened);
        session = std::make_unique<Session>(*link, [] { return 0xA55A; });
    }

    // The module's answer to the next request: chunks arriving at the given times (us)
    // after the write.
    void answer(std::vector<std::pair<std::int64_t, Bytes>> chunks)
    {
        // The chunks are copied into the hook because it runs later, inside the transaction. Their
        // times count from the write, and an empty list means silence.
        fake->onWrite = [this, chunks](int port, ByteView) {
            for (const auto& [at, bytes] : chunks) fake->queueReadAfter(port, at, bytes);
            fake->onWrite = nullptr;
        };
    }

    SessionOutcome transact() { return session->transact(kReadTemperature, kTimeout); }
    // Measures how long the whole wait took, up to the present virtual time. It differs from the
    // reply time when the session goes on waiting after the last byte.
    std::int64_t elapsed(const SessionOutcome& o) const { return fake->nowUs() - o.sentUs; }

    FakeLineClock clock;
    FakeSerialLibrary* fake = nullptr;
    std::unique_ptr<cComm> link;
    std::unique_ptr<Session> session;
};

TEST_F(LineSpeed, ReplyIsCompleteAsSoonAsItsLengthAndCrcSaySo)
{
    answer({{3'000, kTemperature234}});
    const SessionOutcome o = transact();
    EXPECT_EQ(o.kind, Kind::Answered);
    EXPECT_EQ(o.reply, kTemperature234);
    EXPECT_EQ(o.repliedUs - o.sentUs, 3'000);
    EXPECT_EQ(elapsed(o), 3'000) << "no wait for the line's silence";
}

TEST_F(LineSpeed, ReplySplitIntoPiecesIsJoined)
{
    // The first three bytes end with the byte count, 02, so two data bytes and two CRC bytes are
    // still due. The wait must outlast the 7 ms pause and end with the second piece.
    const Bytes head(kTemperature234.begin(), kTemperature234.begin() + 3);
    const Bytes tail(kTemperature234.begin() + 3, kTemperature234.end());
    answer({{2'000, head}, {9'000, tail}});
    const SessionOutcome o = transact();
    EXPECT_EQ(o.kind, Kind::Answered);
    EXPECT_EQ(o.reply, kTemperature234);
    EXPECT_EQ(elapsed(o), 9'000);
}

TEST_F(LineSpeed, SilenceEndsTheWaitAtTheTimeOut)
{
    const SessionOutcome o = transact();
    EXPECT_EQ(o.kind, Kind::NoAnswer);
    EXPECT_TRUE(o.reply.empty());
    EXPECT_EQ(elapsed(o), kTimeout.count());
}

TEST_F(LineSpeed, AnotherStationsFrameIsPassedOverForTheAnswer)
{
    // The first frame is whole and has a valid CRC, but comes from station 2. It must neither end
    // the wait nor be joined to the answer that follows 4 ms later.
    answer({{2'000, frame("02 03 02 00 01")}, {6'000, kTemperature234}});
    const SessionOutcome o = transact();
    EXPECT_EQ(o.kind, Kind::Answered);
    EXPECT_EQ(o.reply, kTemperature234);
}

// A frame that does not answer the request leaves the wait running, since the real answer may
// still come. Only at the time-out does it decide the outcome, which is then unexpected and not a
// missing answer.
TEST_F(LineSpeed, OnlyFramesThatDoNotAnswerAreUnexpectedAtTheTimeOut)
{
    answer({{2'000, frame("01 06 00 00 00 01")}});
    const SessionOutcome o = transact();
    EXPECT_EQ(o.kind, Kind::Unexpected);
    EXPECT_EQ(elapsed(o), kTimeout.count());
}

// This reply has its full seven bytes and a wrong CRC, so a short silence is enough to give up on
// it. A reply that is cut short is treated differently and waits until the time-out.
TEST_F(LineSpeed, CorruptReplyFailsAtTheSilenceAfterIt)
{
    Bytes bad = kTemperature234;
    bad[4] ^= 0xFF;
    answer({{2'000, bad}});
    const SessionOutcome o = transact();
    EXPECT_EQ(o.kind, Kind::CrcFailure);
    EXPECT_EQ(o.reply, bad);
    EXPECT_LT(elapsed(o), 30'000) << "the silence and grace end it, not the time-out";
}

TEST_F(LineSpeed, ExceptionFromTheStationAskedIsTold)
{
    // An exception repeats the function with its top bit set, so 03 becomes 83, and has its code
    // in the third byte. It is five bytes long, two fewer than the normal reply to this request.
    answer({{2'000, frame("01 83 02")}});
    const SessionOutcome o = transact();
    EXPECT_EQ(o.kind, Kind::Exception);
    EXPECT_EQ(o.reply[2], 0x02);
}

TEST_F(LineSpeed, BytesLeftFromEarlierAreDiscardedBeforeTheRequest)
{
    fake->queueRead(1, kTemperature234);  // a late answer to an earlier request
    // The new answer holds 0x0100, 25.6 degrees, and the old one 23.4, so comparing the bytes
    // shows which was taken. Console pacing has no such discard and judges early bytes as
    // unexpected.
    answer({{2'000, frame("01 03 02 01 00")}});
    const SessionOutcome o = transact();
    EXPECT_EQ(o.kind, Kind::Answered);
    EXPECT_EQ(o.reply, frame("01 03 02 01 00"));
}

TEST_F(LineSpeed, StatisticsCountEachWaitsEndAndTimeTheAnswersExactly)
{
    Bytes corrupt = kTemperature234;
    corrupt[4] ^= 0x01;
    // One plan for each way a wait can end, with a second answer at the end to give the times a
    // spread. The silent plan installs a hook that queues nothing.
    const std::vector<std::vector<std::pair<std::int64_t, Bytes>>> plans = {
        {{3'000, kTemperature234}},
        {{2'000, frame("01 83 04")}},
        {},
        {{2'000, corrupt}},
        {{2'000, frame("02 03 02 00 EA")}},
        {{2'000, frame("01 2B 00")}},
        {{9'000, kTemperature234}}};
    for (const auto& plan : plans) {
        answer(plan);
        transact();
    }
    const StationStatistics& s = session->statistics().stations().at({1, 1});
    EXPECT_EQ(s.requests, 7U);
    EXPECT_EQ(s.answers, 2U);
    EXPECT_EQ(s.exceptions, (std::map<std::uint8_t, std::uint64_t>{{0x04, 1}}));
    EXPECT_EQ(s.noAnswer, 1U);
    EXPECT_EQ(s.crcFailures, 1U);
    EXPECT_EQ(s.unexpected, 1U);
    EXPECT_EQ(s.malformed, 1U);
    EXPECT_EQ(s.timed, 3U);
    EXPECT_EQ(s.minUs, 2'000);
    EXPECT_EQ(s.maxUs, 9'000);
    // The exception's 2 ms counts towards the mean: 14,000 us over three replies is about 4,667
    // us.
    EXPECT_DOUBLE_EQ(*s.meanUs(), (3'000 + 2'000 + 9'000) / 3.0);
    // 1-2 ms, 2-5 ms, 5-10 ms.
    EXPECT_EQ(s.histogram[1], 1U);
    EXPECT_EQ(s.histogram[2], 1U);
    EXPECT_EQ(s.histogram[3], 1U);
    // Frame 0 is the first request and frame 1 its answer, so their stamps differ by exactly the 3
    // ms planned for it.
    const CapturedFrame& first = session->frames().frames().at(1);
    EXPECT_EQ(first.hostUs - session->frames().frames().at(0).hostUs, 3'000);
}

// The answer is cut by the length the request gives it: a pause inside it, however long,
// ends nothing before the time-out; more bytes than any reply holds end the wait at once.
struct PacedReply {
    const char* name;
    std::vector<std::pair<std::int64_t, Bytes>> chunks;  // arrival after the write (us), bytes
    Kind kind;
    Bytes reply;
    std::int64_t endsAtUs;  // after the write
    // False by default, so only the rows with a flood need to give it.
    bool overlong = false;
};

// googletest finds this overload through the type's namespace and prints the row's name in place
// of a dump of its bytes.
void PrintTo(const PacedReply& row, std::ostream* os)
{
    *os << row.name;
}

// Copies the bytes from the first index up to but not including the second, which is clipped to
// the size. The first must not lie beyond that end. For the temperature reply, 3 to 7 gives 00 EA
// and the CRC.
Bytes part(const Bytes& b, std::size_t from, std::size_t to)
{
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                 b.begin() + static_cast<std::ptrdiff_t>(std::min(to, b.size())));
}

Bytes times(const Bytes& b, int n)
{
    Bytes out;
    for (int i = 0; i < n; ++i) out.insert(out.end(), b.begin(), b.end());
    return out;
}

// A full second, so that the pieces spread over 601 ms still arrive before the limit.
constexpr std::chrono::microseconds kLongTimeout{1'000'000};

class LineSpeedPacing : public LineSpeed, public ::testing::WithParamInterface<PacedReply> {};

// Comparing the end of the wait exactly catches both a wait that gives up at a pause and one that
// goes on after the reply is whole.
TEST_P(LineSpeedPacing, ReplyIsCutByItsLengthNotByPauses)
{
    const PacedReply& row = GetParam();
    answer(row.chunks);
    const SessionOutcome o = session->transact(kReadTemperature, kLongTimeout);
    EXPECT_EQ(o.kind, row.kind);
    EXPECT_EQ(o.reply, row.reply);
    EXPECT_EQ(elapsed(o), row.endsAtUs);
    EXPECT_EQ(o.overlong, row.overlong);
}

const Bytes kException = frame("01 83 02");
// 400 repeats of three bytes, 1,200 in all, delivered as a single chunk.
const Bytes kNoise = times(Bytes{0x55, 0xAA, 0x12}, 400);
const Bytes kOtherStation = frame("02 03 02 00 EA");

// The split replies end with their last byte, whatever the pauses. The one cut to five of its
// seven bytes can only end at the time-out, since the rest might still come. The floods end at 2
// ms, when they arrive: noise is reported up to the longest frame's size, whereas 700 bytes of
// valid frames from station 2 are reported as one such frame and stay unexpected.
INSTANTIATE_TEST_SUITE_P(
    Pauses, LineSpeedPacing,
    ::testing::Values(
        PacedReply{"SplitByThreeHundredMs",
                   {{2'000, part(kTemperature234, 0, 3)}, {302'000, part(kTemperature234, 3, 7)}},
                   Kind::Answered,
                   kTemperature234,
                   302'000},
        PacedReply{"EveryByteAHundredMsApart",
                   {{1'000, part(kTemperature234, 0, 1)},
                    {101'000, part(kTemperature234, 1, 2)},
                    {201'000, part(kTemperature234, 2, 3)},
                    {301'000, part(kTemperature234, 3, 4)},
                    {401'000, part(kTemperature234, 4, 5)},
                    {501'000, part(kTemperature234, 5, 6)},
                    {601'000, part(kTemperature234, 6, 7)}},
                   Kind::Answered,
                   kTemperature234,
                   601'000},
        PacedReply{"ExceptionSplitByHalfASecond",
                   {{2'000, part(kException, 0, 2)}, {502'000, part(kException, 2, 5)}},
                   Kind::Exception,
                   kException,
                   502'000},
        PacedReply{"CutShortIsACrcFailureAtTheTimeOut",
                   {{2'000, part(kTemperature234, 0, 5)}},
                   Kind::CrcFailure,
                   part(kTemperature234, 0, 5),
                   1'000'000},
        PacedReply{"NoiseFloodEndsAtOnce",
                   {{2'000, kNoise}},
                   Kind::CrcFailure,
                   part(kNoise, 0, RtuFramer::kMaxFrameBytes),
                   2'000,
                   true},
        PacedReply{"FloodOfFramesThatAnswerNothingEndsOnceTheyOutgrowAnyReply",
                   {{2'000, times(kOtherStation, 100)}},
                   Kind::Unexpected,
                   kOtherStation,
                   2'000,
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

// The device goes while the answer is still coming: the wait ends then, with what had come,
// and nothing of it is left to be read as a piece of its own.
TEST_F(LineSpeed, PortThatFailsMidAnswerEndsTheWaitWithWhatHadCome)
{
    const Bytes head = part(kTemperature234, 0, 3);
    answer({{2'000, head}});
    bool armed = false;
    fake->onTimePasses = [this, &armed](std::int64_t) {
        // The failure is set once, when the first three bytes are due. Without the flag it would
        // be set again as time goes on, and the last check below would meet a failed port where it
        // expects a time-out.
        if (armed || fake->nowUs() < 2'000) return;
        armed = true;
        fake->failCall(FakeSerialLibrary::Fn::Wait, SerialError::Io, 1);
    };
    const SessionOutcome o = transact();
    EXPECT_EQ(o.kind, Kind::PortFailed);
    EXPECT_EQ(o.reply, head);
    EXPECT_EQ(elapsed(o), 2'000);
    // A further receive finds nothing, so the three bytes were handed out with the failure and are
    // not kept for the next frame.
    EXPECT_EQ(link->ReceiveFrame(kTimeout).kind, cComm::Received::Kind::TimedOut);
}

TEST_F(LineSpeed, ClosedPortSendsNothingAndAVanishedPortFailsTheWait)
{
    // The failure hits one wait only, after the request has been written. The second transaction
    // stops at the closed port, which is why a single write is counted in the end.
    fake->failCall(FakeSerialLibrary::Fn::Wait, SerialError::Io, 1);
    EXPECT_EQ(transact().kind, Kind::PortFailed);
    link->CloseComm();
    EXPECT_EQ(transact().kind, Kind::NotSent);
    EXPECT_TRUE(fake->callsOf(FakeSerialLibrary::Fn::Write).size() == 1U);
}

}  // namespace
}  // namespace ktm
