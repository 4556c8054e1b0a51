// The Qt platform services. Timer tests run on Qt's real event loop and wait for a condition,
// never for a fixed time.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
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

}  // namespace
}  // namespace ktm
