// The built ktm27qx against ktm27qx-sim on a pseudo-terminal: every command's main path, each
// exit status by a fault the simulator injects, and nothing sent on bad input.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/cli/CliOnSimulator.h"
#include "tests/support/ChildProcess.h"

namespace ktm {
namespace {

TEST_F(CliOnSimulator, ReadPrintsFieldsWithTheirUnitsInEachFormat)
{
    start({"--temperature", "23.4", "--random-id", "4660"});
    const auto text = ktm({"read", "temperature", "random-id"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "temperature  23.4 °C\nrandom-id    4660\n");

    const auto csv = ktm({"--format", "csv", "read", "temperature", "parity"});
    EXPECT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out, "temperature,parity\n23.4,none\n");

    const auto json = ktm({"read", "all", "--format", "json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto object = nlohmann::json::parse(json.out);
    EXPECT_EQ(object.size(), 14u);
    EXPECT_DOUBLE_EQ(object["temperature"].get<double>(), 23.4);
    EXPECT_EQ(object["baud"], 9600);
    EXPECT_EQ(object["stop_bits"], 1);
    EXPECT_EQ(object["sensor"], "ds18b20");
    EXPECT_EQ(object["update_time"], 1);
    EXPECT_EQ(object["led"], "off");
}

TEST_F(CliOnSimulator, VerboseTracesEveryFrameWithTheHostTime)
{
    start({});
    const auto r = ktm({"-v", "read", "temperature"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto trace = lines(r.err);
    ASSERT_EQ(trace.size(), 2u) << r.err;
    EXPECT_EQ(trace[0].rfind("host time ", 0), 0u);
    EXPECT_NE(trace[0].find(" us  TX  01 03 00 00 00 01 84 0A"), std::string::npos) << trace[0];
    EXPECT_NE(trace[1].find(" us  RX  01 03 02 00 EA 39 CB"), std::string::npos) << trace[1];
}

TEST_F(CliOnSimulator, WriteReadsEveryFieldBackInPeoplesUnits)
{
    start({"--modules", "1,2"});
    const auto r = ktm({"-a", "2", "write", "offset=-1.5", "baud=19200", "parity=even",
                        "led-mode=2", "update-time=300"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "offset       -1.5 °C\nbaud         19200\nparity       even\nled-mode     2\n"
              "update-time  300 s\n");
    EXPECT_NE(r.err.find("take effect when the module restarts"), std::string::npos) << r.err;
    const auto unreachable = ktm({"-a", "1", "write", "baud=43000"});
    EXPECT_EQ(unreachable.status, 0) << unreachable.err;
    EXPECT_NE(unreachable.err.find("this PC cannot run 43000 baud"), std::string::npos)
        << unreachable.err;

    const auto back = ktm({"-a", "2", "read", "offset", "update-time", "--format", "csv"});
    EXPECT_EQ(back.out, "offset,update_time\n-1.5,300\n");
    // The other module on the line kept its own.
    EXPECT_EQ(ktm({"-a", "1", "read", "offset", "--format", "csv"}).out, "offset\n0\n");
}

TEST_F(CliOnSimulator, NewAddressIsReadBackAtTheNewAddress)
{
    start({"--address", "4"});
    const auto r = ktm({"-a", "4", "write", "address=17", "-q"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ktm({"-a", "17", "read", "address", "--format", "csv"}).out, "address\n17\n");
}

TEST_F(CliOnSimulator, RestartPutsStoredLineSettingsInForce)
{
    start({});
    ASSERT_EQ(ktm({"write", "baud=19200", "-q"}).status, 0);
    const auto r = ktm({"restart"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("restarts"), std::string::npos) << r.err;
    EXPECT_EQ(ktm({"-o", "0.2", "read", "temperature"}).status, 3);
    EXPECT_EQ(ktm({"-b", "19200", "read", "temperature"}).status, 0);
}

TEST_F(CliOnSimulator, ResetOfAFreshlyPoweredModuleIsConfirmedAtItsFactoryLine)
{
    // By its address, and by broadcast for a module whose address is not known.
    for (const char* station : {"7", "0"}) {
        // Just started: inside the module's 2 s window.
        start({"--address", "7", "--baud", "19200", "--parity", "even"});
        const auto r = ktm({"-a", station, "-b", "19200", "-P", "even", "reset", "--wait", "5"});
        EXPECT_EQ(r.status, 0) << station << ": " << r.err;
        EXPECT_NE(r.err.find("power off and on"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("reset done"), std::string::npos) << r.err;
        EXPECT_EQ(ktm({"read", "address", "baud", "parity", "--format", "csv"}).out,
                  "address,baud,parity\n1,9600,none\n")
            << station;
    }
}

// The terminal brought to the rate in termios' own terms, as a client that was killed
// leaves it (the simulator sets its rate in the extended form).
void leaveAtTheRate(const std::string& device, speed_t speed)
{
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    ASSERT_EQ(cfsetspeed(&t, speed), 0);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
    close(fd);
}

TEST_F(CliOnSimulator, EveryParityAndStopBitsOpenOnAPseudoTerminalAtTheRate)
{
    // A pseudo-terminal carries no parity: what it holds is kept, the rest is left unsaid.
    for (const char* stopBits : {"1", "2"}) {
        start({"--stop-bits", stopBits});
        ASSERT_NO_FATAL_FAILURE(leaveAtTheRate(sim_->devicePath(), B9600));
        for (const char* parity : {"none", "odd", "even", "mark", "space"}) {
            const auto r = ktm({"-P", parity, "-s", stopBits, "read", "stop-bits"});
            EXPECT_EQ(r.status, 0) << parity << " " << stopBits << ": " << r.err;
            EXPECT_EQ(r.out, std::string("stop-bits  ") + stopBits + "\n")
                << parity << " " << stopBits;
            EXPECT_EQ(r.err, "") << parity << " " << stopBits;
        }
    }
}

TEST_F(CliOnSimulator, ResetOutsideThePowerUpWindowIsTheModulesException)
{
    start({});
    ASSERT_TRUE(sim_->waitForLog([](const auto&) { return false; },
                                 std::chrono::milliseconds(2100)) == false);
    const auto r = ktm({"reset", "--wait", "2"});
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find("exception 04 (server device failure)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("not freshly powered"), std::string::npos) << r.err;
}

TEST_F(CliOnSimulator, ScanFindsThreeModulesAmong247)
{
    start(
        {"--modules", "3,100,247", "--random-id", "11", "--random-id", "22", "--random-id", "33"});
    const auto r = ktm({"scan", "--rates", "9600", "--format", "csv"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "address,baud,parity,stop_bits,random_id,temperature\n"
              "3,9600,none,1,11,23.4\n"
              "100,9600,none,1,22,23.4\n"
              "247,9600,none,1,33,23.4\n");
    EXPECT_NE(r.err.find("3 modules found"), std::string::npos) << r.err;
    // One probe for every address, and three reads more for each module found.
    EXPECT_EQ(sim_->countMarked("RX"), 247u + 3u * 3u);
}

TEST_F(CliOnSimulator, ScanOverRatesFindsTheModuleAtItsOwnAndTellsEachAttempt)
{
    start({"--address", "2", "--baud", "19200"});
    const auto r = ktm({"-v", "scan", "--from", "1", "--to", "3", "--rates", "9600,19200"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto rows = lines(r.out);
    ASSERT_EQ(rows.size(), 2u) << r.out;
    EXPECT_EQ(rows[1].rfind("2        19200", 0), 0u) << rows[1];
    EXPECT_NE(r.err.find("9600 baud, address 2: no answer from station 2"), std::string::npos);
    EXPECT_NE(r.err.find("19200 baud, address 2: found"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("19200 baud, address 3: no answer"), std::string::npos);
}

TEST_F(CliOnSimulator, ScanShowsProgressOnlyOnATerminal)
{
    start({"--address", "2"});
    const auto piped = ktm({"scan", "--to", "4", "--rates", "9600"});
    EXPECT_EQ(piped.err.find('['), std::string::npos) << piped.err;

    // Standard error on a pseudo-terminal of its own.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    const int nothing = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const std::string home = "HOME=" + run_.configHome();
    char* env[] = {const_cast<char*>(home.c_str()), nullptr};
    const pid_t pid = ChildProcess::spawn(
        KTM_CLI_EXECUTABLE, {"-p", sim_->devicePath(), "scan", "--to", "4", "--rates", "9600"}, -1,
        nothing, terminal, env);
    ASSERT_GT(pid, 0);
    close(terminal);
    close(nothing);
    std::string shown;
    char buffer[512];
    // The master reads EIO once the last holder of the terminal is gone.
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) {
        shown.append(buffer, static_cast<std::size_t>(n));
    }
    close(master);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(ChildProcess::decodeStatus(status), 0);
    EXPECT_NE(shown.find("  9600 baud [#######"), std::string::npos) << shown;
    EXPECT_NE(shown.find(" 3/4"), std::string::npos) << shown;
    EXPECT_NE(shown.find("1 module found"), std::string::npos) << shown;
}

TEST_F(CliOnSimulator, ScanThatFindsNothingEndsWithNoAnswer)
{
    start({"--fault", "silent"});
    const auto r = ktm({"scan", "--to", "5", "--rates", "9600", "-q"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(lines(r.out).size(), 1u) << r.out;  // the header alone
}

TEST_F(CliOnSimulator, WatchWithASilentGapReportsTheLoss)
{
    // Replies 6 to 10 of 20 never come.
    start({"--fault", "silent", "--fault-after", "5", "--fault-count", "5"});
    const auto r =
        ktm({"-o", "0.1", "watch", "temperature", "-n", "20", "-i", "0.05", "--format", "json"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto rows = lines(r.out);
    ASSERT_EQ(rows.size(), 21u) << r.out;
    for (std::size_t i = 0; i < 20; ++i) {
        const auto row = nlohmann::json::parse(rows[i]);
        const bool lost = i >= 5 && i < 10;
        EXPECT_EQ(row["temperature"].is_null(), lost) << rows[i];
    }
    const auto summary = nlohmann::json::parse(rows[20])["summary"];
    EXPECT_EQ(summary["sent"], 20);
    EXPECT_EQ(summary["answered"], 15);
    EXPECT_DOUBLE_EQ(summary["lost_percent"].get<double>(), 25.0);
    EXPECT_LE(summary["reply_ms_min"].get<double>(), summary["reply_ms_mean"].get<double>());
    EXPECT_LE(summary["reply_ms_mean"].get<double>(), summary["reply_ms_max"].get<double>());
    EXPECT_NE(r.err.find("no answer from station 1 within 0.1 s"), std::string::npos) << r.err;
}

TEST_F(CliOnSimulator, WatchAsCsvKeepsTheSummaryOffTheTable)
{
    start({});
    const auto r =
        ktm({"watch", "temperature", "offset", "-n", "3", "-i", "0.02", "--format", "csv"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto rows = lines(r.out);
    ASSERT_EQ(rows.size(), 4u) << r.out;
    EXPECT_EQ(rows[0], "seconds,temperature,offset");
    EXPECT_NE(rows[3].find(",23.4,0"), std::string::npos) << rows[3];
    EXPECT_NE(r.err.find("sent 6, answered 6, lost 0 %"), std::string::npos) << r.err;
}

TEST_F(CliOnSimulator, WatchEndsOnInterruptWithItsSummary)
{
    start({});
    ChildProcess watch(KTM_CLI_EXECUTABLE,
                       {"-p", sim_->devicePath(), "watch", "temperature", "-i", "0.02", "-q"},
                       {"XDG_CONFIG_HOME=" + run_.configHome(), "HOME=" + run_.configHome()});
    ASSERT_EQ(watch.readLine(), "seconds   temperature");
    for (int i = 0; i < 3; ++i) {
        const auto row = watch.readLine();
        ASSERT_TRUE(row);
        EXPECT_NE(row->find("23.4 °C"), std::string::npos) << *row;
    }
    watch.signal(SIGINT);
    std::optional<std::string> last;
    while (auto line = watch.readLine()) last = line;
    ASSERT_TRUE(last);
    EXPECT_EQ(last->rfind("sent ", 0), 0u) << *last;
    EXPECT_NE(last->find(", lost 0 %"), std::string::npos) << *last;
    EXPECT_EQ(watch.waitForExit(), 0);
}

// A USB adapter or a pseudo-terminal may hold half a reply back far past the line's silence:
// the read waits for the length its request gives the answer, reply after reply.
TEST_F(CliOnSimulator, RepliesSplitByMoreThanTheGraceStillRead)
{
    start({"--fault", "split:300"});
    const auto r = ktm({"-o", "3", "read", "temperature", "offset"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "temperature  23.4 °C\noffset       0 °C\n");
}

struct FaultCase {
    const char* name;
    Args sim;
    Args cli;
    int status;
    const char* said;
};

TEST_F(CliOnSimulator, EachFailureHasItsExitStatus)
{
    const FaultCase cases[] = {
        {"silent module",
         {"--fault", "silent"},
         {"-o", "0.2", "read", "temperature"},
         3,
         "no answer from station 1 within 0.2 s"},
        {"retries do not hide a dead module",
         {"--fault", "silent"},
         {"-o", "0.1", "-r", "2", "read", "temperature"},
         3,
         "no answer"},
        {"retries recover a lost reply",
         {"--fault", "silent", "--fault-count", "1"},
         {"-o", "0.2", "-r", "1", "read", "temperature"},
         0,
         ""},
        {"corrupt reply", {"--fault", "corrupt-byte"}, {"read", "temperature"}, 5, "CRC failure"},
        {"flooding line",
         {"--fault", "flood:100000"},
         {"-o", "30", "read", "temperature"},
         5,
         "more than any reply holds; something keeps sending on the line"},
        {"value the module refuses",
         {},
         {"write", "update-time=5000"},
         4,
         "Modbus exception 03 (illegal data value)"},
        {"write that does not stick",
         {"--keeps-factory-settings"},
         {"write", "offset=-1.5"},
         6,
         "offset reads back 0 °C, not the -1.5 °C written"},
        // The half reply may be judged before the hang-up is seen; the retry then finds the
        // device gone.
        {"device gone mid-reply",
         {"--fault", "exit-mid-reply"},
         {"-r", "1", "read", "temperature"},
         7,
         "temperature: /dev/pts/"},
    };
    for (const auto& c : cases) {
        start(c.sim);
        const auto r = ktm(c.cli);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << c.name << ": " << r.err;
    }
}

TEST_F(CliOnSimulator, BadInputSendsNothing)
{
    start({});
    const Args cases[] = {
        {"read", "temprature"},       {"write", "offset=-12.9"},   {"write", "offset=-12.85"},
        {"write", "offset=12.75"},    {"write", "temperature=20"}, {"write", "restart=1"},
        {"write", "offset"},          {"write", "parity=mark"},    {"-b", "56000", "read", "all"},
        {"scan", "--rates", "43000"}, {"watch", "reset"},
    };
    for (const auto& args : cases) {
        const auto r = ktm(args);
        EXPECT_EQ(r.status, 2) << args.back() << ": " << r.err;
        EXPECT_EQ(r.err.rfind("ktm27qx: ", 0), 0u) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    // A last good request: everything before it would be in the log ahead of it.
    ASSERT_EQ(ktm({"read", "temperature"}).status, 0);
    ASSERT_TRUE(sim_->waitForLog([](const auto& log) { return !log.empty(); }));
    EXPECT_EQ(requestsHeard(), 1u);
}

TEST_F(CliOnSimulator, TimesThatAreNoNumbersAndRatesThePcCannotRunSendNothing)
{
    start({});
    struct Case {
        Args args;
        const char* said;
    };
    const Case cases[] = {
        {{"-o", "nan", "read", "temperature"}, "--timeout: not a number from 0.001 to 3600: nan"},
        {{"-o", "inf", "read", "temperature"}, "--timeout: not a number from 0.001 to 3600: inf"},
        {{"-o", "-1", "read", "temperature"}, "--timeout: not a number from 0.001 to 3600: -1"},
        {{"scan", "--turnaround", "nan", "--to", "1"}, "--turnaround: not a number from 0 to"},
        {{"scan", "--turnaround", "-5", "--to", "1"}, "--turnaround: not a number from 0 to"},
        {{"watch", "temperature", "-n", "1", "-i", "nan"}, "--interval: not a number from 0 to"},
        {{"reset", "--wait", "nan"}, "--wait: not a number from 1 to 3600: nan"},
        {{"commission", "--plan", "/dev/null", "--module-wait", "nan"},
         "--module-wait: not a number from 0 to"},
        {{"-b", "7200", "read", "temperature"},
         "--baud: a rate the PC cannot use: 7200 (it runs 50, 75, 110, 134, 150, 300, 600, "
         "1200, 1800, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600 "
         "baud)"},
        {{"scan", "--rates", "9600,7200"}, "--rates: a rate the PC cannot use: 7200 (it runs 50"},
        {{"-b", "fast", "read", "temperature"}, "--baud: not a rate in baud: fast"},
    };
    for (const auto& c : cases) {
        const auto r = ktm(c.args);
        EXPECT_EQ(r.status, 2) << c.said << ": " << r.err;
        EXPECT_EQ(r.err.rfind(std::string("ktm27qx: ") + c.said, 0), 0u) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    // A user name in a network port's address is refused before any name is resolved.
    for (const char* url : {"tcp://user@127.0.0.1:4001", "rfc2217://user:secret@localhost:2217"}) {
        const auto r = run_({"-p", url, "read", "temperature"});
        EXPECT_EQ(r.status, 2) << url << ": " << r.err;
        EXPECT_EQ(r.err, "ktm27qx: '" + std::string(url) +
                             "' is no network port: tcp://HOST:PORT or rfc2217://HOST:PORT, "
                             "with a port from 1 to 65535 and no user name, path or query\n"
                             "Run with --help for more information.\n");
    }
    // A last good request: everything before it would be in the log ahead of it.
    ASSERT_EQ(ktm({"read", "temperature"}).status, 0);
    ASSERT_TRUE(sim_->waitForLog([](const auto& log) { return !log.empty(); }));
    EXPECT_EQ(requestsHeard(), 1u);
}

TEST_F(CliOnSimulator, PortsByComNumberEnvironmentAndTheirFailures)
{
    start({"--restart-guard", "1234"});
    run_.writeSettings("[Ports]\nCOM5=" + sim_->devicePath() + "\n[Config]\nRestartGuard=1234\n");
    EXPECT_EQ(run_({"-p", "COM5", "read", "temperature"}).status, 0);
    EXPECT_EQ(run_({"restart", "-p", "COM5"}).status, 0);
    EXPECT_EQ(run_({"read", "temperature"}, {"KTM27QX_PORT=" + sim_->devicePath()}).status, 0);

    const auto unmapped = run_({"-p", "COM90", "read", "temperature"});
    EXPECT_EQ(unmapped.status, 7);
    EXPECT_NE(unmapped.err.find("no device behind it in the port map"), std::string::npos);
    const auto missing = run_({"-p", "/dev/ttyNOSUCH9", "read", "temperature"});
    EXPECT_EQ(missing.status, 7);
    EXPECT_NE(missing.err.find("no such device"), std::string::npos) << missing.err;
    const auto plainFile = run_({"-p", "/etc/hostname", "read", "temperature"});
    EXPECT_EQ(plainFile.status, 7);
    EXPECT_NE(plainFile.err.find("not a serial device"), std::string::npos) << plainFile.err;
    const auto malformed = run_({"-p", "COM007", "read", "temperature"});
    EXPECT_EQ(malformed.status, 2) << malformed.err;

    ChildProcess holder(KTM_PORT_HOLDER_EXECUTABLE, {sim_->devicePath()});
    ASSERT_EQ(holder.readLine(), "open");
    const auto held = ktm({"read", "temperature"});
    EXPECT_EQ(held.status, 7);
    EXPECT_NE(held.err.find("is in use by ktm27qx-port-ho (PID " + std::to_string(holder.pid())),
              std::string::npos)
        << held.err;
}

// The README's [Ports] example with COM5 on the simulator: the comments after the values are
// no part of them, for the command line as for the console.
TEST_F(CliOnSimulator, ComPortOfTheReadmeExampleResolvesPastItsComment)
{
    start({"--temperature", "23.4"});
    run_.writeSettings(
        "[Ports]\n"
        "COM5=" +
        sim_->devicePath() +
        "        ; raw TCP (\"TCP server\" mode)\n"
        "COM6=rfc2217://192.168.1.20:2217    ; Telnet Com Port Control, RFC 2217\n"
        "COM7=tcp://[fd00::20]:4001          ; IPv6 addresses in brackets\n");
    const auto r = run_({"-p", "COM5", "read", "temperature"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "temperature  23.4 °C\n");
}

TEST_F(CliOnSimulator, PermissionDeniedSaysWhichGroupToJoin)
{
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "needs root and setpriv to run ktm27qx as another user";
    }
    start({});
    const group* dialout = getgrnam("dialout");
    ASSERT_NE(dialout, nullptr);
    const gid_t dialoutGid = dialout->gr_gid;
    struct Case {
        gid_t group;
        mode_t mode;
        const char* said;
    };
    const Case cases[] = {
        {dialoutGid, 0660,
         "the device belongs to group dialout; join it with 'sudo usermod -aG dialout $USER', "
         "then log out and log in again"},
        {0, 0600, "no group may open it (mode 0600, group root)"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(chown(sim_->devicePath().c_str(), static_cast<uid_t>(-1), c.group), 0);
        ASSERT_EQ(chmod(sim_->devicePath().c_str(), c.mode), 0);
        const auto r =
            ChildProcess::run("/usr/bin/setpriv",
                              {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                               KTM_CLI_EXECUTABLE, "-p", sim_->devicePath(), "read", "temperature"},
                              {"HOME=/nonexistent", "XDG_CONFIG_HOME=/nonexistent"});
        EXPECT_EQ(r.status, 7) << r.err;
        EXPECT_NE(r.err.find("permission denied"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
}

TEST_F(CliOnSimulator, RestartGuardComesFromTheConsoleSettings)
{
    start({});
    run_.writeSettings("[Config]\nRestartGuard=1234\n");
    const auto r = ktm({"restart"});
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find("exception 03"), std::string::npos) << r.err;
}

TEST_F(CliOnSimulator, BroadcastWriteReachesEveryModuleWithoutReadBack)
{
    start({"--modules", "1,2,3"});
    const auto r = ktm({"-a", "0", "write", "led=on"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("nothing is read back"), std::string::npos) << r.err;
    for (const char* a : {"1", "2", "3"}) {
        EXPECT_EQ(ktm({"-a", a, "read", "led", "--format", "csv"}).out, "led\non\n") << a;
    }
}

}  // namespace
}  // namespace ktm
