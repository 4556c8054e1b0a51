#include "commission/ReportFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "commission/CsvReader.h"
#include "commission/SettingText.h"
#include "link/CsvWriter.h"
#include "protocol/NumberText.h"

namespace ktm {

namespace {

constexpr std::string_view kPassed = "passed";
constexpr std::string_view kFailed = "failed";
constexpr std::string_view kWriting = "writing";
constexpr std::string_view kFailedPrefix = "failed: ";
constexpr std::size_t kFixedColumns = 4 + kCommissionSteps.size() + 1;
// The first format ends with the after- columns.
constexpr std::size_t kFirstFormatColumns = kFixedColumns + 2 * SettingText::kSettings.size();

std::string systemError(const std::string& what, const std::string& path)
{
    return what + " " + path + ": " + std::strerror(errno);
}

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<std::string> readAll(int fd, std::string& out)
{
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::string(std::strerror(errno));
        if (n == 0) return std::nullopt;
        out.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
}

// The directory entry of a new file is on the disk only once its directory is synced.
void syncDirectoryOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// A report is written only into a regular file of its own: writing through a link would
// change a file elsewhere, and a FIFO or a device would hang the run or take its rows away.
std::optional<std::string> refusal(const std::string& path, const struct stat& st)
{
    const std::string what = "the report " + path;
    if (S_ISREG(st.st_mode)) return std::nullopt;
    if (S_ISLNK(st.st_mode))
        return what + " is a symbolic link; a report is not written through one";
    if (S_ISFIFO(st.st_mode)) return what + " is a FIFO, not a regular file";
    if (S_ISSOCK(st.st_mode)) return what + " is a socket, not a regular file";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return what + " is a device, not a regular file";
    if (S_ISDIR(st.st_mode)) return what + " is a directory";
    return what + " is not a regular file";
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

struct Held {
    int fd = -1;
    std::string error;
    bool inUse = false;
};

std::string inUse(const std::string& path)
{
    return "the report " + path + " is in use by another run; try again when it has ended";
}

// Takes the run's lock on the open report for as long as it runs, as SQLite locks the
// register. A run that locked a report another run has just renamed a new one over holds
// nothing: the path must still name what it locked.
Held lock(int fd, const std::string& path)
{
    struct stat opened {};
    struct stat named {};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        const std::string error = held ? inUse(path) : systemError("cannot lock the report", path);
        ::close(fd);
        return {-1, error, held};
    }
    if (::fstat(fd, &opened) != 0 || ::lstat(path.c_str(), &named) != 0 ||
        !sameFile(opened, named)) {
        ::close(fd);
        return {-1, inUse(path), true};
    }
    return {fd, {}, false};
}

// Opens the regular file lstat saw at path, never following a link, and locks it. Non-blocking
// for the open alone, so that a FIFO put there since cannot hang it.
Held openExisting(const std::string& path, int flags, const struct stat& seen)
{
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return {-1, systemError("cannot open the report", path), false};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !sameFile(st, seen)) {
        ::close(fd);
        return {-1, "the report " + path + " changed while it was opened; try again", false};
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return lock(fd, path);
}

ReportFile::Opened refused(std::string error, bool inUse = false)
{
    ReportFile::Opened out;
    out.error = std::move(error);
    out.inUse = inUse;
    return out;
}

}  // namespace

ReportFile::ReportFile(std::string path, int fd) : path_(std::move(path)), fd_(fd)
{
    char* absolute = ::realpath(path_.c_str(), nullptr);
    absolutePath_ = absolute != nullptr ? std::string(absolute) : path_;
    std::free(absolute);
}

ReportFile::~ReportFile()
{
    if (fd_ >= 0) ::close(fd_);
}

ReportFile::ReportFile(ReportFile&& other) noexcept
    : path_(std::move(other.path_)),
      absolutePath_(std::move(other.absolutePath_)),
      fd_(std::exchange(other.fd_, -1))
{
}

std::vector<std::string> ReportFile::header()
{
    std::vector<std::string> out{"time", "plan-row", "random-id", "result"};
    for (const auto step : kCommissionSteps) out.emplace_back(stepName(step));
    out.emplace_back("found-at");
    for (const char* side : {"before-", "after-", "planned-"}) {
        for (const auto id : SettingText::kSettings) {
            out.push_back(side + std::string(RegisterMap::info(id).name));
        }
    }
    return out;
}

std::vector<std::string> ReportFile::fields(const CommissionRecord& record)
{
    const std::string_view result =
        record.writing ? kWriting : (record.passed() ? kPassed : kFailed);
    std::vector<std::string> out{record.time, std::to_string(record.planRow),
                                 record.randomId ? std::to_string(*record.randomId) : "",
                                 std::string(result)};
    for (const auto step : kCommissionSteps) {
        const StepResult& s = record.step(step);
        switch (s.state) {
            case StepResult::State::NotReached:
                out.emplace_back();
                break;
            case StepResult::State::Passed:
                out.emplace_back(kPassed);
                break;
            case StepResult::State::Failed:
                out.push_back(std::string(kFailedPrefix) + s.reason);
                break;
        }
    }
    out.push_back(record.foundAt);
    for (const auto* values : {&record.before, &record.after, &record.planned}) {
        for (const auto id : SettingText::kSettings) {
            const auto it = values->find(id);
            out.push_back(
                it == values->end() ? "" : SettingText::text(RegisterMap::info(id), it->second));
        }
    }
    return out;
}

ReportFile::Opened ReportFile::create(const std::string& path)
{
    struct stat st {};
    Held held;
    if (::lstat(path.c_str(), &st) == 0) {
        if (auto why = refusal(path, st)) return refused(*why);
        if (st.st_size > 0) {
            return refused("the report " + path +
                           " already exists; resume it or choose another name");
        }
        held = openExisting(path, O_WRONLY | O_APPEND, st);
    } else if (errno == ENOENT) {
        // O_EXCL: a link (even a dangling one) or a file put there since is not written.
        const int fd = ::open(
            path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) return refused(systemError("cannot create the report", path));
        held = lock(fd, path);
    } else {
        return refused(systemError("cannot create the report", path));
    }
    if (held.fd < 0) return refused(held.error, held.inUse);
    ReportFile report(path, held.fd);
    if (::fstat(held.fd, &st) != 0 || st.st_size > 0) {
        return refused("the report " + path + " already exists; resume it or choose another name");
    }
    if (!writeAll(held.fd, CsvWriter::record(header())) || ::fsync(held.fd) != 0) {
        return refused(systemError("cannot write the report", path));
    }
    syncDirectoryOf(path);
    Opened out;
    out.report.emplace(std::move(report));
    return out;
}

ReportFile::Opened ReportFile::resume(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return refused(systemError("cannot open the report", path));
    }
    if (auto why = refusal(path, st)) return refused(*why);
    const Held held = openExisting(path, O_RDWR | O_APPEND, st);
    if (held.fd < 0) return refused(held.error, held.inUse);
    ReportFile report(path, held.fd);

