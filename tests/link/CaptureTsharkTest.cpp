// A capture of real traffic with the simulator, read back by tshark with its Modbus RTU
// dissector on link type 147: a corrupted reply, a normal read and an exception.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "link/PcapWriter.h"
#include "link/PortMap.h"
#include "link/PosixSerialLibrary.h"
#include "link/Session.h"
#include "platform/posix/MonotonicClock.h"
#include "protocol/ModbusRequest.h"
#include "protocol/RegisterMap.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SimulatorProcess.h"

namespace ktm {
namespace {

using namespace std::chrono_literals;

// access() below does not search PATH, so this has to be a path to the program; a bare name would
// normally end in a skip.
constexpr const char* kTshark = KTM_TSHARK;
constexpr std::uint16_t kUnmapped = 0x7777;

// The fields asked of tshark, '|' between them, one line per frame.
std::vector<std::string> tsharkFields(const std::string& capture)
{
    // The user_dlts entry ties link type 147 to the mbrtu dissector; without it tshark has no
    // protocol for these frames. CRC checking is switched on so that mbrtu.crc16.status carries a
    // verdict. The order of the -e options is the column order the test compares.
    ChildProcess tshark(kTshark,
                        {"-r", capture,
                         "-o", R"uat(uat:user_dlts:"User 0 (DLT=147)","mbrtu","0","","0","")uat",
                         "-o", "mbrtu.crc_verification:TRUE",
                         "-T", "fields",
                         "-E", "separator=|",
                         "-e", "frame.number",
                         "-e", "_ws.col.Info",
                         "-e", "mbrtu.unit_id",
                         "-e", "modbus.func_code",
                         "-e", "modbus.regval_uint16",
                         "-e", "modbus.exception_code",
                         "-e", "mbrtu.crc16.status",
                         "-e", "modbus.request_frame"});
    std::vector<std::string> lines;
    // A tshark that does not start gives an empty list, which the caller's count check turns into
    // a failure.
    if (!tshark.started()) return lines;
    while (auto line = tshark.readLine(10s)) lines.push_back(*line);
    // Waits only after the loop has taken the output, since a child stuck on a full pipe could not
    // exit.
    EXPECT_EQ(tshark.waitForExit(10s), 0);
    return lines;
}

TEST(CaptureReadByTshark, ShowsEachFrameWithItsDirectionAndTheDissectorsFields)
{
    if (::access(kTshark, X_OK) != 0) GTEST_SKIP() << "tshark is not installed";
    ASSERT_EQ(RegisterMap::byAddress(kUnmapped), nullptr);
    // One fault only: the first reply is spoiled, and the same request sent again gets a good one.
    SimulatorProcess sim({"--fault", "corrupt-byte", "--fault-count", "1"});
    ASSERT_TRUE(sim.started()) << sim.startError();
    PortMap map;
    map.set(1, sim.devicePath());
    MonotonicClock clock;
    cComm link(std::make_unique<PosixSerialLibrary>(map), clock);
    ASSERT_EQ(link.Open(1, LineParameters{9600}), cComm::OpenResult::Opened);
    Session session(link, [] { return 0xA55A; });

    using Kind = SessionOutcome::Kind;
    const Bytes temperature = ModbusRequest::read(1, 0x0000);
    EXPECT_EQ(session.transact(temperature, 1s).kind, Kind::CrcFailure);
    EXPECT_EQ(session.transact(temperature, 1s).kind, Kind::Answered);
    EXPECT_EQ(session.transact(ModbusRequest::read(1, kUnmapped), 1s).kind, Kind::Exception);
    // Three exchanges of two frames each; the reply with the bad CRC is kept as a frame too.
    ASSERT_EQ(session.frames().frames().size(), 6U);

    const auto path = std::filesystem::temp_directory_path() /
                      ("ktm-tshark-" + std::to_string(::getpid()) + ".pcap");
    std::string error;
    ASSERT_TRUE(
        PcapWriter::save(session.frames(), path.string(), PcapWriter::epochOffsetUs(clock), error))
        << error;
    const std::vector<std::string> lines = tsharkFields(path.string());
    // Removed before the checks, so a failed one leaves no file behind.
    std::filesystem::remove(path);

    // frame | info | unit | function | register value | exception | CRC status (1 good,
    // 0 bad) | request frame of a response (the dissector links none to an exception).
    ASSERT_EQ(lines.size(), 6U);
    const std::string query = "   Query: Unit:   1, Func:   3: Read Holding Registers";
    const std::string response = "Response: Unit:   1, Func:   3: Read Holding Registers";
    EXPECT_EQ(lines[0], "1|" + query + "|1|3|||1|");
    // 65514 is 0xFFEA where the good reply below has 234, 0x00EA: the fault changed the high byte
    // of the value, and the CRC status is 0.
    EXPECT_EQ(lines[1], "2|" + response + "|1|3|65514||0|1") << "the corrupted reply's CRC";
    EXPECT_EQ(lines[2], "3|" + query + "|1|3|||1|");
    EXPECT_EQ(lines[3], "4|" + response + "|1|3|234||1|3");
    EXPECT_EQ(lines[4], "5|" + query + "|1|3|||1|");
    EXPECT_EQ(lines[5].substr(0, 2 + response.size()), "6|" + response);
    // Function 3, no register value, exception code 2, good CRC and no request frame. The 2 in the
    // offsets is the length of "6|".
    EXPECT_EQ(lines[5].substr(2 + response.size()), ". Exception returned |1|3||2|1|");
}

}  // namespace
}  // namespace ktm
