#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "console/CommandTable.h"
#include "link/Session.h"
#include "link/cComm.h"
#include "platform/fake/VirtualScheduler.h"
#include "platform/fake/VirtualTimer.h"
#include "protocol/ReplyDecoder.h"

namespace ktm {

// How the console takes replies from the link, through the console-paced session: every
// OnComm (re)starts the reply timer; at its tick the bytes are taken, fewer than two bytes
// count as nothing, bytes that are no good frame or frames that do not answer the request in
// flight are dropped, and only the answer is decoded under the code of the request in
// flight. With a zero delay the bytes are taken in the OnComm handler itself, as a plain
// link client would. Requests go out through send(), so that the session knows them.
//
// It also watches the link after every poll (the highest DataLen seen) and counts OnComm.
class ConsoleReplyPath {
public:
    static constexpr int kConsoleReplyDelayMs = 300;

    enum class Seen { Nothing, Rejected, Decoded };
    struct Taken {
        std::int64_t at;
        Seen seen;
        Bytes frame;           // every byte taken
        DecodeResult decoded;  // for Seen::Decoded only
    };

    // The link must have been given pollTimer with InitObject already.
    ConsoleReplyPath(cComm& comm, VirtualScheduler& scheduler, Timer& pollTimer,
                     int replyDelayMs = kConsoleReplyDelayMs);
    ~ConsoleReplyPath();
    ConsoleReplyPath(const ConsoleReplyPath&) = delete;
    ConsoleReplyPath& operator=(const ConsoleReplyPath&) = delete;

    // The PendingRequest code that replies are decoded under from now on.
    void setPendingRequest(int code) { session_.expect(CommandTable::expectationOf(code)); }
    // Writes the request through the session; true when every byte went out.
    bool send(ByteView frame);

    const std::vector<Taken>& taken() const { return taken_; }
    const std::vector<std::int64_t>& onCommAt() const { return onCommAt_; }
    int maxDataLen() const { return maxDataLen_; }
    bool replyTimerRunning() const { return replyTimer_->isEnabled(); }

private:
    void record(const SessionOutcome& outcome);

    cComm& comm_;
    VirtualScheduler& scheduler_;
    Timer& pollTimer_;
    std::unique_ptr<VirtualTimer> replyTimer_;
    Session session_;
    int onCommId_ = 0;
    int pollWatchId_ = 0;
    std::vector<Taken> taken_;
    std::vector<std::int64_t> onCommAt_;
    int maxDataLen_ = 0;
};

}  // namespace ktm
