/*
 * Splits CSV text into records in one forward pass: a single index walks the bytes, the outer loop
 * builds a record and the inner one a field, while a line counter serves the error messages and
 * the records' positions. The first fault ends the parse, and the result keeps the records
 * finished before it.
 */
#include "commission/CsvReader.h"

namespace ktm {

CsvReader::Result CsvReader::parse(std::string_view text)
{
    Result out;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);

    int line = 1;
    std::size_t i = 0;
    const auto fail = [&](const std::string& why) {
        out.error = "line " + std::to_string(line) + ": " + why;
        return out;
    };
    while (i < text.size()) {
        Record record;
        record.line = line;
        record.terminated = false;
        while (true) {
            std::string field;
            if (i < text.size() && text[i] == '"') {
                const int opened = line;
                ++i;
                while (true) {
                    if (i >= text.size()) {
                        // The error names the line where the quote opened; line has by now counted
                        // the breaks inside the field.
                        line = opened;
                        return fail("a quoted field is not closed");
                    }
                    const char c = text[i++];
                    if (c == '"') {
                        // A doubled quote stands for one: "a""b" yields a"b.
                        if (i < text.size() && text[i] == '"') {
                            field += '"';
                            ++i;
                            continue;
                        }
                        break;
                    }
                    if (c == '\n') ++line;
                    field += c;
                }
                // After the closing quote only a separator or the end of the record.
                if (i < text.size() && text[i] != ',' && text[i] != '\n' &&
                    !(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
                    return fail("text after a closing quote");
                }
            } else {
                // A CR ends the field only when an LF follows; a lone one is kept as text.
                while (i < text.size() && text[i] != ',' && text[i] != '\n' &&
                       !(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
                    if (text[i] == '"') return fail("a quote inside an unquoted field");
                    field += text[i++];
                }
            }
            record.fields.push_back(std::move(field));
            // The text ended without a line end, so terminated stays false.
            if (i >= text.size()) break;
            if (text[i] == ',') {
                ++i;
                // A comma at the very end still opens a last, empty field: "a," gives two fields.
                if (i >= text.size()) {
                    record.fields.emplace_back();
                    break;
                }
                continue;
            }
            i += text[i] == '\r' ? 2 : 1;
            ++line;
            record.terminated = true;
            break;
        }
        out.records.push_back(std::move(record));
    }
    return out;
}

}  // namespace ktm
