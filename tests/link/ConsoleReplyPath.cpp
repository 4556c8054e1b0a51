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
      replyDelayMs_(replyDelayMs)
{
    replyTimer_->setInterval(std::max(1, replyDelayMs));
    replyTimer_->connect([this] {
        replyTimer_->setEnabled(false);
        takeReply();
    });
    onCommId_ = comm_.OnComm.connect([this] {
        onCommAt_.push_back(scheduler_.now());
        if (replyDelayMs_ == 0) {
            takeReply();
            return;
        }
        replyTimer_->setEnabled(false);
        replyTimer_->setEnabled(true);
    });
    // Connected after the link's own receiver, so it sees DataLen as each poll left it.
    pollWatchId_ =
        pollTimer_.connect([this] { maxDataLen_ = std::max(maxDataLen_, comm_.DataLen()); });
}

ConsoleReplyPath::~ConsoleReplyPath()
{
    comm_.OnComm.disconnect(onCommId_);
    pollTimer_.disconnect(pollWatchId_);
}

void ConsoleReplyPath::takeReply()
{
    // GetData hands out one stale byte when there is nothing; the record keeps real bytes only.
    const bool any = comm_.DataLen() > 0;
    Taken t{scheduler_.now(), Seen::Nothing, comm_.GetData(), {}};
    if (!any) t.frame.clear();
    if (t.frame.size() >= 2) {
        if (CheckCRC(t.frame, static_cast<std::int16_t>(t.frame.size()))) {
            t.seen = Seen::Decoded;
            t.decoded = DecodeReply(t.frame, pendingRequest_, GuardSettings::kDefaultResetGuard);
        } else {
            t.seen = Seen::Rejected;
        }
    }
    taken_.push_back(std::move(t));
}

}  // namespace ktm
