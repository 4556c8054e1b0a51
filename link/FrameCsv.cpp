#include "link/FrameCsv.h"

namespace ktm {

namespace {

// Quoted only when it has to be: a comma, a quote or a line break.
std::string field(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string FrameCsv::header()
{
    return "frame,host_time_us,direction,port,hex,status,note\r\n";
}

std::string FrameCsv::row(std::size_t number, const CapturedFrame& frame)
{
    return std::to_string(number) + "," + std::to_string(frame.hostUs) + "," +
           FrameRecord::directionName(frame.direction) + "," + std::to_string(frame.port) + "," +
           GetHEXString(frame.bytes) + "," + FrameRecord::statusName(frame.status) + "," +
           field(frame.note) + "\r\n";
}

std::string FrameCsv::of(const FrameRecord& record)
{
    std::string out = header();
    std::size_t number = 0;
    for (const CapturedFrame& frame : record.frames()) out += row(++number, frame);
    return out;
}

}  // namespace ktm
