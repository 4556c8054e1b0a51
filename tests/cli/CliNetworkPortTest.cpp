// The built ktm27qx through ser2net in front of ktm27qx-sim (raw TCP and RFC 2217, on
// 127.0.0.1) and through a server of the tests' own that pauses inside a reply, floods or
// refuses a line setting, and its exit-7 messages for ports that fail for real: a network
// port refused or never answered, a device another process holds, a prober that took it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "link/Rfc2217Port.h"
#include "tests/cli/CliRun.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FullListener.h"
#include "tests/support/ScriptedDeviceServer.h"
#include "tests/support/Ser2netProcess.h"
#include "tests/support/SimulatorProcess.h"

namespace ktm {
namespace {

using Args = std::vector<std::string>;
using namespace std::chrono_literals;

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class CliOverSer2net : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (!Ser2netProcess::installed()) GTEST_SKIP() << "ser2net is not installed";
    }
    void start(const Args& simArgs)
    {
        sim_ = std::make_unique<SimulatorProcess>(simArgs);
        ASSERT_TRUE(sim_->started()) << sim_->startError();
        server_ = std::make_unique<Ser2netProcess>(sim_->devicePath());
        ASSERT_TRUE(server_->started()) << server_->startError();
    }
    bool raw() const { return GetParam(); }
    std::string url() const { return raw() ? server_->rawUrl() : server_->rfc2217Url(); }
    ChildProcess::Outcome ktm(Args args)
    {
        args.insert(args.begin(), {"-p", url()});
        return run_(args);
    }

    CliRun run_;
    std::unique_ptr<SimulatorProcess> sim_;
    std::unique_ptr<Ser2netProcess> server_;
};

// -2.8 degrees reads back with 0xFF in the value and in the CRC, which telnet doubles.
TEST_P(CliOverSer2net, ReadsTheTemperatureAndWritesWithReadBack)
{
    start({"--temperature", "-2.8"});
    const auto read = ktm({"read", "temperature"});
    EXPECT_EQ(read.status, 0) << read.err << server_->log();
    EXPECT_EQ(read.out, "temperature  -2.8 °C\n");

    const auto write = ktm({"write", "offset=-1.5", "update-time=255"});
    EXPECT_EQ(write.status, 0) << write.err;
    EXPECT_EQ(write.out, "offset       -1.5 °C\nupdate-time  255 s\n");
    const auto back = ktm({"--format", "csv", "read", "offset", "update-time"});
    EXPECT_EQ(back.out, "offset,update_time\n-1.5,255\n") << back.err;
}

