#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ktm {

// One CSV record as RFC 4180 writes it: fields holding a comma, a quote or a line break in
// double quotes with inner quotes doubled, CRLF at the end.
class CsvWriter {
public:
    static std::string record(const std::vector<std::string>& fields);
    static std::string field(std::string_view text);
};

}  // namespace ktm
