#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "link/FrameRecord.h"
#include "link/LinkStatistics.h"
#include "link/cComm.h"
#include "platform/Event.h"
#include "platform/Timer.h"
#include "protocol/FrameCodec.h"
#include "protocol/ReplyDecoder.h"

namespace ktm {

// What became of one reply taken from the line.
struct SessionOutcome {
    enum class Kind {
        Answered,    // it answers the request in flight and is decoded
        Exception,   // the station asked refused the request: decoded.exceptionCode
        Unexpected,  // good frames that do not answer the request in flight
        CrcFailure,  // bytes that are no good frame (bad CRC, cut short, noise)
        NoAnswer,    // nothing came within the time-out (line speed only)
        NotSent,     // the port is closed or the write failed (line speed only)
        PortFailed,  // the port failed or vanished while waiting (line speed only)
    };
    Kind kind = Kind::NoAnswer;
    Bytes request;  // the request in flight; empty when there was none
    Bytes reply;    // every byte taken for it; at line speed the answering frame, or what failed
    // Console pacing: the reply decoded as what the request in flight asked for.
    DecodeResult decoded;
    // Host times (TickClock::nowUs) of the request written (0 when none is in flight) and of
    // the reply's last byte read (0 when none came). Console pacing reads only at the link's
    // 50 ms polls: there the reply ends at the poll that collected its last bytes.
    std::int64_t sentUs = 0;
    std::int64_t repliedUs = 0;
    // More bytes came than any reply holds (a line that floods): the wait ended there, as a
    // CrcFailure when no frame was in them, Unexpected when the frames answered nothing.
    bool overlong = false;
};

// The request in flight and the reply path behind it, without a window. A request goes out
// through the link; the reply is taken, tested with the CRC, matched against the request and
// decoded as what the request asked for (its ReplyExpectation).
//
// Console pacing (the first constructor): the link announces a reply 150 to 200 ms after its
// last byte (OnComm), which (re)starts the reply timer; at its tick everything collected is
// taken as one reply. That is the old console's timing, kept to the letter. A burst that
// overflowed the link's buffer is announced at once and taken as overlong.
//
// Line speed (the second constructor): transact() writes the request and reads the line
// itself, through the link's framer; the reply is cut by the length the request gives it and
// complete as soon as its CRC says so. A pause inside it ends nothing (device servers and USB
// adapters cut frames where they like); the time-out does.
class Session {
public:
    using ResetGuard = std::function<std::uint16_t()>;

    enum class SendResult { Sent, PortClosed, WriteFailed };

    // The reply timer must outlive the session. replyDelayMs 0 takes the reply in the link's
    // announcement itself, as a plain link client would.
    Session(cComm& link, Timer& replyTimer, ResetGuard resetGuard, int replyDelayMs = 300);
    // Line speed: the link must have no poll timer (no InitObject), as its bytes are read here.
    Session(cComm& link, ResetGuard resetGuard);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // What replies are decoded as from now on; none makes the session ignore the link's
    // replies (the console's search owns them then).
    void expect(std::optional<ReplyExpectation> expected) { expected_ = expected; }
    // While set, announcements and ticks are left alone whatever the code (a search runs).
    void setStandAside(bool standAside) { standAside_ = standAside; }

    // A new request supersedes the one in flight, even when nothing goes out: bytes collected
    // before it was written are never taken for its answer.
    SendResult send(ByteView frame);
    const std::optional<Bytes>& inFlight() const { return inFlight_; }
    // Console pacing: nothing at all has come for the request in flight yet (no byte collected
    // since it was written, no reply announced or taken). False when none is in flight and
    // while the search owns the replies.
    bool nothingCameYet() const;

    // Line speed: discards what the port holds, writes the request and waits at most timeout
    // for its answer. A frame that does not answer it (another station's, a late one) is
    // passed over and the wait goes on; bytes that are no frame end it at once, and so do
    // more bytes than any reply holds (overlong).
    SessionOutcome transact(ByteView frame, std::chrono::microseconds timeout);

    // Console pacing: one per reply taken (a reply of fewer than two bytes is nothing).
    Event<const SessionOutcome&> Replied;

    // What the session has seen, per port and station asked. A request counts as unanswered
    // once nothing at all was taken for it: at line speed at its time-out, in console pacing
    // when the next request goes out (until then it is still awaited).
    const LinkStatistics& statistics() const { return statistics_; }
    void resetStatistics() { statistics_.reset(); }
    // Every frame the session wrote or took, with host times and the verdict on it.
    FrameRecord& frames() { return frames_; }
    const FrameRecord& frames() const { return frames_; }
    // Both are on by default; off, the session neither counts nor keeps frames.
    void setRecording(bool statistics, bool frames);
    // Raised after each request, reply or missing answer was counted or kept.
    Event<> Recorded;

private:
    void onAnnounced();
    void onReplyTimer();
    void takeReply();
    SessionOutcome judge(Bytes reply, bool predatesRequest) const;
    // Bytes that outgrew the link's buffer: no reply, whatever they hold.
    SessionOutcome overlong(Bytes reply) const;

    StationStatistics* stationFor(ByteView request, ByteView reply);
    void recordSent(ByteView frame, std::int64_t atUs);
    void recordReceived(ByteView request, ByteView reply, SessionOutcome::Kind kind,
                        std::int64_t atUs, std::int64_t replyTimeUs, const char* note = nullptr);
    void recordNoAnswer(ByteView request);

    cComm& link_;
    Timer* replyTimer_ = nullptr;
    ResetGuard resetGuard_;
    int replyDelayMs_ = 0;
    std::optional<ReplyExpectation> expected_ = ReplyExpectation{};
    bool standAside_ = false;
    std::optional<Bytes> inFlight_;
    // Bytes the link had collected when the request in flight was written.
    int collectedBeforeRequest_ = 0;
    int announcedId_ = 0;
    int timerId_ = 0;

    LinkStatistics statistics_;
    FrameRecord frames_;
    bool countStatistics_ = true;
    bool keepFrames_ = true;
    // Host time the request in flight was written, and whether anything came for it.
    std::int64_t sentUs_ = 0;
    bool awaiting_ = false;
};

}  // namespace ktm
