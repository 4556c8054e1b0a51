/*
 * Turns a plan's CSV text into a list of module settings, or into the list of its faults. Loading
 * first reads the file into memory under a size limit and passes the text to parsing, which checks
 * the header, then each record cell by cell. Faults in cells and rows are collected while the work
 * goes on, and the plan is handed out only if that list is still empty at the end. Fault texts may
 * quote the plan's own bytes, so they are escaped when a fault is turned into text.
 */
#include "commission/Plan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "commission/CsvReader.h"
#include "commission/SettingText.h"
#include "link/SerialCodes.h"
#include "protocol/NumberText.h"

namespace ktm {

namespace {

// The result is a view into the caller's text and must not outlive it. Only spaces and tabs go; a
// carriage return or line feed would stay.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Control characters as \xNN (C0 and DEL) or \u00NN (C1, as UTF-8 encodes them), and the
// backslash doubled: a plan's bytes go to a terminal only as text, never as a command that
// moves the cursor, clears the screen or sets the window's title.
std::string escaped(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because a plain char may be negative from 0x80 up: it would then count as
        // below 0x20 and index kHex out of range.
        const auto c = static_cast<unsigned char>(text[i]);
        // At the end of the text next is 0, so a lone trailing 0xC2 is copied as it stands.
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (c < 0x20 || c == 0x7F) {
            out += {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            out += {'\\', 'u', '0', '0', kHex[next >> 4], kHex[next & 0xF]};
            ++i;
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Larger than any plan of modules on one line could be; a device or /dev/zero is no plan.
constexpr std::size_t kMaxPlanBytes = 1 << 20;

std::optional<std::string> readPlan(const std::string& path, std::string& out)
{
    // Reads errno when called, so it has to run before any other call, such as close, can change
    // it.
    const auto failure = [&] { return "cannot read " + path + ": " + std::strerror(errno); };
    // Looked at before it is opened: opening a device may already do something.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return failure();
    if (!S_ISREG(st.st_mode)) return path + " is not a regular file";
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return failure();
    std::optional<std::string> error;
    // The path may have come to name something else since the first look, so the opened file
    // itself is checked; O_NONBLOCK keeps the open from hanging on a FIFO.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = path + " is not a regular file";
    } else {
        char buffer[65536];
        // A file of exactly 1048576 bytes still gets one more read, which finds the end; one byte
        // more ends the loop with out over the limit. So at most one buffer beyond the limit is
        // held in memory.
        while (out.size() <= kMaxPlanBytes) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) error = failure();
            if (n <= 0) break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        if (!error && out.size() > kMaxPlanBytes) {
            error = path + " is larger than a plan can be (1 MiB)";
        }
    }
    ::close(fd);
    return error;
}

}  // namespace

std::string PlanError::text() const
{
    std::string out;
    if (row > 0) out = "row " + std::to_string(row);
    if (!column.empty()) out += (out.empty() ? "" : ", ") + std::string("column ") + column;
    // Escaped once, over the whole line, since column can be a header cell as typed. Escaping a
    // part earlier would double its backslashes twice.
    return escaped(out.empty() ? message : out + ": " + message);
}

Plan::Parsed Plan::parse(std::string_view csv)
{
    Parsed out;
    const CsvReader::Result read = CsvReader::parse(csv);
    if (read.error) {
        out.errors.push_back({0, {}, "not a CSV file: " + *read.error});
        return out;
    }
    // Records counted as a spreadsheet counts rows, blank ones included.
    const auto& records = read.records;
    if (records.empty() || CsvReader::blank(records.front())) {
        out.errors.push_back({1, {}, "the header row naming the columns is missing"});
        return out;
    }

    Plan plan;
    const auto& header = records.front().fields;
    std::vector<std::optional<RegisterId>> columnIds;
    std::set<RegisterId> seen;
    for (const auto& cell : header) {
        const std::string name(trimmed(cell));
        const auto id = SettingText::settingNamed(name);
        if (!id) {
            out.errors.push_back({1, name,
                                  "unknown column; the plan takes address, baud, parity, "
                                  "stop-bits, update-time, offset and led-mode"});
        } else if (!seen.insert(*id).second) {
            out.errors.push_back({1, name, "the column is given twice"});
        } else {
            plan.columns_.push_back(*id);
        }
        // Pushed for unknown and repeated columns too, so that index c means the same cell in
        // columnIds, header and each record.
        columnIds.push_back(id);
    }

    std::map<std::uint16_t, int> rowOfAddress;
    for (std::size_t r = 1; r < records.size(); ++r) {
        const auto& record = records[r];
        const int rowNumber = static_cast<int>(r) + 1;
        // A blank line is no module, even in a plan of one column.
        if (CsvReader::blank(record)) continue;
        if (record.fields.size() != header.size()) {
            out.errors.push_back({rowNumber,
                                  {},
                                  std::to_string(record.fields.size()) +
                                      " cells where the header has " +
                                      std::to_string(header.size())});
            // The cell loop indexes the record by the header's width, so a shorter record must not
            // reach it.
            continue;
        }
        PlanRow row;
        row.row = rowNumber;
        for (std::size_t c = 0; c < header.size(); ++c) {
            const std::string_view cell = trimmed(record.fields[c]);
            if (cell.empty() || !columnIds[c]) continue;
            const RegisterInfo& info = RegisterMap::info(*columnIds[c]);
            const SettingText::Parsed value = SettingText::parse(info, cell);
            if (!value.bits) {
                out.errors.push_back({rowNumber, std::string(info.name), value.error});
                continue;
            }
            // Commissioned at a rate the PC cannot run, the module would be out of its reach.
            const std::string setting = SettingText::text(info, *value.bits);
            // The value is turned back from register bits into text to get the rate as a number;
            // for other settings rate stays empty and the check is passed over.
            const auto rate =
                info.id == RegisterId::Baud ? NumberText::parseWholeNumber(setting) : std::nullopt;
            if (rate && !sio::hasBaudRate(static_cast<long>(*rate))) {
                out.errors.push_back({rowNumber, std::string(info.name),
                                      "this PC cannot run " + setting +
                                          " baud: the module would be out of its reach"});
                continue;
            }
            row.settings[info.id] = *value.bits;
        }
        if (const auto a = row.settings.find(RegisterId::Address); a != row.settings.end()) {
            // emplace keeps the first row: if rows 2, 5 and 7 share an address, the errors on 5
            // and 7 both name row 2.
            const auto [it, fresh] = rowOfAddress.emplace(a->second, rowNumber);
            if (!fresh) {
                out.errors.push_back({rowNumber, "address",
                                      "address " + std::to_string(a->second) +
                                          " is already the target of row " +
                                          std::to_string(it->second)});
            }
        }
        // Rows with faults are added as well, which does no harm because any error withholds the
        // whole plan.
        plan.rows_.push_back(std::move(row));
    }
    if (out.errors.empty() && plan.rows_.empty()) {
        out.errors.push_back({0, {}, "the plan has no module rows"});
    }
    if (out.errors.empty()) out.plan = std::move(plan);
    return out;
}

Plan::Parsed Plan::load(const std::string& path)
{
    std::string text;
    if (auto error = readPlan(path, text)) {
        Parsed out;
        out.errors.push_back({0, {}, *error});
        return out;
    }
    return parse(text);
}

}  // namespace ktm
