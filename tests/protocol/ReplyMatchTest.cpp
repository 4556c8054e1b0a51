// Which bytes taken from the link answer the request in flight: a table of requests and
// replies (CRC appended to both unless a row says otherwise) with the verdict.
#include <gtest/gtest.h>

#include "protocol/ReplyMatch.h"

namespace ktm {
namespace {

using Verdict = ReplyMatch::Verdict;

// With withCrc false the text is used as it stands, so a row can carry a broken, missing or
// hand-written CRC. hex must parse, as the optional is dereferenced unchecked.
Bytes frame(const std::string& hex, bool withCrc = true)
{
    Bytes b = *GetByteArrForHexString(hex);
    if (withCrc) AppendCRC(b);
    return b;
}

// Each frame closed with its CRC, then all of them back to back.
Bytes joined(std::initializer_list<const char*> hexes)
{
    Bytes out;
    for (const char* h : hexes) {
        const Bytes f = frame(h);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

// One case for judge. burst is kept as received, while request gets its CRC in the test body.
// predatesRequest says the bytes were collected before the request went out.
struct MatchRow {
    const char* name;
    const char* request;  // without CRC; nullptr: nothing in flight
    Bytes burst;
    bool predatesRequest;
    Verdict verdict;
};

void PrintTo(const MatchRow& r, std::ostream* os)
{
    *os << r.name;
}

class Matching : public ::testing::TestWithParam<MatchRow> {};

TEST_P(Matching, TellsTheRequestsAnswerFromEverythingElse)
{
    const MatchRow& r = GetParam();
    // A null request becomes nullopt, which stands for an idle link; no frame is built then.
    const std::optional<Bytes> request =
        r.request ? std::optional<Bytes>(frame(r.request)) : std::nullopt;
    EXPECT_EQ(ReplyMatch::judge(request, r.burst, r.predatesRequest), r.verdict);
}

// Reads one register, so a normal reply has byte count 2.
constexpr const char* kReadTemp = "01 03 00 00 00 01";
// Writes 0x012C, 300, to register 0x0002; the normal reply repeats the frame byte for byte.
constexpr const char* kWriteTime = "01 06 00 02 01 2C";

// Corrupt means the bytes are not made up of frames with good CRCs; DoesNotAnswer means they are
// intact but do not fit the request. TwoRepliesJoined is therefore DoesNotAnswer: each half has a
// good CRC. CollectedBeforeTheRequest has the same bytes as ReadReply and differs in the flag
// alone. An exception must repeat the request's function with 0x80 added, so 83 answers 03 and 86
// answers 06. Station 0 in a request lets another station reply; otherwise the address must be
// equal. A write echo must match in register and value: 01 2D does not answer 01 2C.
INSTANTIATE_TEST_SUITE_P(
    Frames, Matching,
    ::testing::Values(
        MatchRow{"ReadReply", kReadTemp, frame("01 03 02 00 EA"), false, Verdict::Answers},
        MatchRow{"BroadcastTakesAnyStation", "00 03 00 00 00 01", frame("07 03 02 00 EA"), false,
                 Verdict::Answers},
        MatchRow{"ReadException", kReadTemp, frame("01 83 02"), false, Verdict::Answers},
        MatchRow{"WriteEcho", kWriteTime, frame(kWriteTime), false, Verdict::Answers},
        MatchRow{"WriteException", kWriteTime, frame("01 86 03"), false, Verdict::Answers},
        MatchRow{"ByteCountZero", kReadTemp, frame("01 03 00"), false, Verdict::DoesNotAnswer},
        MatchRow{"ByteCountFour", kReadTemp, frame("01 03 04 00 EA 00 01"), false,
                 Verdict::DoesNotAnswer},
        MatchRow{"ByteCountTwoButLonger", kReadTemp, frame("01 03 02 00 EA 00"), false,
                 Verdict::DoesNotAnswer},
        MatchRow{"WriteEchoToARead", kReadTemp, frame("01 06 00 04 00 01"), false,
                 Verdict::DoesNotAnswer},
        MatchRow{"AnotherStation", kReadTemp, frame("02 03 02 01 00"), false,
                 Verdict::DoesNotAnswer},
        MatchRow{"ExceptionFromAnotherStation", kReadTemp, frame("02 83 02"), false,
                 Verdict::DoesNotAnswer},
        MatchRow{"ExceptionOfAnotherFunction", kReadTemp, frame("01 86 02"), false,
                 Verdict::DoesNotAnswer},
        MatchRow{"ExceptionTooLong", kReadTemp, frame("01 83 02 00"), false,
                 Verdict::DoesNotAnswer},
        MatchRow{"EchoOfAnotherRegister", kWriteTime, frame("01 06 00 03 01 2C"), false,
                 Verdict::DoesNotAnswer},
        MatchRow{"EchoOfAnotherValue", kWriteTime, frame("01 06 00 02 01 2D"), false,
                 Verdict::DoesNotAnswer},
        MatchRow{"ReadReplyToAWrite", kWriteTime, frame("01 03 02 01 2C"), false,
                 Verdict::DoesNotAnswer},
        MatchRow{"NothingInFlight", nullptr, frame("01 03 02 00 EA"), false,
                 Verdict::DoesNotAnswer},
        MatchRow{"CollectedBeforeTheRequest", kReadTemp, frame("01 03 02 00 EA"), true,
                 Verdict::DoesNotAnswer},
        MatchRow{"TwoRepliesJoined", kReadTemp, joined({"01 03 02 00 EA", "01 03 02 00 EB"}), false,
                 Verdict::DoesNotAnswer},
        MatchRow{"EchoAndExceptionJoined", kWriteTime, joined({kWriteTime, "01 86 03"}), false,
                 Verdict::DoesNotAnswer},
        MatchRow{"CorruptByte", kReadTemp, frame("01 03 02 01 EA 39 CB", false), false,
                 Verdict::Corrupt},
        MatchRow{"GoodReplyAndNoise", kReadTemp, frame("01 03 02 00 EA 39 CB 55", false), false,
                 Verdict::Corrupt},
        MatchRow{"GoodReplyAndACorruptOne", kReadTemp,
                 frame("01 03 02 00 EA 39 CB 01 03 02 00 EA 39 CC", false), false,
                 Verdict::Corrupt},
        MatchRow{"Truncated", kReadTemp, frame("01 03 02 00 EA 39", false), false,
                 Verdict::Corrupt},
        MatchRow{"OneByte", kReadTemp, frame("01", false), false, Verdict::Corrupt}),
    [](const auto& info) { return std::string(info.param.name); });

// Lengths follow from the function byte: a read reply has 3 + count + 2 bytes, here 7, a write
// echo 8 and an exception 5, so this burst of 20 bytes is cut into three.
TEST(WholeFrames, CutsByTheModbusLengthsAndChecksEachPiece)
{
    const Bytes burst = joined({"01 03 02 00 EA", "01 06 00 02 01 2C", "01 83 02"});
    const auto pieces = ReplyMatch::wholeFrames(burst);
    ASSERT_TRUE(pieces);
    ASSERT_EQ(pieces->size(), 3U);
    EXPECT_EQ(GetHEXString((*pieces)[0]), GetHEXString(frame("01 03 02 00 EA")));
    EXPECT_EQ((*pieces)[1].size(), 8U);
    EXPECT_EQ((*pieces)[2].size(), 5U);

    // An empty burst gives nullopt, not an empty list. Below, one unknown piece spoils the whole
    // result, and byte count FF would need 3 + 255 + 2 = 260 bytes where 7 are present.
    EXPECT_FALSE(ReplyMatch::wholeFrames({}));
    // A function the module never answers with cannot be sized.
    EXPECT_FALSE(ReplyMatch::wholeFrames(joined({"01 10 00 02 00 01", "01 03 02 00 EA"})));
    // A byte count that runs past the end.
    EXPECT_FALSE(ReplyMatch::wholeFrames(frame("01 03 FF 00 EA")));
}

TEST(Answers, NeedsAWholeRequestAndAGoodCrc)
{
    const Bytes reply = frame("01 03 02 00 EA");
    EXPECT_TRUE(ReplyMatch::answers(frame(kReadTemp), reply));
    EXPECT_FALSE(ReplyMatch::answers(frame(kReadTemp, false), reply)) << "request without CRC";
    // Ends in 00 00 where the true CRC is 39 CB.
    EXPECT_FALSE(ReplyMatch::answers(frame(kReadTemp), frame("01 03 02 00 EA 00 00", false)));
    // A read of two registers wants four data bytes.
    EXPECT_TRUE(ReplyMatch::answers(frame("01 03 00 00 00 02"), frame("01 03 04 00 EA 00 01")));
    // Zero registers would match byte count 0 by the rule of two bytes each, yet this must not
    // count as an answer.
    EXPECT_FALSE(ReplyMatch::answers(frame("01 03 00 00 00 00"), frame("01 03 00")));
}

}  // namespace
}  // namespace ktm
