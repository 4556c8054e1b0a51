/*
 * Turns a frame into one line of text stamped with the milliseconds since construction, and keeps
 * its counts whether or not there is a stream to take the line.
 */
#include "sim/TrafficLog.h"

#include "platform/TickClock.h"

namespace ktm {

TrafficLog::TrafficLog(std::ostream* out, const TickClock& clock)
    : out_(out), clock_(&clock), startTick_(clock.tickCount())
{
}

std::string_view TrafficLog::markText(Mark mark)
{
    switch (mark) {
        case Mark::Received:
            return "RX";
        case Mark::Sent:
            return "TX";
        case Mark::Ignored:
            return "IGN";
        case Mark::Dropped:
            return "DROP";
    }
    return "?";
}

std::string TrafficLog::formatLine(std::uint32_t ms, Mark mark, ByteView bytes,
                                   std::string_view note)
{
    std::string line = std::to_string(ms);
    line += ' ';
    line += markText(mark);
    line += ' ';
    line += GetHEXString(bytes);
    if (!note.empty()) {
        line += " # ";
        line += note;
    }
    return line;
}

// The stamp is an unsigned difference, so it survives a wrap of the tick: start 4294967290 and now
// 4 give 10.
void TrafficLog::write(Mark mark, ByteView bytes, std::string_view note)
{
    // Done before the null check, so frames() and lastFrame() hold without a stream too.
    if (mark != Mark::Dropped) {
        ++frames_;
        lastFrame_ = mark;
    }
    if (out_ == nullptr) return;
    *out_ << formatLine(clock_->tickCount() - startTick_, mark, bytes, note) << '\n';
    out_->flush();
}

}  // namespace ktm
