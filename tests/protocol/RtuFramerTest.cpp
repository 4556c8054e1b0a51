/*
 * Drives RtuFramer with timed bytes and checks which pieces it cuts from the stream, of what kind
 * and at what moment. Most cases are small text scripts: the Framing test feeds their steps to one
 * framer in order, so a step depends on what earlier ones left in the buffer. hex() turns script
 * text into bytes, while describe() and expected() bring actual and wanted pieces into the same
 * text form for comparison. The remaining tests use the framer directly for lengths, floods,
 * reset, full buffers and microsecond timing. Time is passed in as a number, so nothing here waits
 * on a real clock.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "protocol/RtuFramer.h"

namespace ktm {
namespace {

using Kind = RtuFramer::Piece::Kind;

// Scripts count in milliseconds but the framer takes microseconds, so script times are multiplied
// by this before they reach it.
constexpr std::int64_t kMs = 1000;
// 9600 baud as the simulator times it, and its grace.
constexpr RtuFramer::Options kNineSixHundred{.silenceUs = 5 * kMs, .graceUs = 20 * kMs};

// Hex bytes; a trailing "crc" appends the CRC of the bytes before it. Frames joined with "+"
// are read one by one: "01 11 crc + 01 12 crc".
Bytes hex(const std::string& text)
{
    Bytes out;
    std::istringstream in(text);
    // Each part gets its own CRC, so "01 11 crc + 01 12 crc" gives two complete four-byte frames
    // in a row. Empty text has no parts and gives no bytes.
    for (std::string part; std::getline(in, part, '+');) {
        while (!part.empty() && part.back() == ' ') part.pop_back();
        // The blanks before a "+" are trimmed first, or "crc " would not be recognised. The size
        // check keeps the subtraction from wrapping on parts shorter than three characters.
        const bool crc = part.size() >= 3 && part.substr(part.size() - 3) == "crc";
        if (crc) part.resize(part.size() - 3);
        Bytes b = GetByteArrForHexString(part).value();
        // The CRC covers this part only, so it has to be added before the part joins the bytes of
        // earlier frames in out.
        if (crc) AppendCRC(b);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

Bytes repeat(const Bytes& frame, int times)
{
    Bytes out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), frame.begin(), frame.end());
    return out;
}

// Writes a piece as its kind letter, a blank and its bytes in hex, the notation the scripts use. A
// kind other than the three named here is shown as R.
std::string describe(const RtuFramer::Piece& p)
{
    const char* kind = p.kind == Kind::Frame      ? "F "
                       : p.kind == Kind::Unsized  ? "U "
                       : p.kind == Kind::Overflow ? "O "
                                                  : "R ";
    return kind + GetHEXString(p.bytes);
}

// An empty list gives an empty string, which is what a script step such as "10 >" expects.
std::string describe(const std::vector<RtuFramer::Piece>& pieces)
{
    std::string out;
    for (const auto& p : pieces) out += (out.empty() ? "" : " | ") + describe(p);
    return out;
}

// One step a line, times in milliseconds:
//   "T < HEX"            bytes arrive at T
//   "T > K HEX | K HEX"  take at T gives these pieces (F frame, U unsized, R rejected,
//                        O overflow), in order; "T >" alone: nothing
//   "T ! K HEX | K HEX"  flush at T gives these pieces
//   "@ T" or "@ none"    deadline() now
// request: the request in flight whose answer the framer expects, if any.
struct Script {
    const char* name;
    FrameSide side;
    std::vector<std::string> steps;
    // Null means expect() is not called at all, so the framer runs without a request in flight.
    const char* request = nullptr;
};

// GoogleTest finds this by argument-dependent lookup and prints the script's name when a case
// fails, instead of the raw bytes of the struct.
void PrintTo(const Script& s, std::ostream* os)
{
    *os << s.name;
}

// Pieces as describe() writes them, with the CRCs of "crc" filled in.
std::string expected(const std::string& text)
{
    std::string out;
    std::istringstream in(text);
    for (std::string piece; std::getline(in, piece, '|');) {
        while (!piece.empty() && piece.back() == ' ') piece.pop_back();
        while (!piece.empty() && piece.front() == ' ') piece.erase(0, 1);
        // The first two characters are the kind letter and its blank, and only the rest is hex.
        // Thus "U 01 11 crc" keeps "U " and has its CRC worked out by hex(), after which it can be
        // compared as plain text with what describe() returns.
        const std::string kind = piece.substr(0, 2);
        out += (out.empty() ? "" : " | ") + kind + GetHEXString(hex(piece.substr(2)));
    }
    return out;
}

class Framing : public ::testing::TestWithParam<Script> {};

TEST_P(Framing, CutsTheStreamAsScripted)
{
    const Script& script = GetParam();
    RtuFramer framer(script.side, kNineSixHundred);
    // The request has to be known before the first bytes arrive, since it decides how long their
    // start may wait.
    if (script.request != nullptr) framer.expect(hex(script.request));
    for (const std::string& step : script.steps) {
        SCOPED_TRACE(step);
        // Deadline steps are handled first because they start with "@", on which std::stoll below
        // would throw.
        if (step.rfind("@ ", 0) == 0) {
            const std::string at = step.substr(2);
            if (at == "none") {
                EXPECT_EQ(framer.deadline(), std::nullopt);
            } else {
                EXPECT_EQ(framer.deadline(), std::stoll(at) * kMs);
            }
            continue;
        }
        std::size_t used = 0;
        // used receives the number of characters the time took up. For "100 < 01 03" it is 3, so
        // rest begins after the blank, at "< 01 03", and its hex starts at index 2.
        const std::int64_t t = std::stoll(step, &used) * kMs;
        const std::string rest = step.substr(used + 1);
        // A bare "10 >" leaves rest as ">" alone. The size check then gives an empty expectation,
        // where substr(2) would throw because it starts beyond the end.
        const std::string want = rest.size() > 2 ? expected(rest.substr(2)) : "";
        if (rest[0] == '<') {
            framer.append(hex(rest.substr(2)), t);
        } else if (rest[0] == '!') {
            // flush() ends whatever is held, even if its time has not come, while take() below
            // gives only what is due at t.
            EXPECT_EQ(describe(framer.flush(t)), want);
        } else {
            EXPECT_EQ(describe(framer.take(t)), want);
        }
    }
}

// Three waits appear in these cases. A request of known length with a good CRC is due on arrival.
// Bytes that cannot become such a request, like 01 11 22 or eight bytes with a bad CRC, end after
// 5 ms of silence. A possible start, like 01 03 00 or a single byte, is kept until 20 ms. The
// waits count from the latest bytes: those arriving at 30 are rejected at 35. An append at 25 also
// closes a start left since 0, so the old piece and the new request come out separately.
INSTANTIATE_TEST_SUITE_P(
    Requests, Framing,
    ::testing::Values(
        Script{"WholeRequestIsOutWithoutWaitingForTheSilence",
               FrameSide::Requests,
               {"100 < 01 03 00 00 00 01 84 0A", "@ 100", "100 > F 01 03 00 00 00 01 84 0A",
                "@ none"}},
        Script{"WriteRequestIsEightBytesToo",
               FrameSide::Requests,
               {"0 < 01 06 00 02 00 0A crc", "0 > F 01 06 00 02 00 0A crc"}},
        Script{"PiecesWithinTheGraceMakeOneFrame",
               FrameSide::Requests,
               {"0 < 01 03 00", "@ 5", "10 >", "@ 20", "15 < 00 00 01 84 0A",
                "15 > F 01 03 00 00 00 01 84 0A"}},
        Script{"PiecesWithinTheSilenceMakeOneFrame",
               FrameSide::Requests,
               {"0 < 01 03 00 00", "3 >", "3 < 00 01 84 0A", "3 > F 01 03 00 00 00 01 84 0A"}},
        Script{"PieceLeftAloneLongerThanTheGraceIsRejected",
               FrameSide::Requests,
               {"0 < 01 03 00", "19 >", "20 > R 01 03 00", "@ none", "30 < 00 00 01 84 0A", "34 >",
                "35 > R 00 00 01 84 0A"}},
        Script{"GraceEndsEvenWithoutATakeBeforeTheNextBytes",
               FrameSide::Requests,
               {"0 < 01 03 00", "25 < 01 03 00 00 00 01 84 0A",
                "25 > R 01 03 00 | F 01 03 00 00 00 01 84 0A"}},
        Script{"BackToBackRequestsAreSeparatedByLength",
               FrameSide::Requests,
               {"0 < 01 03 00 00 00 01 84 0A + 02 06 00 02 00 0A crc",
                "0 > F 01 03 00 00 00 01 84 0A | F 02 06 00 02 00 0A crc"}},
        Script{"TrailingJunkIsRejectedApartFromTheRequest",
               FrameSide::Requests,
               {"0 < 01 03 00 00 00 01 84 0A 55 AA", "0 > F 01 03 00 00 00 01 84 0A", "@ 5",
                "5 > R 55 AA"}},
        Script{"FramesOfOtherFunctionsEndAtTheSilenceAndTheirCrc",
               FrameSide::Requests,
               {"0 < 01 11 crc", "4 >", "5 > U 01 11 crc"}},
        Script{"SizedFunctionOfAnotherLengthIsUnsizedWhenItsCrcHolds",
               FrameSide::Requests,
               {"0 < 01 03 00 00 00 01 00 crc", "5 > U 01 03 00 00 00 01 00 crc"}},
        Script{"WrongCrcIsRejectedAtTheSilenceWithoutWaitingForMore",
               FrameSide::Requests,
               {"0 < 01 03 00 00 00 01 84 0B", "@ 5", "5 > R 01 03 00 00 00 01 84 0B"}},
        // Resync: after a bad frame the rest of the burst goes with it.
        Script{"WrongCrcTakesTheRestOfItsBurstAlong",
               FrameSide::Requests,
               {"0 < 01 03 00 00 00 01 84 0B 01 03 00 00 00 01 84 0A", "0 >",
                "5 > R 01 03 00 00 00 01 84 0B 01 03 00 00 00 01 84 0A",
                "6 < 01 03 00 00 00 01 84 0A", "6 > F 01 03 00 00 00 01 84 0A"}},
        Script{"NoiseJoinedToARequestIsRejectedWithIt",
               FrameSide::Requests,
               {"0 < 55 01 03 00 00 00 01 84 0A", "5 > R 55 01 03 00 00 00 01 84 0A"}},
        Script{"LoneNoiseByteWaitsTheGraceThenTheRequestAfterItIsFound",
               FrameSide::Requests,
               {"0 < 55", "5 >", "20 > R 55", "25 < 01 03 00 00 00 01 84 0A",
                "25 > F 01 03 00 00 00 01 84 0A"}},
        Script{"TooShortForAnyFrameIsRejected",
               FrameSide::Requests,
               {"0 < 01 11 22", "5 > R 01 11 22"}}));

// A read reply carries its own length: byte count 02 makes 3 + 2 + 2 = 7 bytes. Count FC would
// make 257, more than a frame can hold, so that piece ends at the silence rather than the grace.
// In the last case the request's third byte, 00, reads as an empty reply of five bytes whose CRC
// does not match. The eight bytes then stay together until the silence, where their CRC as a whole
// holds and they come out unsized.
INSTANTIATE_TEST_SUITE_P(
    Replies, Framing,
    ::testing::Values(
        Script{"ReadReplyIsSizedByItsByteCount",
               FrameSide::Replies,
               {"0 < 01 03 02 00 EA 39 CB", "0 > F 01 03 02 00 EA 39 CB"}},
        Script{"LongerReadReply",
               FrameSide::Replies,
               {"0 < 01 03 04 00 01 00 02 crc", "0 > F 01 03 04 00 01 00 02 crc"}},
        Script{"EmptyReadReply", FrameSide::Replies, {"0 < 01 03 00 crc", "0 > F 01 03 00 crc"}},
        Script{"WriteEchoIsEightBytes",
               FrameSide::Replies,
               {"0 < 01 06 00 02 00 0A crc", "0 > F 01 06 00 02 00 0A crc"}},
        Script{
            "ExceptionIsFiveBytes", FrameSide::Replies, {"0 < 01 83 02 crc", "0 > F 01 83 02 crc"}},
        Script{"JoinedRepliesAreSeparatedByLength",
               FrameSide::Replies,
               {"0 < 01 03 02 00 EA 39 CB + 01 06 00 02 00 0A crc", "0 < 01 86 03 crc",
                "0 > F 01 03 02 00 EA 39 CB | F 01 06 00 02 00 0A crc | F 01 86 03 crc"}},
        Script{"SplitWithAGapWithinTheGrace",
               FrameSide::Replies,
               {"0 < 01 03", "10 >", "@ 20", "15 < 02 00 EA", "19 < 39 CB",
                "19 > F 01 03 02 00 EA 39 CB"}},
        Script{"SplitWithAGapBeyondTheGrace",
               FrameSide::Replies,
               {"0 < 01 03 02 00", "20 > R 01 03 02 00", "30 < EA 39 CB", "35 > R EA 39 CB"}},
        Script{"NoiseBeforeAfterASilence",
               FrameSide::Replies,
               {"0 < 12 34", "5 > R 12 34", "10 < 01 03 02 00 EA 39 CB",
                "10 > F 01 03 02 00 EA 39 CB"}},
        Script{"NoiseAfterTheReply",
               FrameSide::Replies,
               {"0 < 01 03 02 00 EA 39 CB 00", "0 > F 01 03 02 00 EA 39 CB", "5 >", "20 > R 00"}},
        Script{"ByteCountClaimingMoreThanAFrameIsNotWaitedFor",
               FrameSide::Replies,
               {"0 < 01 03 FC 01 02", "@ 5", "5 > R 01 03 FC 01 02"}},
        Script{"OtherFunctionsAreUnsized",
               FrameSide::Replies,
               {"0 < 01 04 02 00 EA crc", "5 > U 01 04 02 00 EA crc"}},
        Script{"ARequestIsNoReply",
               FrameSide::Replies,
               {"0 < 01 03 00 00 00 01 84 0A", "5 > U 01 03 00 00 00 01 84 0A"}}));

// The master's side with a request in flight: its answer is sized by the request and waits for
// its rest through any pause; everything else is framed as without a request.
constexpr const char* kReadOne = "01 03 00 00 00 01 crc";
// The answer to a write repeats the request, so its start can be told from other traffic by
// register and value. 01 06 00 02 00 still fits and waits 300 ms, while 01 06 00 03 names another
// register and is rejected at 20 ms.
constexpr const char* kWriteTen = "01 06 00 02 00 0A crc";

// kReadOne asks for one register, so its answer has byte count 02 and seven bytes, or five if it
// is an exception. While the held bytes can still be that answer, deadline() is empty and only
// more bytes, a flush or a reset ends the wait. A different station or byte count brings back the
// usual grace, and a full-length answer with a bad CRC ends at the silence. A request to station
// 00 is a broadcast, which no station answers, so it gives nothing to wait for.
INSTANTIATE_TEST_SUITE_P(
    Answers, Framing,
    ::testing::Values(Script{"AnswerSplitFarBeyondTheGraceIsOneFrame",
                             FrameSide::Replies,
                             {"0 < 01 03 02", "@ none", "300 >", "300 < 00 EA 39 CB",
                              "300 > F 01 03 02 00 EA 39 CB"},
                             kReadOne},
                      Script{"StationByteAloneWaitsForTheRest",
                             FrameSide::Replies,
                             {"0 < 01", "500 >", "@ none", "900 < 03 02 00 EA 39 CB",
                              "900 > F 01 03 02 00 EA 39 CB"},
                             kReadOne},
                      Script{"ExceptionSplitBeyondTheGraceIsOneFrame",
                             FrameSide::Replies,
                             {"0 < 01 83", "400 >", "400 < 02 C0 F1", "400 > F 01 83 02 C0 F1"},
                             kReadOne},
                      Script{"EchoOfTheRegisterAndValueWrittenWaits",
                             FrameSide::Replies,
                             {"0 < 01 06 00 02 00", "300 >", "300 < 0A A8 0D",
                              "300 > F 01 06 00 02 00 0A A8 0D"},
                             kWriteTen},
                      Script{"EchoOfAnotherRegisterEndsAtTheGrace",
                             FrameSide::Replies,
                             {"0 < 01 06 00 03", "19 >", "20 > R 01 06 00 03"},
                             kWriteTen},
                      Script{"AnotherStationsStartEndsAtTheGrace",
                             FrameSide::Replies,
                             {"0 < 02 03 02", "@ 5", "20 > R 02 03 02"},
                             kReadOne},
                      Script{"ByteCountOtherThanAskedEndsAtTheGrace",
                             FrameSide::Replies,
                             {"0 < 01 03 04 00", "20 > R 01 03 04 00"},
                             kReadOne},
                      Script{"BadCrcAtTheAnswersLengthIsGarbageEndedByTheSilence",
                             FrameSide::Replies,
                             {"0 < 01 03 02 00 EA 39 CA", "@ 5", "5 > R 01 03 02 00 EA 39 CA"},
                             kReadOne},
                      Script{"NoiseBeforeTheAnswerTakesItAlong",
                             FrameSide::Replies,
                             {"0 < 55 01 03 02 00 EA 39 CB", "5 > R 55 01 03 02 00 EA 39 CB"},
                             kReadOne},
                      Script{"AnswerJoinedToAnotherStationsFrameIsCutByLength",
                             FrameSide::Replies,
                             {"0 < 02 03 02 00 EA crc + 01 03 02", "0 > F 02 03 02 00 EA crc",
                              "200 >", "200 < 00 EA 39 CB", "200 > F 01 03 02 00 EA 39 CB"},
                             kReadOne},
                      Script{"FlushEndsTheStartOfTheAnswer",
                             FrameSide::Replies,
                             {"0 < 01 03 02 00", "900 >", "1000 ! R 01 03 02 00", "@ none"},
                             kReadOne},
                      Script{"FlushGivesWhatWasCutAndWhatIsHeldInOrder",
                             FrameSide::Replies,
                             {"0 < 01 83 02 C0 F1 01", "0 ! F 01 83 02 C0 F1 | R 01"},
                             kReadOne},
                      Script{"BroadcastExpectsNoAnswer",
                             FrameSide::Replies,
                             {"0 < 00 06 00 02", "20 > R 00 06 00 02"},
                             "00 06 00 02 00 0A crc"},
                      Script{"RequestsSideIgnoresTheRequest",
                             FrameSide::Requests,
                             {"0 < 01 03 00", "20 > R 01 03 00"},
                             kReadOne}));

// One start of a frame and the total length, CRC included, that can be told from it.
struct LengthRow {
    const char* name;
    FrameSide side;
    const char* head;
    // Empty when the bytes do not settle a length, either because too few have arrived, because
    // the function is not a sized one, or because the result would exceed the largest frame.
    std::optional<std::size_t> length;
};

void PrintTo(const LengthRow& r, std::ostream* os)
{
    *os << r.name;
}

class FrameLength : public ::testing::TestWithParam<LengthRow> {};

TEST_P(FrameLength, FollowsTheFunction)
{
    const LengthRow& row = GetParam();
    // frameLength() is called on the class, without a framer, so its result depends on the side
    // and the head alone and not on bytes held or a request in flight.
    EXPECT_EQ(RtuFramer::frameLength(row.side, hex(row.head)), row.length);
}

// FB is 251 data bytes, and 3 + 251 + 2 = 256 just fits, while FC gives 257 and has no length. A
// function byte with its high bit set is an exception of five bytes on the reply side, even for
// 90, whose plain function 10 has no length here. Among requests the same high bit means nothing,
// so 01 83 stays unsized.
INSTANTIATE_TEST_SUITE_P(
    Heads, FrameLength,
    ::testing::Values(LengthRow{"RequestAddressOnly", FrameSide::Requests, "01", std::nullopt},
                      LengthRow{"ReadRequest", FrameSide::Requests, "01 03", 8},
                      LengthRow{"WriteRequest", FrameSide::Requests, "01 06", 8},
                      LengthRow{"OtherRequest", FrameSide::Requests, "01 10 00", std::nullopt},
                      LengthRow{"ExceptionIsNoRequest", FrameSide::Requests, "01 83", std::nullopt},
                      LengthRow{"ReadReplyWithoutCount", FrameSide::Replies, "01 03", std::nullopt},
                      LengthRow{"ReadReplyOfOneRegister", FrameSide::Replies, "01 03 02", 7},
                      LengthRow{"LargestReadReply", FrameSide::Replies, "01 03 FB", 256},
                      LengthRow{"ReadReplyTooLong", FrameSide::Replies, "01 03 FC", std::nullopt},
                      LengthRow{"WriteEcho", FrameSide::Replies, "01 06", 8},
                      LengthRow{"Exception", FrameSide::Replies, "01 83", 5},
                      LengthRow{"ExceptionOfAnyFunction", FrameSide::Replies, "01 90", 5},
                      LengthRow{"OtherReply", FrameSide::Replies, "01 04 02", std::nullopt}));

// Puts the pieces back together in order. Comparing the result with the input shows at once
// whether a byte was lost, repeated or moved.
Bytes joined(const std::vector<RtuFramer::Piece>& pieces)
{
    Bytes out;
    for (const auto& p : pieces) out.insert(out.end(), p.bytes.begin(), p.bytes.end());
    return out;
}

class BothSides : public ::testing::TestWithParam<FrameSide> {};

TEST_P(BothSides, EndlessBurstNeverGrowsTheBufferAndLosesNothing)
{
    RtuFramer framer(GetParam(), kNineSixHundred);
    Bytes junk;
    // The pattern repeats every three bytes, which does not divide 256. The three full pieces
    // therefore start with 55, 56 and 57, and swapping two of them would show in the comparison
    // below.
    for (int i = 0; i < 1000; ++i) junk.push_back(static_cast<std::uint8_t>(0x55 + i % 3));
    framer.append(junk, 0);
    EXPECT_LE(framer.buffered(), RtuFramer::kMaxFrameBytes);
    EXPECT_EQ(framer.deadline(), 0);  // the cut-off pieces are ready at once
    auto pieces = framer.take(0);
    // 1000 bytes are three pieces of 256 and a rest of 232. ASSERT stops here on another count, as
    // the checks that follow rely on it.
    ASSERT_EQ(pieces.size(), 3u);
    for (const auto& p : pieces) {
        EXPECT_EQ(p.kind, Kind::Overflow);
        EXPECT_EQ(p.bytes.size(), RtuFramer::kMaxFrameBytes);
    }
    // The 232 bytes still held are no overflow, so they come out only once the silence has passed.
    const auto rest = framer.take(5 * kMs);
    pieces.insert(pieces.end(), rest.begin(), rest.end());
    EXPECT_EQ(joined(pieces), junk);
    EXPECT_EQ(framer.buffered(), 0u);
}

TEST_P(BothSides, FramesInsideAFloodAreStillFound)
{
    const Bytes frame =
        hex(GetParam() == FrameSide::Requests ? "01 03 00 00 00 01 crc" : "01 03 02 00 EA crc");
    RtuFramer framer(GetParam(), kNineSixHundred);
    // Forty frames are 320 bytes of requests or 280 of replies, both more than the 256 the buffer
    // may hold. They can come out whole only if frames are cut by length before the overflow limit
    // is applied.
    framer.append(repeat(frame, 40), 0);
    const auto pieces = framer.take(0);
    ASSERT_EQ(pieces.size(), 40u);
    for (const auto& p : pieces) EXPECT_EQ(p, (RtuFramer::Piece{frame, Kind::Frame}));
    // Nothing may be left over: with a remainder there would be a time at which it falls due.
    EXPECT_EQ(framer.deadline(), std::nullopt);
}

// A flood never passes for the start of the answer for long: once it is more than the answer
// could be it is cut as it comes, whatever it repeats.
TEST(RtuFramer, FloodAgainstAnExpectedAnswerIsCutAsItComes)
{
    // These are the station byte alone, the start of the read answer and the start of an
    // exception, each of which would wait without a deadline if it stood alone. Repeated 900 times
    // they give 900, 2700 and 1800 bytes, well past the largest frame.
    for (const Bytes& unit : {hex("01"), hex("01 03 02"), hex("01 83")}) {
        SCOPED_TRACE(GetHEXString(unit));
        RtuFramer framer(FrameSide::Replies, kNineSixHundred);
        framer.expect(hex("01 03 00 00 00 01 crc"));
        const Bytes flood = repeat(unit, 900);
        framer.append(flood, 0);
        EXPECT_LE(framer.buffered(), RtuFramer::kMaxFrameBytes);
        auto pieces = framer.take(0);
        ASSERT_FALSE(pieces.empty());
        for (const auto& p : pieces) EXPECT_EQ(p.kind, Kind::Overflow);
        // The tail is not due at time 0, so flush() is needed to get it out for the comparison of
        // the whole flood.
        const auto rest = framer.flush(0);
        pieces.insert(pieces.end(), rest.begin(), rest.end());
        EXPECT_EQ(joined(pieces), flood);
    }
}

TEST_P(BothSides, ResetDropsWhatIsHeld)
{
    RtuFramer framer(GetParam(), kNineSixHundred);
    // On the request side this is a complete frame, due at once, followed by the first byte of
    // another. Reset has to drop both the finished and the unfinished part.
    framer.append(hex("01 03 00 00 00 01 84 0A 01"), 0);
    framer.reset();
    EXPECT_EQ(framer.buffered(), 0u);
    EXPECT_EQ(framer.deadline(), std::nullopt);
    // By 100 ms the silence and the grace are both long over, so anything reset had left behind
    // would come out here.
    EXPECT_TRUE(framer.take(100 * kMs).empty());
}

INSTANTIATE_TEST_SUITE_P(Sides, BothSides,
                         ::testing::Values(FrameSide::Requests, FrameSide::Replies),
                         [](const auto& info) {
                             // GoogleTest uses this text in the test name, where it would
                             // otherwise put the index 0 or 1.
                             return info.param == FrameSide::Requests ? "Requests" : "Replies";
                         });

TEST(RtuFramer, LargestReadReplyFillsTheBufferWithoutBeingCut)
{
    Bytes reply = hex("01 03 FB");
    // Three head bytes and 251 of data make 254, and the CRC brings the reply to exactly 256.
    // resize() keeps the head and fills only the new bytes.
    reply.resize(254, 0x11);
    AppendCRC(reply);
    ASSERT_EQ(reply.size(), RtuFramer::kMaxFrameBytes);
    RtuFramer framer(FrameSide::Replies, kNineSixHundred);
    framer.append(reply, 0);
    EXPECT_EQ(framer.take(0), (std::vector<RtuFramer::Piece>{{reply, Kind::Frame}}));
}

// Function 10 has no known length, so these 256 bytes must wait for the silence with the buffer
// exactly full. Being full is not yet an overflow, and the frame stays in one piece.
TEST(RtuFramer, LargestUnsizedFrameEndsAtTheSilenceWhole)
{
    Bytes frame = hex("01 10");
    frame.resize(254, 0x22);
    AppendCRC(frame);
    RtuFramer framer(FrameSide::Requests, kNineSixHundred);
    framer.append(frame, 0);
    EXPECT_EQ(framer.take(5 * kMs), (std::vector<RtuFramer::Piece>{{frame, Kind::Unsized}}));
}

TEST(RtuFramer, SilenceIsTimedInMicroseconds)
{
    RtuFramer framer(FrameSide::Requests, {.silenceUs = interFrameSilenceUs(115200)});
    framer.append(hex("01 11 crc"), 1'000'000);
    // At 115200 baud the silence is the fixed 1750 microseconds. The two takes below lie one
    // microsecond apart, so rounding to milliseconds anywhere would fail them.
    EXPECT_EQ(framer.deadline(), 1'001'750);
    EXPECT_TRUE(framer.take(1'001'749).empty());
    EXPECT_EQ(framer.take(1'001'750).size(), 1u);

    // The buffer is empty at this point, and the new silence applies to the bytes appended next:
    // 2,000,000 + 4011.
    framer.setSilenceUs(interFrameSilenceUs(9600));
    framer.append(hex("01 11 crc"), 2'000'000);
    EXPECT_EQ(framer.deadline(), 2'004'011);
}

TEST(RtuFramer, GraceIsAtLeastTwiceTheSilence)
{
    // The grace asked for, 20 ms, is less than twice the silence of 15 ms, so 30 ms is used
    // instead.
    RtuFramer framer(FrameSide::Requests, {.silenceUs = 15 * kMs, .graceUs = 20 * kMs});
    framer.append(hex("01 03"), 0);
    EXPECT_TRUE(framer.take(15 * kMs).empty());
    // Once a take after the silence has found only a possible start, the deadline moves on to the
    // end of the grace.
    EXPECT_EQ(framer.deadline(), 30 * kMs);
    EXPECT_TRUE(framer.take(29 * kMs).empty());
    EXPECT_EQ(framer.take(30 * kMs).size(), 1u);
}

struct SilenceRow {
    std::uint32_t baud;
    std::int64_t us;
};

// 3.5 characters of 11 bits are 38.5 bit times. At 9600 baud that is 4010.4 microseconds, rounded
// up to 4011. At 38400 it would be about 1003, but the fixed 1750 applies there. A baud rate of 0
// gives the fixed value too, so it must not be used as a divisor.
TEST(RtuTiming, ThreeAndAHalfCharactersOfElevenBitsThenFixed)
{
    for (const SilenceRow row :
         {SilenceRow{1200, 32084}, SilenceRow{9600, 4011}, SilenceRow{19200, 2006},
          SilenceRow{38400, 1750}, SilenceRow{115200, 1750}, SilenceRow{0, 1750}}) {
        EXPECT_EQ(interFrameSilenceUs(row.baud), row.us) << row.baud;
    }
}

}  // namespace
}  // namespace ktm
