/*
 * Pairs each request written to a serial link with what comes back, judges it and records both
 * directions. Two paths share the request in flight. In the event path send() returns at once, and
 * the link's announcement leads, directly or through the reply timer, to takeReply(), which
 * decodes an answer and raises Replied. In the blocking path transact() sends, then receives
 * frames itself until one matches, the link reports an error or the deadline passes, and returns
 * the raw reply. Announcements count only while a reply is expected and the session does not stand
 * aside.
 */
#include "link/Session.h"

#include <utility>

#include "link/FrameDescription.h"
#include "protocol/ReplyMatch.h"
#include "protocol/RtuFramer.h"

namespace ktm {

namespace {

constexpr const char* kOverlongNote = "more bytes without a pause than any frame holds";

}  // namespace

Session::Session(cComm& link, Timer& replyTimer, ResetGuard resetGuard, int replyDelayMs)
    : link_(link),
      replyTimer_(&replyTimer),
      resetGuard_(std::move(resetGuard)),
      replyDelayMs_(replyDelayMs)
{
    // Both handlers capture this, so the destructor has to disconnect them before the session is
    // gone.
    announcedId_ = link_.OnComm.connect([this] { onAnnounced(); });
    timerId_ = replyTimer_->connect([this] { onReplyTimer(); });
}

// Without a timer nothing is connected to the link either: such a session does not react to
// announcements, which leaves transact() for getting replies.
Session::Session(cComm& link, ResetGuard resetGuard)
    : link_(link), resetGuard_(std::move(resetGuard))
{
}

Session::~Session()
{
    if (announcedId_ != 0) link_.OnComm.disconnect(announcedId_);
    if (replyTimer_ != nullptr) replyTimer_->disconnect(timerId_);
}

Session::SendResult Session::send(ByteView frame)
{
    // Console pacing has no time-out: a request is unanswered once the next one goes out.
    if (std::exchange(awaiting_, false) && inFlight_) recordNoAnswer(*inFlight_);
    // Cleared before the early returns, so that after a failed send nothing is judged against the
    // earlier request.
    inFlight_.reset();
    if (!link_.PortOpen()) return SendResult::PortClosed;
    // Counted before the write: bytes already held at this point cannot belong to the new request.
    const int collected = link_.DataLen();
    if (!link_.SendData(frame)) return SendResult::WriteFailed;
    inFlight_ = Bytes(frame.begin(), frame.end());
    collectedBeforeRequest_ = collected;
    // Taken once SendData has returned, so reply times do not include the time spent in that call.
    sentUs_ = link_.clock().nowUs();
    awaiting_ = true;
    recordSent(frame, sentUs_);
    return SendResult::Sent;
}

bool Session::nothingCameYet() const
{
    if (!inFlight_ || !awaiting_ || !expected_ || standAside_) return false;
    // With 3 bytes held before the request, a length of 3 means nothing came and 4 means a reply
    // is underway. A running timer means a burst was announced and waits to be taken.
    const bool underway = link_.DataLen() > collectedBeforeRequest_ ||
                          (replyTimer_ != nullptr && replyTimer_->isEnabled());
    return !underway;
}

void Session::setRecording(bool statistics, bool frames)
{
    countStatistics_ = statistics;
    keepFrames_ = frames;
}

StationStatistics* Session::stationFor(ByteView request, ByteView reply)
{
    if (!countStatistics_) return nullptr;
    // The request's address decides when there is one: a reply from station 7 to a request for
    // station 5 counts under 5. Only without a request does the reply's own first byte choose the
    // entry.
    const ByteView asked = request.empty() ? reply : request;
    return &statistics_.at({link_.Port(), asked.empty() ? std::uint8_t{0} : asked[0]});
}

void Session::recordSent(ByteView frame, std::int64_t atUs)
{
    if (StationStatistics* station = stationFor(frame, {})) ++station->requests;
    if (keepFrames_) {
        frames_.add({atUs, CapturedFrame::Direction::Sent, link_.Port(),
                     Bytes(frame.begin(), frame.end()), CapturedFrame::Status::Request,
                     FrameDescription::request(frame)});
    }
    Recorded.raise();
}

void Session::recordReceived(ByteView request, ByteView reply, SessionOutcome::Kind kind,
                             std::int64_t atUs, std::int64_t replyTimeUs, const char* note)
{
    using Kind = SessionOutcome::Kind;
    using Status = CapturedFrame::Status;
    Status status = Status::CrcFailure;
    if (kind == Kind::Answered) status = Status::Answer;
    if (kind == Kind::Exception) status = Status::Exception;
    if (kind == Kind::Unexpected) {
        // Good as a whole but not cut into frames by their functions' lengths.
        status = ReplyMatch::wholeFrames(reply) ? Status::Unexpected : Status::Malformed;
    }
    if (StationStatistics* station = stationFor(request, reply)) {
        switch (status) {
            case Status::Answer:
                ++station->answers;
                break;
            case Status::Exception:
                // The third byte of an exception reply is its code; a reply too short to have one
                // counts under 0.
                ++station->exceptions[reply.size() > 2 ? reply[2] : std::uint8_t{0}];
                break;
            case Status::Unexpected:
                ++station->unexpected;
                break;
            case Status::Malformed:
                ++station->malformed;
                break;
            case Status::Request:
            case Status::CrcFailure:
                ++station->crcFailures;
                break;
        }
        // A negative time means the reply was not timed; zero is a valid time and counts.
        if (replyTimeUs >= 0) station->addReplyTime(replyTimeUs);
    }
    if (keepFrames_) {
        frames_.add({atUs, CapturedFrame::Direction::Received, link_.Port(),
                     Bytes(reply.begin(), reply.end()), status,
                     note != nullptr ? note : FrameDescription::reply(request, reply, status)});
    }
    Recorded.raise();
}

void Session::recordNoAnswer(ByteView request)
{
    if (StationStatistics* station = stationFor(request, {})) ++station->noAnswer;
    Recorded.raise();
}

void Session::onAnnounced()
{
    if (!expected_ || standAside_) return;
    // The delay only chooses between taking at once and waiting; how long the wait lasts is the
    // timer's own interval, which is not set here.
    if (replyDelayMs_ == 0) {
        takeReply();
        return;
    }
    // Every further burst before the tick restarts the full wait.
    replyTimer_->setEnabled(false);
    replyTimer_->setEnabled(true);
}

void Session::onReplyTimer()
{
    if (!expected_ || standAside_) return;
    // Stopped first, so that one announcement leads to one tick and nothingCameYet() no longer
    // sees a reply underway.
    replyTimer_->setEnabled(false);
    takeReply();
}

void Session::takeReply()
{
    // Asked while the bytes are still in the link, since TakeReply empties it.
    const bool overflowed = link_.DataOverflowed();
    std::optional<Bytes> reply = link_.TakeReply();
    // Everything is taken, the bytes older than the request in flight too.
    const bool predatesRequest = std::exchange(collectedBeforeRequest_, 0) > 0;
    if (!reply) return;
    // A single byte is no frame; the console drops it like bytes with a bad CRC. More than the
    // link's buffer holds is no reply at all, whatever a CRC says by chance.
    SessionOutcome out =
        overflowed ? overlong(std::move(*reply)) : judge(std::move(*reply), predatesRequest);
    if (inFlight_) out.sentUs = sentUs_;
    out.repliedUs = link_.lastReadUs();
    // Even a corrupt or unexpected reply ends the wait, so the next send() does not count this
    // request as unanswered as well. inFlight_ stays, and a further burst is still judged against
    // the same request.
    awaiting_ = false;
    using Kind = SessionOutcome::Kind;
    const bool timed = inFlight_ && (out.kind == Kind::Answered || out.kind == Kind::Exception);
    const bool late = predatesRequest && out.kind == Kind::Unexpected;
    const char* note = out.overlong ? kOverlongNote
                       : late       ? "collected before the request was written"
                                    : nullptr;
    recordReceived(out.request, out.reply, out.kind, out.repliedUs,
                   timed ? out.repliedUs - out.sentUs : -1, note);
    // Raised last, when the reply is recorded and the wait is over, so a handler finds the session
    // ready for the next send().
    Replied.raise(out);
}

SessionOutcome Session::overlong(Bytes reply) const
{
    SessionOutcome out;
    if (inFlight_) out.request = *inFlight_;
    out.kind = SessionOutcome::Kind::CrcFailure;
    out.overlong = true;
    out.reply = std::move(reply);
    return out;
}

SessionOutcome Session::judge(Bytes reply, bool predatesRequest) const
{
    SessionOutcome out;
    if (inFlight_) out.request = *inFlight_;
    switch (ReplyMatch::judge(inFlight_, reply, predatesRequest)) {
        case ReplyMatch::Verdict::Corrupt:
            out.kind = SessionOutcome::Kind::CrcFailure;
            break;
        case ReplyMatch::Verdict::DoesNotAnswer:
            out.kind = SessionOutcome::Kind::Unexpected;
            break;
        case ReplyMatch::Verdict::Answers:
            // Only a matching reply is decoded, and only then is the reset guard asked; without a
            // guard its value is 0.
            out.decoded = DecodeReply(reply, expected_.value_or(ReplyExpectation{}),
                                      resetGuard_ ? resetGuard_() : 0);
            out.kind = out.decoded.exception ? SessionOutcome::Kind::Exception
                                             : SessionOutcome::Kind::Answered;
            break;
    }
    out.reply = std::move(reply);
    return out;
}

SessionOutcome Session::transact(ByteView frame, std::chrono::microseconds timeout)
{
    using Kind = SessionOutcome::Kind;
    using Got = cComm::Received::Kind;
    SessionOutcome out;
    out.request.assign(frame.begin(), frame.end());
    // Leftovers from an earlier exchange would otherwise be the first frame received below.
    link_.DiscardInput();
    if (send(frame) != SendResult::Sent) {
        out.kind = Kind::NotSent;
        return out;
    }
    awaiting_ = false;  // the wait below decides
    out.sentUs = sentUs_;
    // One deadline covers the whole exchange. Sent at 1,000,000 with a timeout of 300,000, it is
    // 1,300,000; after a frame passed over at 1,200,000 only 100,000 microseconds are left.
    const std::int64_t deadline = out.sentUs + timeout.count();
    bool passedOver = false;
    // Bytes of frames passed over: past the longest frame no reply explains them any more.
    std::size_t passedOverBytes = 0;
    while (true) {
        const auto left = std::chrono::microseconds(deadline - link_.clock().nowUs());
        // A deadline already passed gives a wait of zero rather than a negative one.
        cComm::Received got =
            link_.ReceiveFrame(std::max(left, std::chrono::microseconds(0)), frame);
        switch (got.kind) {
            case Got::TimedOut:
                // Frames passed over were recorded as unexpected when they came, so the request is
                // not counted as unanswered too; out.reply still holds the last of them.
                out.kind = passedOver ? Kind::Unexpected : Kind::NoAnswer;
                if (!passedOver) recordNoAnswer(frame);
                return out;
            case Got::Failed:
                out.kind = Kind::PortFailed;
                out.reply = std::move(got.bytes);
                // Counted as unanswered even when some bytes arrived before the failure; those go
                // back in out.reply.
                recordNoAnswer(frame);
                return out;
            case Got::Overflow:
            case Got::Rejected:
                out.kind = Kind::CrcFailure;
                out.overlong = got.kind == Got::Overflow;
                recordReceived(frame, got.bytes, out.kind, got.endUs, -1,
                               out.overlong ? kOverlongNote : nullptr);
                out.reply = std::move(got.bytes);
                out.repliedUs = got.endUs;
                return out;
            case Got::Frame:
            case Got::Unsized:
                // A frame that does not answer may be a late reply to an earlier request, so the
                // wait goes on for the right one.
                if (!ReplyMatch::answers(frame, got.bytes)) {
                    passedOver = true;
                    passedOverBytes += got.bytes.size();
                    recordReceived(frame, got.bytes, Kind::Unexpected, got.endUs, -1);
                    out.reply = std::move(got.bytes);
                    // Without this limit a line that keeps sending foreign frames would hold the
                    // call until the deadline.
                    if (passedOverBytes > RtuFramer::kMaxFrameBytes) {
                        out.kind = Kind::Unexpected;
                        out.overlong = true;
                        out.repliedUs = got.endUs;
                        return out;
                    }
                    continue;
                }
                // An exception reply sets the top bit of the function code: 0x03 comes back as
                // 0x83. Reading byte 1 relies on a matching reply having at least two bytes.
                out.kind = (got.bytes[1] & 0x80) != 0 ? Kind::Exception : Kind::Answered;
                recordReceived(frame, got.bytes, out.kind, got.endUs, got.endUs - out.sentUs);
                out.reply = std::move(got.bytes);
                out.repliedUs = got.endUs;
                return out;
        }
    }
}

}  // namespace ktm
