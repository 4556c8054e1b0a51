// The Qt platform services. Timer tests run on Qt's real event loop and wait for a condition,
// never for a fixed time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "platform/qt/QtSettingsStore.h"
#include "platform/qt/QtTickClock.h"
#include "platform/qt/QtTimer.h"

namespace ktm {
namespace {

constexpr int kWaitLimitMs = 5000;

TEST(QtTimer, EveryReceiverSeesEachTickInConnectionOrder)
{
    QtTimer timer;
    std::vector<int> calls;
    timer.connect([&] { calls.push_back(1); });
    const int second = timer.connect([&] { calls.push_back(2); });
    timer.connect([&] { calls.push_back(3); });
    timer.setInterval(5);
    timer.setEnabled(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls.size() >= 3; }, kWaitLimitMs));
    timer.setEnabled(false);
    EXPECT_EQ(std::vector<int>(calls.begin(), calls.begin() + 3), (std::vector<int>{1, 2, 3}));

    timer.disconnect(second);
    calls.clear();
    timer.setEnabled(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls.size() >= 2; }, kWaitLimitMs));
    timer.setEnabled(false);
    EXPECT_EQ(std::vector<int>(calls.begin(), calls.begin() + 2), (std::vector<int>{1, 3}));
}

TEST(QtTimer, KeepsIntervalAndSwitchState)
{
    QtTimer timer;
    EXPECT_FALSE(timer.isEnabled());
    timer.setInterval(300);
    timer.setEnabled(true);
    EXPECT_TRUE(timer.isEnabled());
    timer.setInterval(50);  // a running timer stays on with the new interval
    EXPECT_TRUE(timer.isEnabled());
    EXPECT_EQ(timer.interval(), 50);
    timer.setEnabled(false);
    EXPECT_FALSE(timer.isEnabled());
    EXPECT_EQ(timer.interval(), 50);
}

TEST(QtTimer, ReceiverMaySwitchOffTheTimerAndTheRestAreStillCalled)
{
    QtTimer timer;
    int later = 0;
    timer.connect([&] { timer.setEnabled(false); });
    timer.connect([&] { ++later; });
    timer.setInterval(1);
    timer.setEnabled(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return later > 0; }, kWaitLimitMs));
    EXPECT_FALSE(timer.isEnabled());
    EXPECT_EQ(later, 1);
}

TEST(QtTimer, ReceiverMayDestroyTheTimer)
{
    auto timer = std::make_unique<QtTimer>();
    int after = 0;
    timer->connect([&] { timer.reset(); });
    timer->connect([&] { ++after; });
    timer->setInterval(1);
    timer->setEnabled(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return timer == nullptr; }, kWaitLimitMs));
    EXPECT_EQ(after, 0);
}

TEST(QtTickClock, CountsForward)
{
    QtTickClock clock;
    const std::uint32_t start = clock.tickCount();
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock.tickCount() - start >= 2; }, kWaitLimitMs));
}

// Each test gets its own config folder through XDG_CONFIG_HOME.
class QtSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        saved = qgetenv("XDG_CONFIG_HOME");
        hadSaved = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    }
    void TearDown() override
    {
        if (hadSaved) {
            qputenv("XDG_CONFIG_HOME", saved);
        } else {
            qunsetenv("XDG_CONFIG_HOME");
        }
    }
    QString file() const { return QDir(home.path()).filePath("ktm27qx-console.ini"); }

    QTemporaryDir home;
    QByteArray saved;
    bool hadSaved = false;
};

TEST_F(QtSettings, LivesInTheUsersConfigFolderUnderTheApplicationName)
{
    QtSettingsStore store(QStringLiteral("ktm27qx-console"));
    EXPECT_EQ(store.fileName(), file());
    store.setValue("Config", "ComPort", "2");
    // Written at once, in INI form, readable by a fresh store.
    QSettings ini(file(), QSettings::IniFormat);
    EXPECT_EQ(ini.value("Config/ComPort").toString(), QStringLiteral("2"));
    EXPECT_EQ(QtSettingsStore(QStringLiteral("ktm27qx-console")).value("Config", "ComPort"), "2");
}

TEST_F(QtSettings, ApplicationNameIsTheExecutablesBaseName)
{
    EXPECT_EQ(QtSettingsStore::defaultApplicationName(), QStringLiteral("platform_qt_tests"));
}

