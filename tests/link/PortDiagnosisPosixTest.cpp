// Port failures made for real and diagnosed as the operator is told: a port another process
// holds names that process, a device node of mode 660 opened by an unprivileged user names
// its group, and a pseudo-terminal that disappears is reported and opened again by the next
// request once it is back.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "link/PortInspector.h"
#include "link/PortMap.h"
#include "link/PosixSerialLibrary.h"
#include "link/Session.h"
#include "platform/posix/MonotonicClock.h"
#include "protocol/FrameCodec.h"
#include "protocol/ModbusRequest.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SimulatorProcess.h"

namespace ktm {
namespace {

using K = PortDiagnosis::Kind;
using namespace std::chrono_literals;

const Bytes kRead = ModbusRequest::read(1, 0x0000);

// Starts the holder on the device, tries to open it here and diagnoses the refusal.
PortDiagnosis diagnoseHeld(const std::string& holderExecutable, const std::string& device,
                           pid_t& holderPid)
{
    ChildProcess holder(holderExecutable, {device});
    EXPECT_EQ(holder.readLine(), "open");
    holderPid = holder.pid();
    PortMap map;
    map.set(1, device);
    PosixSerialLibrary lib(map);
    EXPECT_NE(lib.sio_open(1), 0);
    return PortInspector::diagnose(device, lib.lastErrorDetail(1));
}

TEST(PortDiagnosisForReal, APortHeldByAnotherProcessNamesItAndItsPid)
{
    SimulatorProcess sim;
    ASSERT_TRUE(sim.started()) << sim.startError();
    pid_t pid = 0;
    const PortDiagnosis d = diagnoseHeld(KTM_PORT_HOLDER_EXECUTABLE, sim.devicePath(), pid);
    EXPECT_EQ(d.kind, K::Held);
    EXPECT_EQ(d.holder.pid, pid);
    // /proc/PID/comm keeps the first 15 characters of the name.
    EXPECT_EQ(d.holder.program, "ktm27qx-port-ho");
    EXPECT_NE(d.english().find("(PID " + std::to_string(pid) + ")"), std::string::npos)
        << d.english();
}

// A holder that runs under brltty's name stands for the prober that grabs a port just
// plugged in; it is named before any other holder.
TEST(PortDiagnosisForReal, APortHeldByAProberNamesItAsSuch)
{
    SimulatorProcess sim;
    ASSERT_TRUE(sim.started()) << sim.startError();
    char dir[] = "/tmp/ktm-prober-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::filesystem::path prober = std::filesystem::path(dir) / "brltty";
    std::filesystem::copy_file(KTM_PORT_HOLDER_EXECUTABLE, prober);
    pid_t pid = 0;
    const PortDiagnosis d = diagnoseHeld(prober.string(), sim.devicePath(), pid);
    EXPECT_EQ(d.kind, K::HeldByProber);
    EXPECT_EQ(d.holder.program, "brltty");
    EXPECT_EQ(d.holder.pid, pid);
    std::filesystem::remove_all(dir);
}

TEST(PortDiagnosisForReal, APermissionDeniedNamesTheDevicesGroupToJoin)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make the node and drop to a user";
    const group* dialout = ::getgrnam("dialout");
    if (dialout == nullptr) GTEST_SKIP() << "no dialout group on this machine";
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string node = ::ptsname(master);
    ASSERT_EQ(::chown(node.c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(::chmod(node.c_str(), 0660), 0);

    // The child drops to nobody, without supplementary groups, and tells by its status.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        constexpr uid_t kNobody = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            ::_exit(126);
        }
        PortMap map;
        map.set(1, node);
        PosixSerialLibrary lib(map);
        if (lib.sio_open(1) == 0) ::_exit(2);
        const PortDiagnosis d = PortInspector::diagnose(node, lib.lastErrorDetail(1));
        const std::string expected = "permission denied on " + node +
                                     ": the device belongs to group dialout; join it with "
                                     "'sudo usermod -aG dialout $USER', then log out and log "
                                     "in again";
        ::_exit(d.kind == K::PermissionDenied && d.group == "dialout" && d.english() == expected
                    ? 0
                    : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(master);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 126) GTEST_SKIP() << "cannot run as another user here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: it opened; 3: the diagnosis was not the group's";
}

TEST(PortDiagnosisForReal, APtyThatDisappearsIsReportedAndTheNextRequestAfterItIsBackOpensIt)
{
    char dir[] = "/tmp/ktm-vanish-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/port";
    auto sim = std::make_unique<SimulatorProcess>(
        std::vector<std::string>{"--link", link, "--fault", "exit-mid-reply"});
    ASSERT_TRUE(sim->started()) << sim->startError();
    PortMap map;
    map.set(1, link);
    MonotonicClock clock;
    cComm l(std::make_unique<PosixSerialLibrary>(map), clock);
    ASSERT_EQ(l.Open(1, LineParameters{9600}), cComm::OpenResult::Opened);
    Session session(l, [] { return 0xA55A; });

    // Half a reply, then the device is gone. The simulator leaves once the half is read, and
    // the hang-up may end the wait while the framer still holds the half for the rest of its
    // frame (a busy machine): the half then comes out of a later receive, before or after the
    // failure.
    const SessionOutcome half = session.transact(kRead, 2s);
    EXPECT_TRUE(half.kind == SessionOutcome::Kind::CrcFailure ||
                half.kind == SessionOutcome::Kind::PortFailed)
        << static_cast<int>(half.kind);
    ASSERT_TRUE(sim->waitForExit().has_value());
    auto after = l.ReceiveFrame(1s);
    if (after.kind == cComm::Received::Kind::Rejected) after = l.ReceiveFrame(1s);
    EXPECT_EQ(after.kind, cComm::Received::Kind::Failed) << GetHEXString(after.bytes);
    EXPECT_EQ(PortInspector::diagnose(link, l.library().lastErrorDetail(1)).kind, K::Vanished);
    // Still away: the request cannot go out, and the reason still says it has gone — or, when
    // tests running beside this one were given the freed pseudo-terminal's number meanwhile,
    // that another program holds what now stands behind the name.
    EXPECT_EQ(session.transact(kRead, 200ms).kind, SessionOutcome::Kind::NotSent);
    const auto still = PortInspector::diagnose(link, l.lastErrorDetail()).kind;
    EXPECT_TRUE(still == K::Vanished || still == K::Held) << static_cast<int>(still);

    // Back (another pseudo-terminal behind the same name): the next request opens it again.
    sim = std::make_unique<SimulatorProcess>(std::vector<std::string>{"--link", link});
    ASSERT_TRUE(sim->started()) << sim->startError();
    const SessionOutcome o = session.transact(kRead, 2s);
    EXPECT_EQ(o.kind, SessionOutcome::Kind::Answered) << l.lastErrorDetail().message();
    sim.reset();
    ::rmdir(dir);
}

}  // namespace
}  // namespace ktm
