// Port failures judged into what the operator is told, on plain facts: the English sentences
// the command line prints, for every kind of failure.
#include <gtest/gtest.h>

#include <cerrno>

#include "link/PortDiagnosis.h"

namespace ktm {
namespace {

using K = PortDiagnosis::Kind;

// One failure and its expected verdict: path, error and facts go into judge, and kind and english
// are compared with what comes out. The rows fill it by position, so reordering members breaks
// them.
struct JudgeCase {
    // Becomes the last part of the test's name through the generator below, so it must be unique
    // and hold only letters, digits and underscores.
    const char* name;
    const char* path;
    // The reason alone does not settle the verdict. In the rows below, Io becomes Vanished with
    // EIO, TimedOut with ETIMEDOUT, and ServerClosed with errno 0 and a text saying who closed the
    // connection; NoSuchPort likewise splits into None, Refused and UnknownHost.
    TransportError error;
    // Written by hand instead of gathered from the system, so the verdicts need no device, group
    // or running program. Left empty with a Busy error, it gives the sentence about "another
    // program".
    PortDiagnosis::Facts facts;
    K kind;
    // The whole sentence, compared to the letter, and empty for None. Its literals are split over
    // lines and joined without a gap, so the space at each split belongs to the sentence.
    const char* english;
};

class PortFailureJudged : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(PortFailureJudged, NamesTheFactsAndTheRemedy)
{
    const JudgeCase& c = GetParam();
    const PortDiagnosis d = PortDiagnosis::judge(c.path, c.error, c.facts);
    // Kind and sentence are checked apart because one kind can have several sentences: both
    // permission rows give PermissionDenied, yet one tells how to join group uucp and the other
    // that no group may open the port.
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_EQ(d.english(), c.english);
}

// The ModemManager row fixes a precedence: minicom (PID 10) is listed first, yet the verdict is
// HeldByProber with PID 812, so a prober wins even when it comes after an ordinary program. Busy
// leads to a holder verdict whether errno is EBUSY or 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortFailureJudged,
    ::testing::Values(
        JudgeCase{"PermissionNamesTheGroup",
                  "/dev/ttyUSB0",
                  {SerialError::PermissionDenied, EACCES, "open /dev/ttyUSB0: Permission denied"},
                  {"uucp", {}, "0660", true},
                  K::PermissionDenied,
                  "permission denied on /dev/ttyUSB0: the device belongs to group uucp; join it "
                  "with 'sudo usermod -aG uucp $USER', then log out and log in again"},
        JudgeCase{"NoGroupMayOpenIt",
                  "/dev/ttyS0",
                  {SerialError::PermissionDenied, EACCES, "open /dev/ttyS0: Permission denied"},
                  {"root", {}, "0600", false},
                  K::PermissionDenied,
                  "permission denied on /dev/ttyS0: no group may open it (mode 0600, group "
                  "root); a udev rule or the administrator must give it a group such as dialout"},
        JudgeCase{"HeldNamesTheProgram",
                  "/dev/ttyUSB0",
                  {SerialError::Busy, EBUSY, ""},
                  {"", {{"minicom", 4321}}, "", true},
                  K::Held,
                  "/dev/ttyUSB0 is in use by minicom (PID 4321); close it and try again"},
        JudgeCase{"HeldByAnUnknownProgram",
                  "/dev/ttyS0",
                  {SerialError::Busy, 0, ""},
                  {},
                  K::Held,
                  "/dev/ttyS0 is in use by another program; close it and try again"},
        JudgeCase{"ModemManagerJustAfterPlugging",
                  "/dev/ttyACM0",
                  {SerialError::Busy, 0, ""},
                  {"", {{"minicom", 10}, {"ModemManager", 812}}, "", true},
                  K::HeldByProber,
                  "/dev/ttyACM0 is held by ModemManager (PID 812), which probes serial devices "
                  "just plugged in; wait a few seconds and try again, or stop it with 'sudo "
                  "systemctl stop ModemManager'"},
        JudgeCase{"Brltty",
                  "/dev/ttyUSB0",
                  {SerialError::Busy, 0, ""},
                  {"", {{"brltty", 77}}, "", true},
                  K::HeldByProber,
                  "/dev/ttyUSB0 is held by brltty (PID 77), which probes serial devices just "
                  "plugged in; wait a few seconds and try again, or stop it with 'sudo systemctl "
                  "stop brltty'"},
        JudgeCase{"Vanished",
                  "/dev/ttyUSB0",
                  {SerialError::Io, EIO, "read: hung up"},
                  {},
                  K::Vanished,
                  "/dev/ttyUSB0 has gone (unplugged?); plug it back in and the next command "
                  "opens it again"},
        JudgeCase{"MissingAtOpenIsNothingToTell",
                  "/dev/ttyUSB3",
                  {SerialError::NoSuchPort, ENOENT, ""},
                  {},
                  K::None,
                  ""},
        JudgeCase{"Refused",
                  "tcp://10.0.0.7:4001",
                  {SerialError::NoSuchPort, ECONNREFUSED, "connect 10.0.0.7:4001: refused"},
                  {},
                  K::Refused,
                  "the device server at 10.0.0.7:4001 refused the connection; check the "
                  "address and that the server is running"},
        JudgeCase{"TimedOut",
                  "rfc2217://[fd00::7]:2217",
                  {SerialError::Io, ETIMEDOUT, ""},
                  {},
                  K::TimedOut,
                  "no answer from the device server at [fd00::7]:2217; check the address and "
                  "the network"},
        JudgeCase{"ServerClosed",
                  "rfc2217://box:2217",
                  {SerialError::Io, 0, "connection closed by box:2217"},
                  {},
                  K::ServerClosed,
                  "the device server at box:2217 closed the connection (its device may be in "
                  "use by another client); the next command connects again"},
        JudgeCase{"UnknownHost",
                  "tcp://nohost:1",
                  {SerialError::NoSuchPort, 0, "resolve nohost:1: Name or service not known"},
                  {},
                  K::UnknownHost,
                  "the host of nohost:1 is not known: resolve nohost:1: Name or service not "
                  "known"},
        JudgeCase{"LineRefused",
                  "rfc2217://box:2217",
                  {SerialError::Unsupported, 0,
                   "the server at box:2217 refused parity even: it answered odd",
                   LineRefusal{LineRefusal::Setting::Parity, 3, 2}},
                  {},
                  K::LineRefused,
                  "the device server at box:2217 refused parity even: it answered odd; ask for "
                  "what its port is set to, or set the port on the server"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ktm
