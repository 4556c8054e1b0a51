/*
 * Writes cells as text, CSV or JSON lines; the format set at construction decides which of a
 * cell's three forms is used. record() is complete in itself, while row() depends on the names and
 * widths that columns() stored, so columns() comes first. Lines leave through put(), which
 * flushes, so a reader on a pipe sees each one at once.
 */
#include "cli/RecordWriter.h"

#include <algorithm>

#include "link/CsvWriter.h"

namespace ktm {

namespace {

std::string padded(const std::string& text, int width)
{
    // Widths count characters; "°" is two bytes in UTF-8.
    const auto chars = static_cast<int>(std::count_if(text.begin(), text.end(), [](char c) {
        // UTF-8 continuation bytes have the bits 10xxxxxx, so leaving them out counts each code
        // point once.
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
    // At least one space follows even an overlong text, which keeps neighbouring columns apart and
    // the count from going negative. "21.5 °C" in a width of 12 is 7 characters and gets 5 spaces.
    return text + std::string(static_cast<std::size_t>(std::max(1, width - chars)), ' ');
}

std::string joinCsv(const std::vector<std::string>& fields)
{
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) line += ',';
        line += RecordWriter::csvField(fields[i]);
    }
    return line;
}

std::string joinCsvHeader(const std::vector<std::string>& names)
{
    std::vector<std::string> keys;
    keys.reserve(names.size());
    for (const auto& n : names) keys.push_back(RecordWriter::key(n));
    return joinCsv(keys);
}

}  // namespace

std::string RecordWriter::key(std::string_view name)
{
    std::string out(name);
    std::replace(out.begin(), out.end(), '-', '_');
    return out;
}

RecordWriter::Cell RecordWriter::textCell(const std::string& text)
{
    return {text.empty() ? "-" : text, text, textOrNull(text)};
}

nlohmann::json RecordWriter::textOrNull(const std::string& text)
{
    return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text);
}

std::string RecordWriter::csvField(const std::string& text)
{
    return CsvWriter::field(text);
}

void RecordWriter::put(const std::string& line)
{
    std::fputs(line.c_str(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
}

void RecordWriter::record(const std::vector<std::string>& names, const std::vector<Cell>& cells)
{
    switch (format_) {
        case OutputFormat::Text: {
            std::size_t width = 0;
            for (const auto& n : names) width = std::max(width, n.size());
            // Names and cells are paired by index, so there must be at least as many cells as
            // names.
            for (std::size_t i = 0; i < names.size(); ++i) {
                put(padded(names[i], static_cast<int>(width) + 2) + cells[i].text);
            }
            break;
        }
        case OutputFormat::Csv: {
            std::vector<std::string> values;
            for (const auto& c : cells) values.push_back(c.plain);
            put(joinCsvHeader(names));
            put(joinCsv(values));
            break;
        }
        case OutputFormat::Json: {
            // The ordered type keeps the keys in the order of the names; plain nlohmann::json
            // would sort them.
            nlohmann::ordered_json object = nlohmann::ordered_json::object();
            for (std::size_t i = 0; i < names.size(); ++i) object[key(names[i])] = cells[i].json;
            put(object.dump());
            break;
        }
    }
}

void RecordWriter::columns(std::vector<std::string> names, std::vector<int> textWidths)
{
    names_ = std::move(names);
    widths_ = std::move(textWidths);
    // One width per name from here on: missing ones become 12 and surplus ones are dropped, so a
    // caller may pass an empty list.
    widths_.resize(names_.size(), 12);
    // JSON prints nothing here, since its names appear as keys in each row.
    if (format_ == OutputFormat::Csv) put(joinCsvHeader(names_));
    if (format_ == OutputFormat::Text) {
        std::string header;
        for (std::size_t i = 0; i < names_.size(); ++i) header += padded(names_[i], widths_[i]);
        while (!header.empty() && header.back() == ' ') header.pop_back();
        put(header);
    }
}

void RecordWriter::row(const std::vector<Cell>& cells)
{
    switch (format_) {
        case OutputFormat::Text: {
            std::string line;
            for (std::size_t i = 0; i < cells.size(); ++i) {
                line += padded(cells[i].text, i < widths_.size() ? widths_[i] : 12);
            }
            while (!line.empty() && line.back() == ' ') line.pop_back();
            put(line);
            break;
        }
        case OutputFormat::Csv: {
            std::vector<std::string> values;
            for (const auto& c : cells) values.push_back(c.plain);
            put(joinCsv(values));
            break;
        }
        case OutputFormat::Json: {
            nlohmann::ordered_json object = nlohmann::ordered_json::object();
            // Stops at the shorter list, because a cell without a name would have no key.
            for (std::size_t i = 0; i < cells.size() && i < names_.size(); ++i) {
                object[key(names_[i])] = cells[i].json;
            }
            put(object.dump());
            break;
        }
    }
}

}  // namespace ktm