TEST_P(CliOverSer2net, VerboseSaysOnceThatARawPortsLineIsTheServersBusiness)
{
    start({});
    const auto r = ktm({"-v", "read", "temperature", "offset"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(occurrences(r.err, "the device server's business"), raw() ? 1u : 0u) << r.err;
    if (raw()) {
        EXPECT_NE(r.err.find("9600 baud 8N1 is not set from here"), std::string::npos) << r.err;
    }
    // Without -v nothing is said.
    EXPECT_EQ(ktm({"read", "temperature"}).err, "");
}

INSTANTIATE_TEST_SUITE_P(Schemes, CliOverSer2net, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Raw" : "Rfc2217"; });

// Through RFC 2217 the rate asked for reaches the module's line; a raw port stays at the
// server's 9600. A server of its own for each: ser2net lets go of a device only a while after
// a client of the other accepter has gone.
TEST(CliOverSer2netRate, TheRateReachesTheLineOnlyThroughRfc2217)
{
    if (!Ser2netProcess::installed()) GTEST_SKIP() << "ser2net is not installed";
    SimulatorProcess sim({"--baud", "19200"});
    ASSERT_TRUE(sim.started()) << sim.startError();
    CliRun run;
    {
        Ser2netProcess server(sim.devicePath());
        ASSERT_TRUE(server.started()) << server.startError();
        const auto r = run({"-p", server.rfc2217Url(), "-b", "19200", "read", "temperature"});
        EXPECT_EQ(r.status, 0) << r.err;
    }
    Ser2netProcess server(sim.devicePath());
    ASSERT_TRUE(server.started()) << server.startError();
    const auto r = run({"-p", server.rawUrl(), "-b", "19200", "-o", "0.3", "read", "temperature"});
    EXPECT_EQ(r.status, 3) << r.err;
}

TEST(CliNetworkPort, AMalformedNetworkPortIsAUsageError)
{
    CliRun run;
    for (const char* port : {"tcp://127.0.0.1", "tcp://:4001", "rfc2217://127.0.0.1:70000"}) {
        const auto r = run({"-p", port, "read", "temperature"});
        EXPECT_EQ(r.status, 2) << port << ": " << r.err;
        EXPECT_NE(r.err.find("is no network port: tcp://HOST:PORT or rfc2217://HOST:PORT"),
                  std::string::npos)
            << r.err;
    }
}

TEST(CliNetworkPort, ARefusedConnectionNamesTheHostAndPort)
{
    CliRun run;
    const std::string hostAndPort = "127.0.0.1:" + std::to_string(Ser2netProcess::freePort());
    for (const char* scheme : {"tcp://", "rfc2217://"}) {
        const auto r = run({"-p", scheme + hostAndPort, "read", "temperature"});
        EXPECT_EQ(r.status, 7) << r.err;
        EXPECT_EQ(r.err, "ktm27qx: the device server at " + hostAndPort +
                             " refused the connection; check the address and that the server is "
                             "running\n");
    }
}

// A listener whose queue is full drops the connection's SYN: the connect is never answered.
TEST(CliNetworkPort, AnUnansweredConnectionNamesTheHostAndPort)
{
    const FullListener listener;
    ASSERT_TRUE(listener.full()) << "the listener's queue never filled";
    const std::string hostAndPort = listener.endpoint().hostAndPort();
    CliRun run;
    const auto r = run({"-p", "tcp://" + hostAndPort, "read", "temperature"});
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_EQ(r.err, "ktm27qx: no answer from the device server at " + hostAndPort +
                         "; check the address and the network\n");
}

// A device server of the test's own that holds the reply's tail back for 300 ms: the read
// waits for the length the request gives its answer.
TEST(CliScriptedServer, AReplySplitByThreeHundredMsOverRawTcpReads)
{
    ScriptedDeviceServer::Script pausing;
    pausing.cut = ScriptedDeviceServer::Cut::Pause;
    ScriptedDeviceServer server(pausing);
    ASSERT_TRUE(server.listening());
    CliRun run;
    const auto r = run({"-p", server.url(), "-o", "3", "read", "temperature"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "temperature  23.4 °C\n");
}

class CliFlood : public ::testing::TestWithParam<bool> {};

// A peer that sends without end: the read ends malformed (status 5) as soon as more came than
// any reply holds, long before its time-out, and says so.
TEST_P(CliFlood, EndsWithStatusFiveBeforeItsTimeOut)
{
    ScriptedDeviceServer server(ScriptedDeviceServer::flooding(GetParam()));
    ASSERT_TRUE(server.listening());
    CliRun run;
    const auto r = run({"-p", server.url(), "-o", "30", "-r", "2", "read", "temperature"});
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_EQ(r.err,
              "ktm27qx: reading temperature: malformed reply from station 1: 256 bytes and more "
              "came without its answer, more than any reply holds; something keeps sending on the "
              "line\n");
}

INSTANTIATE_TEST_SUITE_P(Schemes, CliFlood, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Rfc2217" : "Tcp"; });

// An RFC 2217 server that answers the parity asked for with another: the message names the
// setting and the answer.
TEST(CliScriptedServer, ARefusedLineSettingIsNamedWithTheServersAnswer)
{
    ScriptedDeviceServer server(ScriptedDeviceServer::refusing(Rfc2217Port::kSetParity, {2}));
    ASSERT_TRUE(server.listening());
    CliRun run;
    const auto r = run({"-p", server.url(), "-P", "even", "read", "temperature"});
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_EQ(r.err, "ktm27qx: the device server at " + server.endpoint().hostAndPort() +
                         " refused parity even: it answered odd; ask for what its port is set "
                         "to, or set the port on the server\n");
    // Asked for the parity it runs, it opens.
    const auto odd = run({"-p", server.url(), "-P", "odd", "read", "temperature"});
    EXPECT_EQ(odd.status, 0) << odd.err;
}

// The holder runs under the given name; the message names it with its process id.
std::string heldMessage(const std::string& holderExecutable, const std::string& device,
                        pid_t& holderPid)
{
    ChildProcess holder(holderExecutable, {device});
    EXPECT_EQ(holder.readLine(), "open");
    holderPid = holder.pid();
    CliRun run;
    const auto r = run({"-p", device, "read", "temperature"});
    EXPECT_EQ(r.status, 7) << r.err;
    return r.err;
}

TEST(CliPortHeld, TheMessageNamesTheHolderAndItsPid)
{
    SimulatorProcess sim;
    ASSERT_TRUE(sim.started()) << sim.startError();
    pid_t pid = 0;
    const std::string err = heldMessage(KTM_PORT_HOLDER_EXECUTABLE, sim.devicePath(), pid);
    // /proc/PID/comm keeps the first 15 characters of the name.
    EXPECT_EQ(err, "ktm27qx: " + sim.devicePath() + " is in use by ktm27qx-port-ho (PID " +
                       std::to_string(pid) + "); close it and try again\n");
}

// A holder that runs under brltty's name stands for the prober that grabs a port just
// plugged in.
TEST(CliPortHeld, AProberIsNamedWithHowToStopIt)
{
    SimulatorProcess sim;
    ASSERT_TRUE(sim.started()) << sim.startError();
    char dir[] = "/tmp/ktm-cli-prober-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::filesystem::path prober = std::filesystem::path(dir) / "brltty";
    std::filesystem::copy_file(KTM_PORT_HOLDER_EXECUTABLE, prober);
    pid_t pid = 0;
    const std::string err = heldMessage(prober.string(), sim.devicePath(), pid);
    EXPECT_NE(err.find(" is held by brltty (PID " + std::to_string(pid) + "), which probes"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("'sudo systemctl stop brltty'"), std::string::npos) << err;
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ktm
