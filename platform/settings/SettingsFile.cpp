#include "platform/settings/SettingsFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <utility>

namespace ktm {

namespace {

constexpr const char* kFileName = "ktm27qx-console.ini";

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

enum class Found { Nothing, File, Other };

struct Contents {
    Found found = Found::Other;
    std::string text;
};

// A regular file's bytes. Anything else is not opened at all: a FIFO would block, a device
// would take the open as a start (a serial adapter raises DTR).
Contents readFile(const std::string& path)
{
    struct stat st {};
    if (path.empty()) return {};
    if (::stat(path.c_str(), &st) != 0)
        return {errno == ENOENT ? Found::Nothing : Found::Other, {}};
    if (!S_ISREG(st.st_mode)) return {};
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    // Checked again on what was opened: the path may have changed in between.
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    Contents contents{Found::File, {}};
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0) return contents;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {};
        contents.text.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// mkdir -p, each new folder with the umask's mode as QSettings made them.
bool makeFolders(const std::string& folder)
{
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    if (errno != ENOENT) return false;
    const std::string parent = folderOf(folder);
    if (parent != folder && !makeFolders(parent)) return false;
    return ::mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST;
}

// Where a write may go: the path itself, or the regular file a link the user owns leads to,
// when the user owns that file too. A link elsewhere (another user's file, a device, nothing)
// is not written through.
std::optional<std::string> writeTarget(const std::string& path, std::optional<mode_t>& mode)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return std::nullopt;
        mode.reset();
        return path;
    }
    std::string target = path;
    if (S_ISLNK(st.st_mode)) {
        const uid_t linkOwner = st.st_uid;
        const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                               &std::free);
        if (!real || ::stat(real.get(), &st) != 0) return std::nullopt;
        if (linkOwner != ::geteuid() || st.st_uid != ::geteuid()) return std::nullopt;
        target = real.get();
    }
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    mode = st.st_mode & 07777;
    return target;
}

// The text into the file and onto the disk, the file closed; a full disk shows in any step.
bool writeDurably(Descriptor& file, std::string_view text)
{
    std::FILE* out = ::fdopen(file.get(), "w");
    if (out == nullptr) return false;
    file.release();
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size() &&
                         std::fflush(out) == 0 && ::fsync(::fileno(out)) == 0;
    return std::fclose(out) == 0 && written;
}

// The text into a new file beside the target, which then replaces it: a reader sees the old
// file or the new one, never half of one, and a full disk leaves the old one as it was.
bool replaceFile(const std::string& path, std::string_view text)
{
    std::optional<mode_t> mode;
    const auto target = writeTarget(path, mode);
    if (!target) return false;
    std::random_device random;
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = *target + ".tmp" + std::to_string(random() % 1000000);
        // A new file gets 0666 less the umask, as QSettings gave it.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    mode.value_or(0666));
        if (fd < 0 && errno != EEXIST) return false;
    }
    Descriptor file(fd);
    if (!file.valid()) return false;
    const bool written = (!mode || ::fchmod(file.get(), *mode) == 0) && writeDurably(file, text);
    if (!written || ::rename(temporary.c_str(), target->c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    const Descriptor folder(::open(folderOf(*target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid()) ::fsync(folder.get());
    return true;
}

}  // namespace

std::string SettingsFile::consolePath()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && *xdg == '/') return std::string(xdg) + "/" + kFileName;
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') return std::string(home) + "/.config/" + kFileName;
    return {};
}

SettingsFile::SettingsFile(std::string path) : path_(std::move(path))
{
    Contents contents = readFile(path_);
    writable_ = contents.found != Found::Other;
    document_ = IniDocument(std::move(contents.text));
}

std::optional<std::string> SettingsFile::value(std::string_view section, std::string_view key) const
{
    return document_.value(section, key);
}

std::vector<std::string> SettingsFile::keys(std::string_view section) const
{
    return document_.childKeys(section);
}

void SettingsFile::setValue(std::string_view section, std::string_view key, std::string_view value)
{
    if (!writable_ || document_.value(section, key) == value) return;
    const std::string folder = folderOf(path_);
    if (!makeFolders(folder)) return;
    // One writer at a time, so that two consoles do not drop each other's change.
    const Descriptor lock(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (lock.valid()) ::flock(lock.get(), LOCK_EX);
    // Read again: the file may have been edited or replaced since.
    Contents contents = readFile(path_);
    if (contents.found == Found::Other) {
        writable_ = false;
        return;
    }
    IniDocument current(std::move(contents.text));
    if (current.value(section, key) != value) {
        const auto edited = current.withValue(section, key, value);
        if (!edited || !replaceFile(path_, *edited)) return;
        current = IniDocument(*edited);
    }
    document_ = std::move(current);
}

}  // namespace ktm
