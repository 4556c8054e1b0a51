/*
 * Lays captured frames out as CSV text, built whole in memory.
 */
#include "link/FrameCsv.h"

#include "link/CsvWriter.h"

namespace ktm {

std::string FrameCsv::header()
{
    // The column order must match the order of the values in row().
    return CsvWriter::record(
        {"frame", "host_time_us", "direction", "port", "hex", "status", "note"});
}

std::string FrameCsv::row(std::size_t number, const CapturedFrame& frame)
{
    return CsvWriter::record({std::to_string(number), std::to_string(frame.hostUs),
                              std::string(FrameRecord::directionName(frame.direction)),
                              std::to_string(frame.port), GetHEXString(frame.bytes),
                              std::string(FrameRecord::statusName(frame.status)), frame.note});
}

std::string FrameCsv::of(const FrameRecord& record)
{
    std::string out = header();
    std::size_t number = 0;
    // Counted before use, so the oldest frame still held is number 1; frames the limit has dropped
    // are not counted.
    for (const CapturedFrame& frame : record.frames()) out += row(++number, frame);
    return out;
}

}  // namespace ktm
