/*
 * Carries a request from raw bytes to a timed reply. receive() stamps bytes with engine time and
 * feeds the framer, collect() moves the cut pieces into held_ and marks how many are confirmed,
 * and poll() passes those to handle(), which asks the bus for a reply, lets the fault injector
 * reshape it and queues the result by due time. poll() then hands out what is due. The caller has
 * to keep calling poll(), with msUntilNextEvent() telling it when, because nothing here runs on
 * its own.
 */
#include "sim/SimEngine.h"

#include <algorithm>

#include "platform/TickClock.h"

namespace ktm {

namespace {

// A start of a request that stops short waits this long for the rest (or twice the silence).
constexpr int kMinCompletionGraceMs = 20;
constexpr std::int64_t kMicrosPerMs = 1000;

}  // namespace

SimEngine::SimEngine(SimBus& bus, FaultInjector& faults, TrafficLog& log, const TickClock& clock,
                     LineProbe probe, int turnaroundMs)
    : bus_(bus),
      faults_(faults),
      log_(log),
      clock_(clock),
      probe_(std::move(probe)),
      turnaroundMs_(turnaroundMs),
      framer_(FrameSide::Requests, {.silenceUs = kPtyJitterFloorMs * kMicrosPerMs,
                                    .graceUs = kMinCompletionGraceMs * kMicrosPerMs,
                                    .maxBuffered = RtuFramer::kMaxFrameBytes}),
      lastTick_(clock.tickCount())
{
}

std::int64_t SimEngine::now()
{
    // The 32-bit tick wraps; the difference does not.
    const std::uint32_t tick = clock_.tickCount();
    // Unsigned subtraction gives the true step across the wrap: from 0xFFFFFFF0 to 0x10 it is
    // 0x20, so 32 ms. That holds as long as calls are less than 2^32 ms apart.
    nowMs_ += static_cast<std::uint32_t>(tick - lastTick_);
    lastTick_ = tick;
    return nowMs_;
}

void SimEngine::receive(ByteView bytes)
{
    const std::int64_t t = now();
    collect(t);  // what the silence ended before these bytes
    const int silenceMs = interFrameSilenceMs(probe_().baud);
    if (bytes.empty()) return;
    // Stored only after the first collect(), so that earlier bytes are judged by the silence in
    // force when they came.
    silenceMs_ = silenceMs;
    framer_.setSilenceUs(silenceMs_ * kMicrosPerMs);
    framer_.append(bytes, t * kMicrosPerMs);
    lastRxMs_ = t;
    collect(t);
}

void SimEngine::collect(std::int64_t nowMs)
{
    bool cutFromBurst = false;
    for (RtuFramer::Piece& piece : framer_.take(nowMs * kMicrosPerMs)) {
        // Before the silence the framer cuts nothing but frames and what overflowed its buffer.
        if (piece.kind == RtuFramer::Piece::Kind::Overflow) cutFromBurst = true;
        held_.push_back(std::move(piece.bytes));
    }
    // confirmed_ counts from the front of held_, so confirming the newest piece confirms the older
    // ones too.
    if (cutFromBurst || nowMs - lastRxMs_ >= silenceMs_) confirmed_ = held_.size();
}

void SimEngine::handle(const Bytes& frame)
{
    using Kind = SimBus::Outcome::Kind;
    const SimBus::Outcome outcome = bus_.handle(frame, probe_());
    if (outcome.kind == Kind::Ignored) {
        log_.write(TrafficLog::Mark::Ignored, frame, outcome.note);
        return;
    }
    log_.write(TrafficLog::Mark::Received, frame, outcome.note);
    if (outcome.kind != Kind::Reply) return;

    const int wireMs =
        transmissionMs(outcome.reply.size(), outcome.bitsPerCharacter, outcome.line.baud);
    // Half duplex: a reply never starts while the previous one is still going out.
    const std::int64_t due = std::max(now() + turnaroundMs_, lineFreeAt_) + wireMs;
    // The line counts as busy even when the reply is dropped below. With 5 ms turnaround and 9 ms
    // wire time, two requests handled at 100 fall due at 114 and 123.
    lineFreeAt_ = due;

    FaultInjector::Shaped shaped = faults_.shape(outcome.reply, wireMs);
    if (shaped.bursts.empty()) {
        log_.write(TrafficLog::Mark::Dropped, outcome.reply, shaped.note);
        return;
    }
    for (auto& burst : shaped.bursts) {
        const std::int64_t at = due + burst.offsetMs;
        lineFreeAt_ = std::max(lineFreeAt_, at);
        schedule(at, {std::move(burst.bytes), burst.exitAfter}, shaped.note);
    }
}

void SimEngine::schedule(std::int64_t due, Transmission t, std::string note)
{
    // The new entry has the highest sequence, so among equal due times it goes last and bursts
    // keep their order.
    Scheduled s{due, nextSequence_++, std::move(t), std::move(note)};
    const auto at = std::upper_bound(
        queue_.begin(), queue_.end(), s, [](const Scheduled& a, const Scheduled& b) {
            return a.due < b.due || (a.due == b.due && a.sequence < b.sequence);
        });
    queue_.insert(at, std::move(s));
}

std::vector<SimEngine::Transmission> SimEngine::poll()
{
    collect(now());
    // Frames go to the bus, whatever the framer made of them, which decides and logs.
    const std::vector<Bytes> frames(held_.begin(), held_.begin() + confirmed_);
    held_.erase(held_.begin(), held_.begin() + confirmed_);
    confirmed_ = 0;
    for (const Bytes& frame : frames) handle(frame);

    std::vector<Transmission> out;
    // Read again, since the frames just handled may have queued something that is already due.
    const std::int64_t t = now();
    while (!queue_.empty() && queue_.front().due <= t) {
        Scheduled s = std::move(queue_.front());
        queue_.erase(queue_.begin());
        log_.write(TrafficLog::Mark::Sent, s.transmission.bytes, s.note);
        const bool last = s.transmission.exitAfter;
        out.push_back(std::move(s.transmission));
        if (last) {
            queue_.clear();  // nothing follows an exit
            break;
        }
    }
    return out;
}

std::optional<int> SimEngine::msUntilNextEvent()
{
    const std::int64_t t = now();
    std::optional<std::int64_t> next;
    // Rounded up, 12001 us giving 13 ms, because a wake-up at 12 would come before the framer's
    // deadline.
    if (const auto us = framer_.deadline()) next = (*us + kMicrosPerMs - 1) / kMicrosPerMs;
    if (confirmed_ > 0) {
        next = t;
    } else if (!held_.empty()) {
        next = std::min(next.value_or(lastRxMs_ + silenceMs_), lastRxMs_ + silenceMs_);
    }
    if (!queue_.empty()) next = next ? std::min(*next, queue_.front().due) : queue_.front().due;
    if (!next) return std::nullopt;
    // An overdue event gives 0; a far one is capped at a minute, after which the caller asks
    // again.
    return static_cast<int>(std::clamp<std::int64_t>(*next - t, 0, 60000));
}

}  // namespace ktm
