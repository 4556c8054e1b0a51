// ktm27qx ports: the listing and the hot-plug lines from devices given in process, and the
// built binary on this machine's own devices (ttyS* or none at all) in every format, with
// --watch ended by SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/CommandLine.h"
#include "cli/PortsCommand.h"
#include "link/SerialCatalogue.h"
#include "tests/cli/CliRun.h"
#include "tests/cli/OutputSchema.h"
#include "tests/support/ChildProcess.h"

namespace ktm {
namespace {

using namespace std::chrono_literals;

// Checks the ports command at two levels. In process, made-up devices, a USB adapter with its
// fields filled in and a built-in port, go through a PortsCommand that prints into memory, and the
// text, CSV and JSON output is compared. After that the built program runs on the real machine and
// has to agree with what SerialCatalogue lists in this process. JSON lines are also held against
// the output schema. The watch test needs udev and is skipped without it, after checking the error
// message.
SerialDeviceInfo adapter()
{
    SerialDeviceInfo d;
    d.devnode = "/dev/ttyUSB0";
    d.byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0";
    d.vendorId = "0403";
    d.productId = "6001";
    d.vendor = "FTDI";
    d.product = "FT232R USB UART";
    d.serial = "A10K3XYZ";
    return d;
}

// Just the device node is set. The fields left empty must show as a dash in text, as nothing in
// CSV and as null in JSON.
SerialDeviceInfo builtIn()
{
    SerialDeviceInfo d;
    d.devnode = "/dev/ttyS0";
    return d;
}

// What a PortsCommand prints on standard output (or error) for the given steps.
struct Printed {
    std::string out;
    std::string err;
};

// Steps is anything callable with a PortsCommand&, so one helper serves for listings and for plug
// events. Standard output and standard error are caught apart.
template <typename Steps>
Printed printed(OutputFormat format, const PortMap& map, Steps steps)
{
    char* outText = nullptr;
    char* errText = nullptr;
    std::size_t outSize = 0;
    std::size_t errSize = 0;
    std::FILE* out = open_memstream(&outText, &outSize);
    std::FILE* err = open_memstream(&errText, &errSize);
    CliOptions o;
    o.format = format;
    {
        // The command lives in its own block, so it is gone before the two streams it was given
        // are closed.
        PortsCommand command(o, map, out, err);
        steps(command);
    }
    std::fclose(out);
    std::fclose(err);
    // The buffers are complete only after the fclose calls above, and the strings must be copied
    // out before they are freed.
    Printed p{outText, errText};
    std::free(outText);
    std::free(errText);
    return p;
}

// A line end at the close of the text does not add an empty line, and empty text gives no lines,
// so the size can be compared with a number of records.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Two COM ports lead to one device here, once by its node and once by its by-id link, so a listing
// has to find both.
PortMap mapWithByIdEntry()
{
    // COM1 is /dev/ttyUSB0 by default; COM7 names the same adapter by its stable name.
    PortMap map = PortMap::defaults();
    map.set(7, adapter().byId);
    return map;
}

TEST(CliPorts, EveryDeviceIsListedWithItsComPortsInEachFormat)
{
    const std::vector<SerialDeviceInfo> devices{adapter(), builtIn()};
    // The same list goes through all three formats; the lambda refers to devices, which outlives
    // each call.
    const auto list = [&](PortsCommand& c) { c.printList(devices); };

    const auto text = printed(OutputFormat::Text, mapWithByIdEntry(), list);
    const auto rows = linesOf(text.out);
    ASSERT_EQ(rows.size(), 3u) << text.out;
    const std::string &header = rows[0], &first = rows[1], &second = rows[2];
    // Columns are as wide as their widest entry plus two blanks: COM1,COM7 has 9 characters, so
    // the device starts at column 11 in the header and in both rows.
    EXPECT_EQ(header.rfind("port       device        by-id", 0), 0u) << text.out;
    EXPECT_EQ(first.rfind("COM1,COM7  /dev/ttyUSB0  " + adapter().byId, 0), 0u) << first;
    EXPECT_NE(first.find("  0403  "), std::string::npos) << first;
    EXPECT_NE(first.find("  FT232R USB UART  A10K3XYZ"), std::string::npos) << first;
    EXPECT_EQ(second.rfind("COM33      /dev/ttyS0    -  ", 0), 0u) << second;

    const auto csv = printed(OutputFormat::Csv, mapWithByIdEntry(), list);
    // In CSV the ports are joined by a blank and not by a comma as in text, so the field needs no
    // quotes. The built-in port still has all eight fields, the last six of them empty.
    EXPECT_EQ(csv.out,
              "port,device,by_id,vendor_id,product_id,vendor,product,serial\n"
              "COM1 COM7,/dev/ttyUSB0," +
                  adapter().byId +
                  ",0403,6001,FTDI,FT232R USB UART,A10K3XYZ\n"
                  "COM33,/dev/ttyS0,,,,,,\n");

    const auto json = printed(OutputFormat::Json, mapWithByIdEntry(), list);
    const auto objects = linesOf(json.out);
    ASSERT_EQ(objects.size(), 2u) << json.out;
    const auto usb = nlohmann::json::parse(objects[0]);
    EXPECT_EQ(usb["port"], nlohmann::json({"COM1", "COM7"}));
    EXPECT_EQ(usb["by_id"], adapter().byId);
    EXPECT_EQ(usb["serial"], "A10K3XYZ");
    const auto serial = nlohmann::json::parse(objects[1]);
    // A single port is still an array, so a script need not handle two shapes.
    EXPECT_EQ(serial["port"], nlohmann::json({"COM33"}));
    EXPECT_TRUE(serial["by_id"].is_null());
    // Each line is paired with the name of the schema it must fit; an empty result means no
    // violations.
    EXPECT_EQ(
        OutputSchema::violations({{"ports_device", objects[0]}, {"ports_device", objects[1]}}), "");
}

TEST(CliPorts, ADeviceTheMapLeavesOutHasNoComPort)
{
    // A map made this way starts without the defaults, so /dev/ttyUSB0 is not COM1 here.
    PortMap map;
    map.set(3, "/dev/ttyACM9");
    EXPECT_TRUE(PortsCommand::portsOf(map, adapter()).empty());
    map.set(4, "/dev/ttyUSB0");
    EXPECT_EQ(PortsCommand::portsOf(map, adapter()), std::vector<std::string>{"COM4"});
}

TEST(CliPorts, PluggedAndRemovedAdaptersAreOneLineEach)
{
    using A = SerialCatalogue::Change::Action;
    // The same adapter comes and goes, so the two lines must be equal after the event word.
    const auto plugAndPull = [](PortsCommand& c) {
        c.printChange({A::Added, adapter()});
        c.printChange({A::Removed, adapter()});
    };
    const auto text = printed(OutputFormat::Text, mapWithByIdEntry(), plugAndPull);
    const std::string values = "COM1,COM7  /dev/ttyUSB0  " + adapter().byId +
                               "  0403  6001  FTDI  FT232R USB UART  A10K3XYZ\n";
    // The event word is followed by two blanks and is not padded: "added" and "removed" lines do
    // not line up with each other.
    EXPECT_EQ(text.out, "added  " + values + "removed  " + values);

    const auto csv = printed(OutputFormat::Csv, mapWithByIdEntry(), plugAndPull);
    const auto rows = linesOf(csv.out);
    // Two changes make three lines, as the header is printed once and not before each change.
    ASSERT_EQ(rows.size(), 3u) << csv.out;
    const std::string &header = rows[0], &added = rows[1], &removed = rows[2];
    EXPECT_EQ(header, "event,port,device,by_id,vendor_id,product_id,vendor,product,serial");
    EXPECT_EQ(added.rfind("added,COM1 COM7,/dev/ttyUSB0,", 0), 0u) << added;
    EXPECT_EQ(removed.rfind("removed,", 0), 0u) << removed;

    const auto json = printed(OutputFormat::Json, mapWithByIdEntry(), plugAndPull);
    const auto first = nlohmann::json::parse(json.out.substr(0, json.out.find('\n')));
    EXPECT_EQ(first["event"], "added");
    EXPECT_EQ(first["product"], "FT232R USB UART");
    std::vector<OutputSchema::Line> changes;
    for (const auto& line : linesOf(json.out)) changes.push_back({"ports_change", line});
    // Ensures that there are two lines to check, since an empty list would have no violations
    // either.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(OutputSchema::violations(changes), "");
}

// With no device, people get a note on standard error, while standard output keeps to the format:
// the header alone for CSV, nothing for JSON.
TEST(CliPorts, NothingKnownIsNoErrorInAnyFormat)
{
    const auto none = [](PortsCommand& c) { c.printList({}); };
    const auto text = printed(OutputFormat::Text, PortMap::defaults(), none);
    EXPECT_EQ(text.out, "");
    EXPECT_EQ(text.err, "no serial device known to the system\n");
    EXPECT_EQ(printed(OutputFormat::Csv, PortMap::defaults(), none).out,
              "port,device,by_id,vendor_id,product_id,vendor,product,serial\n");
    EXPECT_EQ(printed(OutputFormat::Json, PortMap::defaults(), none).out, "");
}

// This machine's own devices: serial ports built in (ttyS*), or none at all.
TEST(CliPortsOnThisMachine, ListsWhatTheSystemKnowsInEveryFormat)
{
    // Taken once, before the program runs, as the yardstick for all three formats. The devices
    // must stay the same during the test.
    const std::vector<SerialDeviceInfo> known = SerialCatalogue::list();
    CliRun run;
    const auto text = run({"ports"});
    EXPECT_EQ(text.status, 0) << text.err;
    for (const auto& d : known) {
        EXPECT_NE(text.out.find(d.devnode), std::string::npos) << d.devnode << "\n" << text.out;
    }
    if (known.empty()) {
        EXPECT_EQ(text.out, "");
    }

    const auto csv = run({"ports", "--format", "csv"});
    EXPECT_EQ(csv.status, 0) << csv.err;
    // One line more than there are devices, for the header.
    EXPECT_EQ(linesOf(csv.out).size(), known.size() + 1) << csv.out;

    const auto json = run({"ports", "--format", "json", "-q"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.err, "");
    const auto objects = linesOf(json.out);
    // Has to stop the test on a mismatch, because the loop below uses one index for both lists. It
    // also expects the program to list devices in the catalogue's order.
    ASSERT_EQ(objects.size(), known.size()) << json.out;
    std::vector<OutputSchema::Line> checked;
    for (std::size_t i = 0; i < known.size(); ++i) {
        EXPECT_EQ(nlohmann::json::parse(objects[i])["device"], known[i].devnode);
        checked.push_back({"ports_device", objects[i]});
    }
    EXPECT_EQ(OutputSchema::violations(checked), "");
}

// No adapter is plugged in while it waits: nothing on standard output, and SIGTERM ends it.
TEST(CliPortsOnThisMachine, WatchWaitsQuietlyAndEndsOnSigterm)
{
    CliRun run;
    if (!SerialCatalogue().started()) {
        // No udev to ask: said at once, with the status for "anything else".
        const auto r = run({"ports", "--watch"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("cannot watch for serial adapters"), std::string::npos) << r.err;
        // The checks above have already run and still count; the skip covers only the waiting part
        // below.
        GTEST_SKIP() << "udev's monitor cannot be started here";
    }
    // Each signal gets a fresh process, and Ctrl+C must end the watch just as SIGTERM does.
    for (const int signal : {SIGTERM, SIGINT}) {
        // Both variables point at the test's own directory, so that settings in the user's home
        // cannot influence the result.
        ChildProcess watch(KTM_CLI_EXECUTABLE, {"ports", "--watch"},
                           {"XDG_CONFIG_HOME=" + run.configHome(), "HOME=" + run.configHome()});
        ASSERT_TRUE(watch.started());
        // Still waiting after a while: no line came, and it has not ended.
        EXPECT_EQ(watch.readLine(300ms), std::nullopt);
        // A time of zero just asks whether the process has ended, without waiting.
        EXPECT_EQ(watch.waitForExit(0ms), std::nullopt) << "it ended by itself";
        watch.signal(signal);
        // Being stopped by a signal is the normal end of a watch, so the status is 0 and not a
        // failure.
        EXPECT_EQ(watch.waitForExit(5s), 0) << signal;
        EXPECT_EQ(watch.readLine(100ms), std::nullopt);
    }
}

TEST(CliPortsDocs, ManPageAndCompletionKnowThePortsCommand)
{
    std::ifstream manFile(std::string(KTM_SOURCE_DIR) + "/cli/ktm27qx.1");
    std::ifstream completionFile(std::string(KTM_SOURCE_DIR) + "/cli/ktm27qx.bash-completion");
    std::stringstream man, completion;
    man << manFile.rdbuf();
    completion << completionFile.rdbuf();
    // The program name comes first, as in main's argv, and counts towards the 3 below.
    const char* args[] = {"ktm27qx", "ports", "--help"};
    const auto help = CommandLine::parse(3, args);
    EXPECT_NE(help.out.find("--watch"), std::string::npos) << help.out;
    EXPECT_NE(man.str().find(".BR ports"), std::string::npos);
    // The man page writes dashes as \-, whereas the completion script below has the option in
    // plain form.
    EXPECT_NE(man.str().find("\\-\\-watch"), std::string::npos);
    EXPECT_NE(man.str().find("tcp://"), std::string::npos);
    EXPECT_NE(man.str().find("rfc2217://"), std::string::npos);
    EXPECT_NE(completion.str().find(" ports"), std::string::npos);
    EXPECT_NE(completion.str().find("--watch"), std::string::npos);
}

}  // namespace
}  // namespace ktm
