#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ktm {

// Comma-separated values as RFC 4180 has them: fields in double quotes may hold commas, line
// breaks and doubled quotes; records end with CRLF or LF; the last one may lack its line end.
// A leading UTF-8 byte order mark (spreadsheets write one) is skipped.
class CsvReader {
public:
    struct Record {
        int line = 0;  // line of the file where the record starts, from 1
        std::vector<std::string> fields;
        // False only for the last record when the text ends inside it (no line end after it):
        // what a writer that was cut off leaves.
        bool terminated = true;
    };
    struct Result {
        std::vector<Record> records;
        std::optional<std::string> error;  // the first fault; records hold what came before it
    };

    static Result parse(std::string_view text);
    // A record of one empty field: a blank line.
    static bool blank(const Record& record)
    {
        return record.fields.size() == 1 && record.fields[0].empty();
    }
};

}  // namespace ktm
