#include "ConsoleReplyPath.h"

#include <algorithm>

#include "protocol/GuardSettings.h"

namespace ktm {

ConsoleReplyPath::ConsoleReplyPath(cComm& comm, VirtualScheduler& scheduler, Timer& pollTimer,
                                   int replyDelayMs)
    : comm_(comm),
      scheduler_(scheduler),
      pollTimer_(pollTimer),
      replyTimer_(scheduler.createTimer()),
      session_(
          comm, *replyTimer_, [] { return GuardSettings::kDefaultResetGuard; }, replyDelayMs)
{
    replyTimer_->setInterval(std::max(1, replyDelayMs));
    // Connected before the session's receiver, so the time is that of the announcement.
    onCommId_ = comm_.OnComm.connect([this] { onCommAt_.push_back(scheduler_.now()); });
    session_.Replied.connect([this](const SessionOutcome& o) { record(o); });
    // Connected after the link's own receiver, so it sees DataLen as each poll left it.
    pollWatchId_ =
        pollTimer_.connect([this] { maxDataLen_ = std::max(maxDataLen_, comm_.DataLen()); });
}

ConsoleReplyPath::~ConsoleReplyPath()
{
    comm_.OnComm.disconnect(onCommId_);
    pollTimer_.disconnect(pollWatchId_);
}

bool ConsoleReplyPath::send(ByteView frame)
{
    return session_.send(frame) == Session::SendResult::Sent;
}

void ConsoleReplyPath::record(const SessionOutcome& o)
{
    using Kind = SessionOutcome::Kind;
    Taken t{scheduler_.now(), Seen::Rejected, o.reply, o.decoded};
    if (o.kind == Kind::Answered || o.kind == Kind::Exception) t.seen = Seen::Decoded;
    if (o.reply.size() < 2) t.seen = Seen::Nothing;
    taken_.push_back(std::move(t));
}

}  // namespace ktm