TEST_F(QtSettings, ReadsSectionsKeysAndTextWithCommas)
{
    {
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Config]\nComPort=3\nBaudrate=5\n[Ports]\nCOM1=/dev/pts/7\nCOM2=/dev/a,b\n");
    }
    QtSettingsStore store(QStringLiteral("ktm27qx-console"));
    EXPECT_EQ(store.value("Config", "Baudrate"), "5");
    EXPECT_EQ(store.value("Ports", "COM1"), "/dev/pts/7");
    EXPECT_EQ(store.value("Ports", "COM2"), "/dev/a,b");
    EXPECT_EQ(store.value("Config", "Missing"), std::nullopt);
    auto keys = store.keys("Ports");
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"COM1", "COM2"}));
}

TEST_F(QtSettings, DamagedFileReadsAsDefaults)
{
    {
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray junk;
        for (int i = 0; i < 4096; ++i) junk.append(static_cast<char>((i * 37 + 11) % 256));
        f.write("[Config\n=\n[[[\n");
        f.write(junk);
    }
    QtSettingsStore store(QStringLiteral("ktm27qx-console"));
    EXPECT_EQ(store.value("Config", "ComPort"), std::nullopt);
    store.setValue("Config", "ComPort", "1");
    EXPECT_EQ(store.value("Config", "ComPort"), "1");
}

TEST_F(QtSettings, UnreadableFileReadsAsDefaultsAndWritesAreDropped)
{
    // A folder where the file should be: neither root nor anyone else can read it as a file.
    ASSERT_TRUE(QDir(home.path()).mkdir("ktm27qx-console.ini"));
    QtSettingsStore store(QStringLiteral("ktm27qx-console"));
    EXPECT_EQ(store.value("Config", "Baudrate"), std::nullopt);
    store.setValue("Config", "Baudrate", "4");
    EXPECT_TRUE(QFileInfo(file()).isDir());
}

TEST_F(QtSettings, UnchangedValueLeavesAHandWrittenFileAsItIs)
{
    const QByteArray handWritten =
        "; written by hand: COM1 is the adapter on the bench\n"
        "[Config]\nComPort=2\n# 9600 baud\nBaudrate=5\n\n[Ports]\nCOM1=/dev/ttyUSB0\n";
    {
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(handWritten);
    }
    QtSettingsStore store(QStringLiteral("ktm27qx-console"));
    store.setValue("Config", "ComPort", "2");
    store.setValue("Config", "Baudrate", "5");
    QFile f(file());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), handWritten);
    f.close();

    // A changed value is still written.
    store.setValue("Config", "Baudrate", "6");
    EXPECT_EQ(QtSettingsStore(QStringLiteral("ktm27qx-console")).value("Config", "Baudrate"), "6");
}

// Something other than a regular file in the settings file's place.
struct OddFile {
    const char* name;
    // Makes it at the path; answers whether it could.
    std::function<bool(const std::string& path)> make;
    mode_t type;  // S_IFIFO, S_IFSOCK or S_IFCHR, as stat (following links) sees it
};

void PrintTo(const OddFile& c, std::ostream* os)
{
    *os << c.name;
}

bool makeSocket(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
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
    static const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return false;
    const char* name = ::ptsname(master);
    return name != nullptr && ::symlink(name, path.c_str()) == 0;
}

class QtSettingsInOddPlace : public QtSettings, public ::testing::WithParamInterface<OddFile> {};

TEST_P(QtSettingsInOddPlace, ReadsAsDefaultsAtOnceAndIsNeverWritten)
{
    const OddFile& c = GetParam();
    const std::string path = file().toStdString();
    ASSERT_TRUE(c.make(path)) << std::strerror(errno);

    auto started = std::async(std::launch::async, [] {
        QtSettingsStore store(QStringLiteral("ktm27qx-console"));
        const auto port = store.value("Config", "ComPort");
        const auto ports = store.keys("Ports");
        store.setValue("Config", "ComPort", "3");
        return port == std::nullopt && ports.empty() &&
               store.value("Config", "ComPort") == std::nullopt;
    });
    if (started.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Stuck opening a FIFO: a writer lets the open go on, so the test can end.
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
        started.wait();
        FAIL() << "the store blocked on a " << c.name;
    }
    EXPECT_TRUE(started.get());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, c.type) << "replaced by a file";
}

INSTANTIATE_TEST_SUITE_P(Kinds, QtSettingsInOddPlace,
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
