#include "link/Session.h"

#include <utility>

#include "protocol/ReplyMatch.h"

namespace ktm {

Session::Session(cComm& link, Timer& replyTimer, ResetGuard resetGuard, int replyDelayMs)
    : link_(link),
      replyTimer_(&replyTimer),
      resetGuard_(std::move(resetGuard)),
      replyDelayMs_(replyDelayMs)
{
    announcedId_ = link_.OnComm.connect([this] { onAnnounced(); });
    timerId_ = replyTimer_->connect([this] { onReplyTimer(); });
}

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
    inFlight_.reset();
    if (!link_.PortOpen()) return SendResult::PortClosed;
    const int collected = link_.DataLen();
    if (!link_.SendData(frame)) return SendResult::WriteFailed;
    inFlight_ = Bytes(frame.begin(), frame.end());
    collectedBeforeRequest_ = collected;
    return SendResult::Sent;
}

void Session::onAnnounced()
{
    if (pendingRequest_ == -1 || standAside_) return;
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
    if (pendingRequest_ == -1 || standAside_) return;
    replyTimer_->setEnabled(false);
    takeReply();
}

void Session::takeReply()
{
    std::optional<Bytes> reply = link_.TakeReply();
    // Everything is taken, the bytes older than the request in flight too.
    const bool predatesRequest = std::exchange(collectedBeforeRequest_, 0) > 0;
    if (!reply) return;
    // A single byte is no frame; the console drops it like bytes with a bad CRC.
    Replied.raise(judge(std::move(*reply), predatesRequest));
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
            out.decoded = DecodeReply(reply, pendingRequest_, resetGuard_ ? resetGuard_() : 0);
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
    link_.DiscardInput();
    if (send(frame) != SendResult::Sent) {
        out.kind = Kind::NotSent;
        return out;
    }
    out.sentUs = link_.clock().nowUs();
    const std::int64_t deadline = out.sentUs + timeout.count();
    bool passedOver = false;
    while (true) {
        const auto left = std::chrono::microseconds(deadline - link_.clock().nowUs());
        cComm::Received got = link_.ReceiveFrame(std::max(left, std::chrono::microseconds(0)));
        switch (got.kind) {
            case Got::TimedOut:
                out.kind = passedOver ? Kind::Unexpected : Kind::NoAnswer;
                return out;
            case Got::Failed:
                out.kind = Kind::PortFailed;
                return out;
            case Got::Rejected:
                out.kind = Kind::CrcFailure;
                out.reply = std::move(got.bytes);
                out.repliedUs = got.endUs;
                return out;
            case Got::Frame:
            case Got::Unsized:
                if (!ReplyMatch::answers(frame, got.bytes)) {
                    passedOver = true;
                    out.reply = std::move(got.bytes);
                    continue;
                }
                out.kind = (got.bytes[1] & 0x80) != 0 ? Kind::Exception : Kind::Answered;
                out.reply = std::move(got.bytes);
                out.repliedUs = got.endUs;
                return out;
        }
    }
}

}  // namespace ktm
