// The CSV reader and the plan under any text. Aborts on a broken invariant; the sanitizers
// catch the rest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "commission/CsvReader.h"
#include "commission/Plan.h"
#include "link/CsvWriter.h"

namespace {

void require(bool ok)
{
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ktm::CsvReader::Result read = ktm::CsvReader::parse(text);

    int lastLine = 0;
    for (const auto& record : read.records) {
        require(!record.fields.empty());
        require(record.line > lastLine);
        lastLine = record.line;
    }
    // Whatever was read, written again, reads back the same (a field starting with a byte
    // order mark aside: the reader skips one at the start of the text).
    if (!read.error && !read.records.empty() &&
        !read.records.front().fields.front().starts_with("\xEF\xBB\xBF")) {
        std::string again;
        for (const auto& record : read.records) again += ktm::CsvWriter::record(record.fields);
        const ktm::CsvReader::Result back = ktm::CsvReader::parse(again);
        require(!back.error);
        require(back.records.size() == read.records.size());
        for (std::size_t i = 0; i < back.records.size(); ++i) {
            require(back.records[i].fields == read.records[i].fields);
        }
    }

    // A plan is either whole or refused with at least one reason, never both.
    const ktm::Plan::Parsed plan = ktm::Plan::parse(text);
    require(plan.plan.has_value() == plan.errors.empty());
    if (plan.plan) {
        for (const auto& row : plan.plan->rows()) require(row.row >= 2);
    }
    return 0;
}
