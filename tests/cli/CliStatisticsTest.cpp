// The built ktm27qx's link statistics and captures against ktm27qx-sim: the counts equal the
// faults the simulator injects, and a capture reads back in tshark frame by frame.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <nlohmann/json.hpp>

#include "tests/cli/CliOnSimulator.h"

namespace ktm {
namespace {

using Json = nlohmann::json;

// The {"statistics": ...} line among JSON lines; null when there is none.
Json statisticsIn(const std::string& text)
{
    for (const auto& line : lines(text)) {
        if (line.rfind("{\"statistics\":", 0) == 0) return Json::parse(line)["statistics"];
    }
    return nullptr;
}

std::string temporaryPath(const std::string& name)
{
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/ktm27qx-" +
           std::to_string(getpid()) + "-" + name;
}

struct FaultCounts {
    const char* name;
    Args sim;
    Args cli;
    int requests;
    int answers;
    int noAnswer;
    int crcFailures;
    std::map<int, int> exceptions;  // by code
    int over200ms;                  // replies in the buckets above 200 ms
};

TEST_F(CliOnSimulator, StatisticsEqualTheFaultsInjected)
{
    const Args watch10 = {"watch", "temperature", "-n", "10", "-i", "0.02"};
    const FaultCounts cases[] = {
        {"four silent replies",
         {"--fault", "silent", "--fault-after", "3", "--fault-count", "4"},
         concat({"-o", "0.1"}, watch10),
         10,
         6,
         4,
         0,
         {},
         0},
        {"three corrupt replies",
         {"--fault", "corrupt-byte", "--fault-after", "2", "--fault-count", "3"},
         watch10,
         10,
         7,
         0,
         3,
         {},
         0},
        {"a refused value", {}, {"write", "update-time=5000"}, 1, 0, 0, 0, {{3, 1}}, 0},
        {"two late replies",
         {"--fault", "delay:250", "--fault-after", "1", "--fault-count", "2"},
         watch10,
         10,
         10,
         0,
         0,
         {},
         2},
    };
    for (const auto& c : cases) {
        start(c.sim);
        const auto r = ktm(concat({"--stats", "--format", "json"}, c.cli));
        const Json all = statisticsIn(r.out);
        ASSERT_TRUE(all.is_object()) << c.name << ": " << r.out << r.err;
        ASSERT_EQ(all["stations"].size(), 1u) << c.name;
        const Json& s = all["stations"][0];
        EXPECT_EQ(s["station"], 1) << c.name;
        EXPECT_EQ(s["requests"], c.requests) << c.name;
        EXPECT_EQ(s["answers"], c.answers) << c.name;
        EXPECT_EQ(s["no_answer"], c.noAnswer) << c.name;
        EXPECT_EQ(s["crc_failures"], c.crcFailures) << c.name;
        EXPECT_EQ(s["malformed"], 0) << c.name;
        EXPECT_EQ(s["unexpected"], 0) << c.name;
        std::map<int, int> byCode;
        for (const auto& e : s["exceptions"]) byCode[e["code"].get<int>()] = e["count"].get<int>();
        EXPECT_EQ(byCode, c.exceptions) << c.name;
        const Json& times = s["reply_time_us"];
        const int exceptions = c.exceptions.empty() ? 0 : c.exceptions.begin()->second;
        EXPECT_EQ(times["count"], c.answers + exceptions) << c.name;
        int over = 0;
        for (const auto& bucket : times["histogram"]) {
            if (bucket["up_to_us"].is_null() || bucket["up_to_us"].get<int>() > 200'000) {
                over += bucket["count"].get<int>();
            }
        }
        EXPECT_EQ(over, c.over200ms) << c.name << ": " << times.dump();
        if (c.over200ms > 0) {
            EXPECT_GE(times["max"].get<int>(), 250'000) << c.name;
        }
        Json total = s;
        total.erase("port");
        total.erase("station");
        EXPECT_EQ(all["total"], total) << c.name;
    }
}

TEST_F(CliOnSimulator, StatisticsKeepTheDataOutputClean)
{
    start({"--modules", "1,2"});
    // watch and scan sum up on standard error by themselves; -q leaves them out.
    const auto watch = ktm({"watch", "temperature", "-n", "2", "-i", "0.02", "--format", "csv"});
    EXPECT_EQ(watch.status, 0) << watch.err;
    EXPECT_EQ(lines(watch.out).size(), 3u) << watch.out;
    EXPECT_NE(watch.err.find("port 1 station 1: 2 requests, 2 answers"), std::string::npos)
        << watch.err;
    const auto scan = ktm({"scan", "--to", "3", "--rates", "9600", "--format", "json"});
    EXPECT_EQ(scan.status, 0) << scan.err;
    EXPECT_TRUE(statisticsIn(scan.out).is_null()) << scan.out;
    const Json scanned = statisticsIn(scan.err);
    ASSERT_TRUE(scanned.is_object()) << scan.err;
    EXPECT_EQ(scanned["stations"].size(), 3u);
    EXPECT_EQ(scanned["total"]["no_answer"], 1);
    const auto quiet = ktm({"-q", "scan", "--to", "2", "--rates", "9600"});
    EXPECT_EQ(quiet.err, "");

    // --stats: on standard output after the data, except beside a CSV table.
    const auto read = ktm({"--stats", "read", "temperature"});
    EXPECT_EQ(read.out.rfind("temperature  23.4 °C\nport 1 station 1: 1 requests, 1 answers", 0),
              0u)
        << read.out;
    const auto csv = ktm({"--stats", "--format", "csv", "read", "temperature"});
    EXPECT_EQ(csv.out, "temperature\n23.4\n");
    EXPECT_NE(csv.err.find("1 requests, 1 answers"), std::string::npos) << csv.err;
}

TEST_F(CliOnSimulator, CaptureReadsBackInTsharkWithEveryFrame)
{
    if (access("/usr/bin/tshark", X_OK) != 0) GTEST_SKIP() << "tshark is not installed";
    // The first echo comes corrupted and is repeated; the read-back is a normal read, and the
    // last write is refused.
    start({"--fault", "corrupt-byte", "--fault-count", "1"});
    const std::string path = temporaryPath("exchange.pcap");
    const auto r = ktm({"-r", "1", "--capture", path, "write", "offset=-1.5", "update-time=5000"});
    EXPECT_EQ(r.status, 4) << r.err;
    const auto shown = ChildProcess::run(
        "/usr/bin/tshark",
        {"-r", path,
         "-o", "uat:user_dlts:\"User 0 (DLT=147)\",\"mbrtu\",\"0\",\"\",\"0\",\"\"",
         "-o", "mbrtu.crc_verification:TRUE",
         "-T", "fields",
         "-E", "separator=|",
         "-e", "frame.number",
         "-e", "frame.len",
         "-e", "_ws.col.Info",
         "-e", "mbrtu.crc16.status",
         "-e", "modbus.regval_uint16",
         "-e", "modbus.exception_code"},
        {"HOME=" + run_.configHome()}, std::chrono::seconds(60));
    std::remove(path.c_str());
    ASSERT_EQ(shown.status, 0) << shown.err;
    const auto frames = lines(shown.out);
    ASSERT_EQ(frames.size(), 8u) << shown.out;
    // A write's request and its echo are the same 8 bytes: the dissector cannot tell them.
    EXPECT_EQ(frames[0],
              "1|8| unknown: Unit:   1, Func:   6: Write Single Register. Unable to classify as "
              "query or response.|1||")
        << shown.out;
    const auto has = [&](std::size_t frame, const std::string& text) {
        EXPECT_NE(frames[frame].find(text), std::string::npos) << frames[frame];
    };
    has(1, "|8|");
    has(1, "|0||");  // the corrupted echo, kept with its bad CRC
    has(4, "Query: Unit:   1, Func:   3: Read Holding Registers|1||");
    has(5, "Response: Unit:   1, Func:   3: Read Holding Registers|1|65521|");  // -1.5 °C
    EXPECT_EQ(frames[7],
              "8|5|Response: Unit:   1, Func:   6: Write Single Register. Exception "
              "returned |1||3");
}

TEST_F(CliOnSimulator, WatchFlushesTheCaptureAfterEachReading)
{
    start({});
    const std::string path = temporaryPath("watch.pcap");
    ChildProcess watch(
        KTM_CLI_EXECUTABLE,
        {"-p", sim_->devicePath(), "--capture", path, "watch", "temperature", "-i", "0.05", "-q"},
        {"XDG_CONFIG_HOME=" + run_.configHome(), "HOME=" + run_.configHome()});
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(watch.readLine()) << i;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The file header, and a request (16 + 8 bytes) and a reply (16 + 7) for each reading.
    EXPECT_GE(st.st_size, 24 + 3 * (24 + 23));
    watch.signal(SIGINT);
    EXPECT_EQ(watch.waitForExit(), 0);
    std::remove(path.c_str());
}

TEST_F(CliOnSimulator, CaptureThatCannotBeMadeOrWrittenFailsTheCommand)
{
    start({});
    const auto r = ktm({"--capture", "/nonexistent-dir/frames.pcap", "read", "temperature"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("cannot create the capture: /nonexistent-dir/frames.pcap"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(ktm({"read", "temperature"}).status, 0);
    ASSERT_TRUE(sim_->waitForLog([](const auto& log) { return !log.empty(); }));
    EXPECT_EQ(requestsHeard(), 1u);

    // A capture that cannot be written to its end fails the command, and a watch stops. The
    // file-size limit, which the command line inherits, stands in for a full disk: the file's
    // header fits, its first frame does not.
    const std::string capture = temporaryPath("full.pcap");
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const rlimit small{40, saved.rlim_max};
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    for (const Args& command :
         {Args{"read", "temperature"}, Args{"watch", "temperature", "-n", "20", "-i", "0.01"}}) {
        ::setrlimit(RLIMIT_FSIZE, &small);
        const auto full = ktm(concat({"--capture", capture, "-q"}, command));
        ::setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_EQ(full.status, 1) << full.err;
        EXPECT_EQ(full.err, "ktm27qx: the capture could not be written: File too large\n");
    }
    std::signal(SIGXFSZ, previous);
    std::remove(capture.c_str());
    EXPECT_LT(requestsHeard(), 1u + 1u + 20u);
}

}  // namespace
}  // namespace ktm
