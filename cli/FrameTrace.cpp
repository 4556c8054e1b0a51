/*
 * Writes the trace, one line a call, to a stream it neither opens nor closes.
 */
#include "cli/FrameTrace.h"

#include <string>

namespace ktm {

void FrameTrace::frame(std::int64_t hostUs, std::string_view direction, ByteView bytes,
                       std::string_view note) const
{
    std::string line = "host time " + std::to_string(hostUs) + " us  " + std::string(direction) +
                       "  " + GetHEXString(bytes);
    if (!note.empty()) line += "  (" + std::string(note) + ")";
    line += '\n';
    std::fputs(line.c_str(), out_);
}

void FrameTrace::note(std::string_view text) const
{
    // The length is passed along because a string_view need not end in a zero byte.
    std::fprintf(out_, "%.*s\n", static_cast<int>(text.size()), text.data());
}

}  // namespace ktm
