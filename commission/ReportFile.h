#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commission/CommissionRecord.h"

namespace ktm {

// REPORT.csv: a header, then one row per plan row tried, each written with one write() and
// fsync'ed before the run goes on, so that a run cut off anywhere (Ctrl-C, a vanished
// adapter, SIGKILL) leaves a valid CSV of the rows done. Columns: time, plan-row, random-id,
// result (passed, failed, or writing for an intent), one per step (passed, "failed: reason",
// or empty when not reached), found-at, before-<setting> and after-<setting> for the seven
// settings, then planned-<setting>: what the writes aimed at. An intent row goes in before
// the first write to a module. Reports of the first format (without the planned columns) are
// read, and get those columns when resumed.
//
// A run holds its report locked (flock) from its open to its end, so that a second run on it
// is refused. A report is only ever a regular file of its own: a symbolic link, a FIFO, a
// device or a socket is refused without being written.
class ReportFile {
public:
    ~ReportFile();
    ReportFile(ReportFile&& other) noexcept;
    ReportFile& operator=(ReportFile&&) = delete;
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;

    static std::vector<std::string> header();

    // A report read back, for --resume.
    struct Contents {
        std::vector<CommissionRecord> rows;      // every row in file order, intents included
        std::vector<CommissionRecord> records;   // the rows that are no intent
        std::set<int> passedRows;                // plan rows that passed
        std::map<std::uint16_t, int> passedIds;  // random IDs of passed rows, by plan row
        std::optional<std::string> error;
        bool firstFormat = false;  // without the planned columns
    };

    struct Opened;
    // A new report: refused when the file exists and is not empty, so that no report is
    // overwritten by accident.
    static Opened create(const std::string& path);
    // Goes on with an existing report: its header must be a report's; a last row cut off
    // before its line end is removed. An empty file (a run killed before its header was
    // written) gets the header. The contents come with it, read under the lock.
    static Opened resume(const std::string& path);

    // Appends the row and waits until it is on the disk; the reason when it could not.
    std::optional<std::string> append(const CommissionRecord& record);
    const std::string& path() const { return path_; }
    // The report's absolute path, which names it in the module register.
    const std::string& absolutePath() const { return absolutePath_; }

    static Contents read(const std::string& path);
    static std::vector<std::string> fields(const CommissionRecord& record);

private:
    ReportFile(std::string path, int fd);
    // read, of the file's text already read.
    static Contents parse(const std::string& path, std::string text);
    // A report of the first format, text being its whole rows, gets the planned columns.
    std::optional<std::string> upgrade(const std::string& text, mode_t mode);

    std::string path_;
    std::string absolutePath_;
    int fd_ = -1;
};

struct ReportFile::Opened {
    std::optional<ReportFile> report;
    std::string error;   // set when report is empty
    bool inUse = false;  // another run holds it
    Contents contents;   // resume only
};

}  // namespace ktm
