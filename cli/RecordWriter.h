#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/CliOptions.h"

namespace ktm {

// Prints data as text for people, CSV, or JSON (one object per line for streams). Names are
// given as people read them and type them (random-id); CSV headers and JSON keys are the
// same names in snake_case (random_id), as docs/ktm27qx-output.schema.json lists them.
class RecordWriter {
public:
    struct Cell {
        std::string text;     // for people, with its unit
        std::string plain;    // for CSV, without the unit
        nlohmann::json json;  // for JSON
    };

    RecordWriter(OutputFormat format, std::FILE* out) : format_(format), out_(out) {}

    // One record of named values: text as "name  value" lines, CSV as a header and a row, JSON
    // as one object.
    void record(const std::vector<std::string>& names, const std::vector<Cell>& cells);

    // A stream of rows under fixed columns: text as aligned columns under a header, CSV with a
    // header line, JSON as one object per line. Each row is flushed as it comes.
    void columns(std::vector<std::string> names, std::vector<int> textWidths);
    void row(const std::vector<Cell>& cells);

    // A text value: "-" for people when there is none, an empty CSV cell, JSON null.
    static Cell textCell(const std::string& text);
    static nlohmann::json textOrNull(const std::string& text);

    static std::string csvField(const std::string& text);
    // A name as a CSV header and a JSON key: "update-time" -> "update_time".
    static std::string key(std::string_view name);

private:
    void put(const std::string& line);

    OutputFormat format_;
    std::FILE* out_;
    std::vector<std::string> names_;
    std::vector<int> widths_;
};

}  // namespace ktm