    std::string text;
    if (auto error = readAll(held.fd, text)) {
        return refused("cannot read " + path + ": " + *error);
    }
    Contents contents = parse(path, text);
    if (contents.error) return refused(*contents.error);
    // A row cut off before its line end is no row: it goes, and the run redoes it.
    const auto end = text.find_last_of('\n');
    const auto whole = end == std::string::npos ? 0 : end + 1;
    if (whole < text.size() &&
        (::ftruncate(held.fd, static_cast<off_t>(whole)) != 0 || ::fsync(held.fd))) {
        return refused(systemError("cannot repair the report", path));
    }
    if (whole == 0) {
        if (!writeAll(held.fd, CsvWriter::record(header())) || ::fsync(held.fd) != 0) {
            return refused(systemError("cannot write the report", path));
        }
    } else if (contents.firstFormat) {
        text.resize(whole);
        if (auto error = report.upgrade(text, st.st_mode)) return refused(*error);
    }
    Opened out;
    out.report.emplace(std::move(report));
    out.contents = std::move(contents);
    return out;
}

std::optional<std::string> ReportFile::upgrade(const std::string& text, mode_t mode)
{
    // Rewritten whole beside it and renamed over it, so that the report is either the old one
    // or the new one: every row it had, with the planned columns empty.
    std::string rewritten = CsvWriter::record(header());
    const CsvReader::Result csv = CsvReader::parse(text);
    for (std::size_t r = 1; r < csv.records.size(); ++r) {
        std::vector<std::string> f = csv.records[r].fields;
        f.resize(header().size());
        rewritten += CsvWriter::record(f);
    }
    std::string temporary = path_ + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_APPEND | O_CLOEXEC);
    if (fd < 0) return systemError("cannot write the report beside", path_);
    // Locked before it takes the report's name: a run that opens it then finds it in use.
    if (::fchmod(fd, mode & 07777) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        !writeAll(fd, rewritten) || ::fsync(fd) != 0 ||
        ::rename(temporary.c_str(), path_.c_str()) != 0) {
        const std::string error =
            systemError("cannot add the planned columns to the report", path_);
        ::close(fd);
        ::unlink(temporary.c_str());
        return error;
    }
    syncDirectoryOf(path_);
    ::close(fd_);
    fd_ = fd;
    return std::nullopt;
}

