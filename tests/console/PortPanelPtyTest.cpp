// The port panel on the real termios backend, with the module simulator on a pseudo-terminal
// standing in for COM1 through the settings' port map.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QComboBox>
#include <QPushButton>
#include <chrono>
#include <memory>
#include <thread>

#include "console/frmMain.h"
#include "link/PosixSerialLibrary.h"
#include "platform/fake/FakeKeyState.h"
#include "platform/fake/MemorySettingsStore.h"
#include "platform/fake/RecordingMessageBox.h"
#include "platform/fake/VirtualScheduler.h"
#include "platform/fake/VirtualTimer.h"
#include "tests/console/QtTestSupport.h"
#include "tests/support/SimulatorProcess.h"

namespace ktm {
namespace {

using test::qs;

TEST(PortPanelOnPty, OpensAndClosesTheSimulatorsDeviceAsCom1)
{
    SimulatorProcess sim({"--baud", "9600"});
    ASSERT_TRUE(sim.started()) << sim.startError();

    VirtualScheduler time;
    MemorySettingsStore settings;
    RecordingMessageBox boxes;
    FakeKeyState keys;
    settings.setValue("Ports", "COM1", sim.devicePath());
    settings.setValue("Config", "ComPort", "0");
    settings.setValue("Config", "Baudrate", "5");
    frmMain window(ConsoleServices{
        settings, boxes, keys, time, time,
        [&]() -> std::unique_ptr<Timer> { return time.createTimer(); },
        [](const PortMap& map, EventPump& whileWaiting) -> std::unique_ptr<SerialLibrary> {
            return std::make_unique<PosixSerialLibrary>(map, whileWaiting);
        }});
    window.show();

    auto& ports = *window.findChild<QComboBox*>("ComboPort");
    auto& rates = *window.findChild<QComboBox*>("Combt");
    auto& openButton = *window.findChild<QPushButton*>("cmdOpenPort");
    auto& closeButton = *window.findChild<QPushButton*>("cmdClosePort");
    ASSERT_GE(ports.count(), 1);
    EXPECT_EQ(ports.currentText(), qs("COM1")) << "the first entry is remembered too";
    EXPECT_EQ(rates.currentText(), qs("9600"));

    openButton.click();
    EXPECT_TRUE(closeButton.isEnabled()) << "the pseudo-terminal opened";
    EXPECT_FALSE(openButton.isEnabled());
    EXPECT_TRUE(boxes.shown.empty());

    closeButton.click();
    EXPECT_TRUE(openButton.isEnabled());
    EXPECT_FALSE(closeButton.isEnabled());
    window.close();
}

// Set in the child process of the test below: the device node it cannot open.
constexpr const char* kChildDevice = "KTM_TEST_UNPRIVILEGED_DEVICE";
constexpr uid_t kNobody = 65534;

// A device node's owner group and mode, and what the console says of it to a user outside.
struct Permissions {
    const char* name;
    const char* group;
    mode_t mode;
    const char* advice;  // after "没有权限打开串口 COM1 (DEVICE)"
};

const Permissions kPermissions[] = {
    {"GroupMayOpen", "dialout", 0660,
     "。请将当前用户加入 dialout 组（sudo usermod -aG dialout $USER），然后重新登录。"},
    {"NoGroupMayOpen", "root", 0600,
     "：任何组都无法打开它（权限 0600，组 root）。请由管理员通过 udev 规则为它指定一个组（例如 "
     "dialout）。"},
};

// The child: an ordinary user loads the console with COM1 mapped to a node it may not open.
void loadAsUnprivilegedUser(const std::string& device, const Permissions& p)
{
    ASSERT_NE(::geteuid(), 0U);
    VirtualScheduler time;
    MemorySettingsStore settings;
    RecordingMessageBox boxes;
    FakeKeyState keys;
    for (int n = 1; n <= 100; ++n) settings.setValue("Ports", "COM" + std::to_string(n), "");
    settings.setValue("Ports", "COM1", device);
    frmMain window(ConsoleServices{
        settings, boxes, keys, time, time,
        [&]() -> std::unique_ptr<Timer> { return time.createTimer(); },
        [](const PortMap& map, EventPump& whileWaiting) -> std::unique_ptr<SerialLibrary> {
            return std::make_unique<PosixSerialLibrary>(map, whileWaiting);
        }});
    window.show();
    EXPECT_EQ(window.findChild<QComboBox*>("ComboPort")->count(), 0);
    ASSERT_EQ(boxes.shown.size(), 2U);
    EXPECT_EQ(boxes.shown[0].text, "未发现串口!");
    EXPECT_EQ(boxes.shown[1].text,
              "下列串口存在但无法打开，未列入串口列表：\n没有权限打开串口 COM1 (" + device + ")" +
                  p.advice)
        << "the group named is the device's own";
    window.close();
}

class PortWithoutPermission : public ::testing::TestWithParam<Permissions> {};

// As root: a pseudo-terminal's device, given the group and mode of the case, stands for an
// adapter; a child process that drops to an unprivileged user loads the console on it (the
// test binary again, told by the environment to play the child). A node of the same
// major:minor made elsewhere does not serve: the kernel answers EIO when a pseudo-terminal is
// opened outside its own devpts.
TEST_P(PortWithoutPermission, IsNamedAtLoadWithWhatToDo)
{
    const Permissions& p = GetParam();
    if (const char* device = std::getenv(kChildDevice)) return loadAsUnprivilegedUser(device, p);
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make the device and drop to a user";

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string node = ::ptsname(master);
    const group* owner = ::getgrnam(p.group);
    if (owner == nullptr) GTEST_SKIP() << "this machine has no group " << p.group;
    ASSERT_EQ(::chown(node.c_str(), 0, owner->gr_gid), 0);
    ASSERT_EQ(::chmod(node.c_str(), p.mode), 0);

    {  // The node is a working port: root opens it.
        PortMap map;
        map.set(1, node);
        PosixSerialLibrary root(map);
        EXPECT_EQ(root.sio_open(1), 0);
        root.sio_close(1);
    }

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            ::_exit(126);
        }
        ::setenv(kChildDevice, node.c_str(), 1);
        const std::string filter = std::string("--gtest_filter=Modes/PortWithoutPermission.") +
                                   "IsNamedAtLoadWithWhatToDo/" + p.name;
        char* const argv[] = {const_cast<char*>("console_pty_tests"),
                              const_cast<char*>(filter.c_str()), nullptr};
        ::execv("/proc/self/exe", argv);
        ::_exit(127);
    }
    int status = 0;
    pid_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((done = ::waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ::close(master);

    ASSERT_NE(done, 0) << "the child did not finish within 30 s";
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127) {
        GTEST_SKIP() << "this machine does not let the test run as another user";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the unprivileged console's checks failed (see above)";
}

INSTANTIATE_TEST_SUITE_P(Modes, PortWithoutPermission, ::testing::ValuesIn(kPermissions),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ktm
