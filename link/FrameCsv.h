#pragma once

#include <string>

#include "link/FrameRecord.h"

namespace ktm {

// The frame record as CSV (RFC 4180, CR LF line ends), one row per frame in the record's
// order: frame number (that of the same frame in a pcap of the record), host time in
// microseconds, direction, port, the bytes as hex display text, status and the note.
class FrameCsv {
public:
    static std::string header();
    static std::string row(std::size_t number, const CapturedFrame& frame);
    static std::string of(const FrameRecord& record);
};

}  // namespace ktm
