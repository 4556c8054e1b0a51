// The console's settings file on the disk: where it is, what it does with a path that holds
// no regular file, and how a write edits one line and replaces the file whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>

#include "platform/settings/SettingsFile.h"
#include "tests/commission/TempDir.h"

namespace ktm {
namespace {

namespace fs = std::filesystem;

// Puts an environment variable back when the scope ends, even if an assertion returns early. The
// environment belongs to the whole process, so a changed HOME would otherwise reach the tests that
// run afterwards.
class EnvironmentVariable {
public:
    explicit EnvironmentVariable(const char* name) : name_(name)
    {
        // getenv points into the environment itself, which a later setenv may overwrite, so the
        // text is copied. A null result leaves saved_ empty, which keeps "not set" apart from "set
        // to an empty string".
        const char* value = std::getenv(name);
        if (value != nullptr) saved_ = value;
    }
    // Sets the saved text again, or removes the variable if there was none at construction.
    ~EnvironmentVariable()
    {
        if (saved_) {
            ::setenv(name_, saved_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // A copy would restore the same variable a second time, perhaps after someone else had set it.
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object; the string literals used here
    // do.
    const char* name_;
    std::optional<std::string> saved_;
};

// Walks down the fallbacks in order: an absolute XDG_CONFIG_HOME, then HOME with .config added,
// then an empty path when neither is set. Both guards come first, since each step changes the
// environment for the next.
TEST(SettingsFilePath, FollowsXdgConfigHomeElseHome)
{
    const EnvironmentVariable xdg("XDG_CONFIG_HOME");
    const EnvironmentVariable home("HOME");
    ::setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
    EXPECT_EQ(SettingsFile::consolePath(), "/somewhere/config/ktm27qx-console.ini");
    ::setenv("HOME", "/home/tech", 1);
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);  // ignored, as the XDG rules say
    EXPECT_EQ(SettingsFile::consolePath(), "/home/tech/.config/ktm27qx-console.ini");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(SettingsFile::consolePath(), "/home/tech/.config/ktm27qx-console.ini");
    ::unsetenv("HOME");
    EXPECT_EQ(SettingsFile::consolePath(), "");
    // With nowhere to go, nothing is read and nothing written.
    SettingsFile nowhere(SettingsFile::consolePath());
    // The value must not be held in memory either: the read that follows still finds nothing.
    nowhere.setValue("Config", "ComPort", "1");
    EXPECT_EQ(nowhere.value("Config", "ComPort"), std::nullopt);
}

// Gives each test its own folder and a settings path inside it. Nothing exists at that path until
// a test puts it there, so a test can choose a file, a link, a folder or nothing at all.
class SettingsFileOnDisk : public ::testing::Test {
protected:
    std::string path() const { return dir.file("ktm27qx-console.ini"); }
    std::string contents() const { return TempDir::read(path()); }
    void write(const std::string& text) const { TempDir::write(path(), text); }
    // With follow set to false it describes a symbolic link itself instead of its target. A failed
    // call is reported with EXPECT, because ASSERT cannot be used in a function that returns a
    // value, and the caller then gets a zeroed structure.
    struct stat status(const std::string& p, bool follow = true) const
    {
        struct stat st {};
        EXPECT_EQ(follow ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st), 0) << p;
        return st;
    }
    std::vector<std::string> filesInFolder() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(fs::path(path()).parent_path())) {
            names.push_back(entry.path().filename().string());
        }
        // Directory order is unspecified, so the names are sorted before they are compared. The
        // list shows a temporary file left beside the settings file.
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir;
};

TEST_F(SettingsFileOnDisk, AMissingFileReadsEmptyAndIsMadeAtTheFirstWrite)
{
    const std::string nested = dir.file("config/deeper/ktm27qx-console.ini");
    // The inherited mask could be anything, so it is fixed for the writes: a file made with 0666
    // under mask 022 ends up as 0644, the mode checked below.
    const mode_t savedMask = ::umask(022);
    SettingsFile store(nested);
    EXPECT_EQ(store.value("Config", "ComPort"), std::nullopt);
    EXPECT_TRUE(store.keys("Ports").empty());
    store.setValue("Config", "ComPort", "2");
    store.setValue("Ports", "COM70", "/dev/pts/3");
    ::umask(savedMask);
    EXPECT_EQ(TempDir::read(nested), "[Config]\nComPort=2\n\n[Ports]\nCOM70=/dev/pts/3\n");
    EXPECT_EQ(status(nested).st_mode & 0777, 0644u);
    // A new object has to take the value from the disk, so this does not merely confirm what store
    // remembers.
    EXPECT_EQ(SettingsFile(nested).value("Ports", "COM70"), "/dev/pts/3");
    EXPECT_EQ(store.keys("Ports"), std::vector<std::string>{"COM70"});
}

// Setting a value to what it already reads as must not touch the file. For COM1 the comparison is
// with the value without its trailing comment, "/dev/ttyUSB0", and not with the rest of the line.
TEST_F(SettingsFileOnDisk, AnUnchangedValueLeavesAHandWrittenFileAsItIs)
{
    const std::string handWritten =
        "; written by hand: COM1 is the adapter on the bench\n"
        "[Config]\nComPort=2\n# 9600 baud\nBaudrate=5\n\n[Ports]\nCOM1=/dev/ttyUSB0 ; here\n";
    write(handWritten);
    // A file replaced by an identical one would have the same contents, so the inode number is
    // compared as well.
    const ino_t inode = status(path()).st_ino;
    SettingsFile store(path());
    store.setValue("Config", "ComPort", "2");
    store.setValue("Config", "Baudrate", "5");
    store.setValue("Ports", "COM1", "/dev/ttyUSB0");
    EXPECT_EQ(contents(), handWritten);
    EXPECT_EQ(status(path()).st_ino, inode) << "rewritten all the same";
}

// One edit: the whole file before, the value to set, and the whole file expected after, byte for
// byte. The value must also read back unchanged, so escaping is checked in both directions.
struct EditCase {
    // Becomes part of the test's name, so it has to be unique in the table and made of letters and
    // digits.
    const char* name;
    std::string before;
    const char* section;
    const char* key;
    const char* value;
    std::string after;
};

// Without this GoogleTest would print the structure as raw bytes.
void PrintTo(const EditCase& c, std::ostream* os)
{
    *os << c.name;
}

class SettingsFileEdit : public SettingsFileOnDisk,
                         public ::testing::WithParamInterface<EditCase> {};

TEST_P(SettingsFileEdit, ChangesOnlyTheLineOfTheValue)
{
    const EditCase& c = GetParam();
    write(c.before);
    // The object is a temporary and is gone at the end of the line, so the check below sees only
    // what reached the disk.
    SettingsFile(path()).setValue(c.section, c.key, c.value);
    EXPECT_EQ(contents(), c.after);
    EXPECT_EQ(SettingsFile(path()).value(c.section, c.key), c.value);
}

// Some cases need a closer look. With ComPort=1 and ComPort=2 in one section the last one counts,
// so only that line becomes 3. A new key goes after the last key of its section, ahead of the
// blank line and comments that lead to the next. In NameEscaped the two UTF-8 bytes of é come out
// as the single escape %E9, and the space as %20. A value with a comma, a semicolon or a leading
// space is put in quotes, with a backslash before each inner quote or backslash.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFileEdit,
    ::testing::Values(
        EditCase{"TrailingCommentKept", "[Ports]\nCOM5=/dev/ttyUSB0 ; the bench\n", "Ports", "COM5",
                 "/dev/ttyUSB1", "[Ports]\nCOM5=/dev/ttyUSB1 ; the bench\n"},
        EditCase{"SpacesAroundKept", "[Config]\nComPort =  2   ; bench\n", "Config", "ComPort", "3",
                 "[Config]\nComPort =  3   ; bench\n"},
        EditCase{"EveryOtherLineKept",
                 "; head\n[Config]\nComPort=2\n# 9600 baud\nBaudrate=5\n\n; ports\n[Ports]\n"
                 "COM1=/dev/x\n",
                 "Config", "Baudrate", "6",
                 "; head\n[Config]\nComPort=2\n# 9600 baud\nBaudrate=6\n\n; ports\n[Ports]\n"
                 "COM1=/dev/x\n"},
        EditCase{"NewKeyAfterTheSectionsLastKey",
                 "[Config]\nComPort=2 ; c\n\n; ports below\n[Ports]\nCOM1=/dev/x\n", "Config",
                 "ComPortName", "COM3",
                 "[Config]\nComPort=2 ; c\nComPortName=COM3\n\n; ports below\n[Ports]\n"
                 "COM1=/dev/x\n"},
        EditCase{"NewKeyInAnEmptySection", "[Config] ; mine\n[Ports]\n", "Config", "ComPort", "1",
                 "[Config] ; mine\nComPort=1\n[Ports]\n"},
        EditCase{"NewKeyInTheLastOfARepeatedSection",
                 "[Config]\nComPort=1\n[Ports]\nCOM1=x\n[Config]\nBaudrate=2\n", "Config",
                 "ComPortName", "COM3",
                 "[Config]\nComPort=1\n[Ports]\nCOM1=x\n[Config]\nBaudrate=2\nComPortName=COM3\n"},
        EditCase{"NewSectionAtTheEndWithoutAFinalNewline", "; only a comment", "Config", "ComPort",
                 "0", "; only a comment\n\n[Config]\nComPort=0\n"},
        EditCase{"CrLfKept", "[Config]\r\nComPort=2\r\n; c\r\n", "Config", "Baudrate", "5",
                 "[Config]\r\nComPort=2\r\nBaudrate=5\r\n; c\r\n"},
        EditCase{"ByteOrderMarkKept", "\xef\xbb\xbf[Config]\nComPort=2", "Config", "ComPort", "3",
                 "\xef\xbb\xbf[Config]\nComPort=3"},
        EditCase{"QuotedAndEscapedAsQSettingsWrites", "[Ports]\nCOM1=a\n", "Ports", "COM1",
                 " /tmp/odd,name;x\"\\", "[Ports]\nCOM1=\" /tmp/odd,name;x\\\"\\\\\"\n"},
        EditCase{"AtDoubled", "[Ports]\nCOM1=a\n", "Ports", "COM1", "@home",
                 "[Ports]\nCOM1=@@home\n"},
        EditCase{"NameEscaped", "", "My Sec", "\xc3\xa9 key", "1", "[My%20Sec]\n%E9%20key=1\n"},
        EditCase{"TheDuplicateThatHolds", "[Config]\nComPort=1\nComPort=2\n", "Config", "ComPort",
                 "3", "[Config]\nComPort=1\nComPort=3\n"},
        EditCase{"ValueOverSeveralLines", "[S]\nA=\"x\ny\" ; c\nB=\\\n1\n", "S", "A", "z",
                 "[S]\nA=z ; c\nB=\\\n1\n"},
        EditCase{"ListBecomesText", "[Ports]\nCOM1=a, b\n", "Ports", "COM1", "c",
                 "[Ports]\nCOM1=c\n"},
        EditCase{"BeforeAQuoteLeftOpen", "[Config]\nComPort=1\n[Ports]\nCOM1=\"/dev/x\n", "Config",
                 "Baudrate", "5", "[Config]\nComPort=1\nBaudrate=5\n[Ports]\nCOM1=\"/dev/x\n"},
        // Anything added after a quote left open would be inside it: the file is written
        // afresh, as QSettings would have.
        EditCase{"AfterAQuoteLeftOpen", "; note\n[Ports]\nCOM1=\"/dev/x", "New", "x", "1",
                 "[New]\nx=1\n\n[Ports]\nCOM1=/dev/x\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A replaced file is a new one, so the mode must be carried over on purpose. The test uses 0640
// because it differs from the 0644 that a fresh file gets under the common mask.
TEST_F(SettingsFileOnDisk, AWriteReplacesTheFileWholeAndKeepsItsMode)
{
    write("[Config]\nComPort=1\n");
    ASSERT_EQ(::chmod(path().c_str(), 0640), 0);
    const ino_t inode = status(path()).st_ino;
    SettingsFile(path()).setValue("Config", "ComPort", "2");
    EXPECT_EQ(contents(), "[Config]\nComPort=2\n");
    // A different inode shows that another file took the name; an edit in place would have kept
    // the number.
    EXPECT_NE(status(path()).st_ino, inode) << "written in place, not replaced";
    EXPECT_EQ(status(path()).st_mode & 07777, 0640u);
    EXPECT_EQ(filesInFolder(), std::vector<std::string>{"ktm27qx-console.ini"});
}

// A write that cannot reach its end (the file size limit stands in for a full disk) leaves the
// file as it was, and no piece of the new one beside it.
TEST_F(SettingsFileOnDisk, AWriteThatFailsLeavesTheOldFile)
{
    const std::string before = "; mine\n[Config]\nComPort=1\n";
    write(before);
    SettingsFile store(path());
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write fail with an error that the store has to handle.
    const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered, so it can be raised again without privileges. The new file
    // needs more than 100 bytes for its value alone, so it cannot fit in 16.
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    store.setValue("Config", "ComPort", std::string(100, '7'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Limit and signal apply to the whole process, so both are put back before the checks, which
    // may need to write output of their own.
    std::signal(SIGXFSZ, savedSignal);
    EXPECT_EQ(contents(), before);
    EXPECT_EQ(filesInFolder(), std::vector<std::string>{"ktm27qx-console.ini"});
}

// Another process writes all the time and is killed at some point: every read in between, and
// the file left behind, is one whole version or the other.
TEST_F(SettingsFileOnDisk, AReaderNeverFindsHalfAFile)
{
    const std::string head = "; mine\n[Config]\nComPort=";
    // The long value makes the file some 4000 bytes, so a partly written one would be noticeably
    // shorter than a whole one.
    const std::string tail = " ; kept\n[Ports]\nCOM1=" + std::string(4000, 'x') + "\n";
    write(head + "1" + tail);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        SettingsFile store(path());
        // The file starts with 1 and the first round writes 2, then 1, and so on, so each call has
        // a real change to make. The loop has no end: the child never returns into the test
        // framework and stops only when it is killed.
        for (int i = 0;; ++i) store.setValue("Config", "ComPort", i % 2 == 0 ? "2" : "1");
    }
    int whole = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::string seen = contents();
        const bool isWhole = seen == head + "1" + tail || seen == head + "2" + tail;
        EXPECT_TRUE(isWhole) << seen.size() << " bytes";
        // Leaves the loop rather than the test, so that the writer is still killed and reaped
        // below.
        if (!isWhole) break;
        ++whole;
    }
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    // The kill may land in the middle of a write, so the file is checked once more after the
    // writer is gone.
    const std::string left = contents();
    EXPECT_TRUE(left == head + "1" + tail || left == head + "2" + tail);
    EXPECT_EQ(whole, 3000);
}

// Two consoles storing their choices at once: neither loses the other's.
TEST_F(SettingsFileOnDisk, WritersAtOnceKeepEachOthersValues)
{
    write("[Config]\n");
    std::vector<pid_t> writers;
    for (const char* key : {"ComPort", "Baudrate"}) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child opens its own store and leaves through _exit, so it runs neither the
            // fixture's destructors nor the remaining tests.
            SettingsFile store(path());
            for (int i = 1; i <= 120; ++i) store.setValue("Config", key, std::to_string(i));
            ::_exit(0);
        }
        writers.push_back(pid);
    }
    for (const pid_t pid : writers) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A child that crashed or was killed would also be reaped by waitpid, so a normal exit
        // with code 0 is asked for.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const SettingsFile after(path());
    EXPECT_EQ(after.value("Config", "ComPort"), "120");
    EXPECT_EQ(after.value("Config", "Baudrate"), "120");
}

// The file gains a section after the store was opened. A write from what the store saw at the
// start would drop [Ports], so setValue has to work from the file as it is now.
TEST_F(SettingsFileOnDisk, AnEditMadeMeanwhileIsKept)
{
    write("[Config]\nComPort=1\n");
    SettingsFile store(path());
    write("[Config]\nComPort=1\n[Ports]\nCOM9=/dev/ttyUSB3\n");
    store.setValue("Config", "ComPort", "2");
    EXPECT_EQ(contents(), "[Config]\nComPort=2\n[Ports]\nCOM9=/dev/ttyUSB3\n");
    // The same store now knows the key that was added behind its back.
    EXPECT_EQ(store.value("Ports", "COM9"), "/dev/ttyUSB3");
}

// Replacing the file at the link's own path would turn the link into a regular file and leave the
// real one stale, so the target must be the one that changes.
TEST_F(SettingsFileOnDisk, WritesThroughALinkTheUserOwnsToTheUsersFile)
{
    const std::string real = dir.file("dotfiles.ini");
    TempDir::write(real, "; mine\n[Config]\nComPort=1\n");
    ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
    ASSERT_EQ(::symlink(real.c_str(), path().c_str()), 0);
    SettingsFile(path()).setValue("Config", "ComPort", "2");
    // Passing false looks at the link itself; following it would report the regular file behind
    // it.
    EXPECT_TRUE(S_ISLNK(status(path(), false).st_mode)) << "the link was replaced";
    EXPECT_EQ(TempDir::read(real), "; mine\n[Config]\nComPort=2\n");
    EXPECT_EQ(status(real).st_mode & 07777, 0600u);
}

// The write must neither create the missing target nor put a file in the link's place. The setting
// is simply not stored.
TEST_F(SettingsFileOnDisk, ALinkToNothingIsNotFollowedByAWrite)
{
    const std::string missing = dir.file("elsewhere.ini");
    ASSERT_EQ(::symlink(missing.c_str(), path().c_str()), 0);
    SettingsFile store(path());
    EXPECT_TRUE(store.keys("Config").empty());
    store.setValue("Config", "ComPort", "2");
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_TRUE(S_ISLNK(status(path(), false).st_mode));
}

TEST_F(SettingsFileOnDisk, ALinkToAnotherUsersFileIsReadButNeverWritten)
{
    // Only a privileged process can give a file to another user, so the test is skipped for
    // ordinary users.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
    const std::string theirs = dir.file("theirs.ini");
    TempDir::write(theirs, "[Config]\nComPort=1\n");
    // The link still belongs to the user running the test; only the target changes hands, and that
    // alone must stop the write.
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::symlink(theirs.c_str(), path().c_str()), 0);
    SettingsFile store(path());
    EXPECT_EQ(store.value("Config", "ComPort"), "1");
    store.setValue("Config", "ComPort", "2");
    EXPECT_EQ(TempDir::read(theirs), "[Config]\nComPort=1\n");
    EXPECT_TRUE(S_ISLNK(status(path(), false).st_mode));
}

// Mode 0200 lets the owner write but not read. A store that took the unreadable file for an empty
// one would write only Baudrate and lose ComPort, so it must not write at all.
TEST_F(SettingsFileOnDisk, AnUnreadableFileIsNeverWritten)
{
    if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
    write("[Config]\nComPort=1\n");
    ASSERT_EQ(::chmod(path().c_str(), 0200), 0);
    SettingsFile store(path());
    EXPECT_EQ(store.value("Config", "ComPort"), std::nullopt);
    store.setValue("Config", "Baudrate", "4");
    // Read permission has to come back before contents() can look at the file.
    ASSERT_EQ(::chmod(path().c_str(), 0600), 0);
    EXPECT_EQ(contents(), "[Config]\nComPort=1\n");
}

// QSettings reads what it can of a damaged file, and so does the console.
TEST_F(SettingsFileOnDisk, ADamagedFileReadsWhatCanBeReadAndTakesWrites)
{
    std::string junk = "[Config\n=\n[[[\n";
    // Since 37 is odd, the sequence 11, 48, 85 and so on meets all 256 byte values before it
    // repeats, and 4096 bytes hold each of them 16 times, among them zero bytes, quotes and line
    // ends.
    for (int i = 0; i < 4096; ++i) junk.push_back(static_cast<char>((i * 37 + 11) % 256));
    write(junk);
    SettingsFile store(path());
    EXPECT_EQ(store.value("Config", "ComPort"), std::nullopt);
    store.setValue("Config", "ComPort", "1");
    // Checked through the store that wrote and through a fresh one, since the junk around the new
    // entry must not hide it from a later reader.
    EXPECT_EQ(store.value("Config", "ComPort"), "1");
    EXPECT_EQ(SettingsFile(path()).value("Config", "ComPort"), "1");
}

TEST_F(SettingsFileOnDisk, AFolderInItsPlaceReadsEmptyAndIsNeverWritten)
{
    ASSERT_TRUE(fs::create_directory(path()));
    SettingsFile store(path());
    EXPECT_EQ(store.value("Config", "Baudrate"), std::nullopt);
    store.setValue("Config", "Baudrate", "4");
    EXPECT_TRUE(fs::is_directory(path()));
    // A temporary file made inside the folder would show up here.
    EXPECT_TRUE(fs::is_empty(path()));
}

// Something other than a regular file in the settings file's place.
struct OddFile {
    const char* name;
    // Makes it at the path; answers whether it could.
    std::function<bool(const std::string& path)> make;
    // Compared with the file type after the test, so a store that put a regular file in this place
    // is caught.
    mode_t type;  // S_IFIFO, S_IFSOCK or S_IFCHR, as stat (following links) sees it
};

void PrintTo(const OddFile& c, std::ostream* os)
{
    *os << c.name;
}

// Leaves a socket file at the path, which an ordinary open cannot open.
bool makeSocket(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path is a short fixed array. A path as long as the array is refused too, because the
    // copy below takes the terminating zero along.
    if (fd < 0 || path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const bool bound =
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0;
    ::close(fd);  // the socket file stays, with nobody listening
    return bound;
}

// A link to a pseudo-terminal that stays open for the test. Not to a shared device such as
// /dev/null: a store that writes through the link by replacing the file would, run as root,
// put a regular file in its place; no file can be made on devpts.
bool linkToTerminal(const std::string& path)
{
    // Static, so the master stays open until the process ends. Once it was closed the terminal's
    // name would vanish, and the link would point to nothing instead of to a device.
    static const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return false;
    // ptsname returns a buffer that the next call may overwrite, so the name is used at once.
    const char* name = ::ptsname(master);
    return name != nullptr && ::symlink(name, path.c_str()) == 0;
}

class SettingsFileInOddPlace : public SettingsFileOnDisk,
                               public ::testing::WithParamInterface<OddFile> {};

// Opening a FIFO for reading blocks until a writer appears, and reading a terminal blocks until
// there is input. The store must avoid both, and its write must leave the odd file in place.
TEST_P(SettingsFileInOddPlace, ReadsEmptyAtOnceAndIsNeverWritten)
{
    const OddFile& c = GetParam();
    ASSERT_TRUE(c.make(path())) << std::strerror(errno);

    // The store works on a second thread so that the test can notice when it blocks.
    auto started = std::async(std::launch::async, [this] {
        SettingsFile store(path());
        const auto port = store.value("Config", "ComPort");
        const auto ports = store.keys("Ports");
        store.setValue("Config", "ComPort", "3");
        // After the write attempt the value must still be missing, so a refused write is not
        // remembered in memory either.
        return port == std::nullopt && ports.empty() &&
               store.value("Config", "ComPort") == std::nullopt;
    });
    if (started.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Stuck opening a FIFO: a writer lets the open go on, so the test can end.
        const int writer = ::open(path().c_str(), O_WRONLY | O_NONBLOCK);
        // Opened with O_NONBLOCK, the write end either finds the waiting reader or fails at once,
        // so this thread cannot get stuck as well.
        if (writer >= 0) ::close(writer);
        // The task uses the fixture through this, so it has to finish before FAIL leaves the test.
        started.wait();
        FAIL() << "the store blocked on a " << c.name;
    }
    EXPECT_TRUE(started.get());
    // stat follows the link, so the terminal case shows a character device here and not a link.
    EXPECT_EQ(status(path()).st_mode & S_IFMT, c.type) << "replaced by a file";
    EXPECT_EQ(filesInFolder(), std::vector<std::string>{"ktm27qx-console.ini"});
}

INSTANTIATE_TEST_SUITE_P(Kinds, SettingsFileInOddPlace,
                         ::testing::Values(OddFile{"Fifo",
                                                   [](const std::string& p) {
                                                       return ::mkfifo(p.c_str(), 0600) == 0;
                                                   },
                                                   S_IFIFO},
                                           OddFile{"Socket", makeSocket, S_IFSOCK},
                                           OddFile{"LinkToTerminal", linkToTerminal, S_IFCHR}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ktm