std::optional<std::string> ReportFile::append(const CommissionRecord& record)
{
    if (!writeAll(fd_, CsvWriter::record(fields(record))) || ::fsync(fd_) != 0) {
        return systemError("cannot write the report", path_);
    }
    return std::nullopt;
}

// Without the lock: a look at a report, which may be in a run's hands.
ReportFile::Contents ReportFile::read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Contents out;
        out.error = systemError("cannot read", path);
        return out;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parse(path, text.str());
}

ReportFile::Contents ReportFile::parse(const std::string& path, std::string text)
{
    Contents out;
    // The last row of a run cut off while writing it may lack its line end: it counts as
    // not written. Report fields never hold line breaks, so the last one ends every row.
    const auto end = text.find_last_of('\n');
    text.resize(end == std::string::npos ? 0 : end + 1);
    // A run killed before its header was on the disk did nothing.
    if (text.empty()) return out;
    const CsvReader::Result csv = CsvReader::parse(text);
    if (csv.error) {
        out.error = "the report " + path + " is no CSV: " + *csv.error;
        return out;
    }
    const std::vector<std::string> current = header();
    const auto* head = csv.records.empty() ? nullptr : &csv.records.front().fields;
    out.firstFormat = head != nullptr && head->size() == kFirstFormatColumns &&
                      std::equal(head->begin(), head->end(), current.begin());
    if (head == nullptr || (*head != current && !out.firstFormat)) {
        out.error = "the report " + path + " has no report header";
        return out;
    }
    const std::size_t columns = head->size();
    for (std::size_t r = 1; r < csv.records.size(); ++r) {
        const auto& f = csv.records[r].fields;
        const std::string where =
            "the report " + path + ", line " + std::to_string(csv.records[r].line) + ": ";
        const auto row = NumberText::parseWholeNumber(f.size() > 1 ? f[1] : "");
        if (f.size() != columns || !row) {
            out.error = where + "not a report row";
            return out;
        }
        CommissionRecord record;
        record.time = f[0];
        record.planRow = static_cast<int>(*row);
        if (const auto id = NumberText::parseWholeNumber(f[2]); id && *id <= 0xFFFF) {
            record.randomId = static_cast<std::uint16_t>(*id);
        }
        record.writing = f[3] == kWriting;
        for (std::size_t s = 0; s < kCommissionSteps.size(); ++s) {
            const std::string& cell = f[4 + s];
            StepResult& step = record.steps[s];
            if (cell == kPassed) {
                step.state = StepResult::State::Passed;
            } else if (cell.starts_with(kFailed)) {
                step.state = StepResult::State::Failed;
                if (cell.starts_with(kFailedPrefix))
                    step.reason = cell.substr(kFailedPrefix.size());
            }
        }
        record.foundAt = f[4 + kCommissionSteps.size()];
        std::size_t c = kFixedColumns;
        for (auto* values : {&record.before, &record.after, &record.planned}) {
            if (c >= columns) break;
            for (const auto id : SettingText::kSettings) {
                const std::string& cell = f[c++];
                if (cell.empty()) continue;
                if (const auto parsed = SettingText::parse(RegisterMap::info(id), cell);
                    parsed.bits) {
                    (*values)[id] = *parsed.bits;
                }
            }
        }
        if (!record.writing && record.passed() && f[3] == kPassed) {
            out.passedRows.insert(record.planRow);
            if (record.randomId) out.passedIds[*record.randomId] = record.planRow;
        }
        if (!record.writing) out.records.push_back(record);
        out.rows.push_back(std::move(record));
    }
    return out;
}

}  // namespace ktm
