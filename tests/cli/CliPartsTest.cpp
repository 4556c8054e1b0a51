// The command line's parts in process: arguments, field values both ways, the console's INI
// file and port names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "cli/CommandLine.h"
#include "cli/CommissionCommand.h"
#include "cli/ExitCode.h"
#include "cli/FieldText.h"
#include "cli/PortResolver.h"
#include "cli/RecordWriter.h"
#include "commission/SettingText.h"
#include "link/PortMap.h"
#include "link/StoredGuards.h"
#include "platform/settings/SettingsFile.h"
#include "tests/commission/TempDir.h"

namespace ktm {
namespace {

// Exercises the command line's building blocks inside the test process, without starting the
// program. Most tests are tables: a loop hands each row to one function and puts the row's name or
// input into the failure message. The helper here feeds the argument parser, which answers with
// options, or with none plus a status and text. Further tests follow a field value in both
// directions, from typed text to register bits and from a register value to text, JSON and CSV.
// Others cover port names, the INI file and the commission status. The last one holds the man page
// and shell completion against the parser's own help.
CommandLine::Parsed parse(std::vector<const char*> args)
{
    // The program name takes position 0, as in main's argv. The vector came by value, so the
    // caller's list stays as it was.
    args.insert(args.begin(), "ktm27qx");
    // No null pointer follows the last entry, unlike in main's argv, so the count alone bounds the
    // array.
    return CommandLine::parse(static_cast<int>(args.size()), args.data());
}

// One command line that must be refused. The name is there for failure messages only.
struct UsageCase {
    const char* name;
    std::vector<const char*> args;
    const char* said;  // part of the message
};

// The "no port" row needs KTM27QX_PORT to be unset in the environment of the test run, since the
// parser falls back to that variable.
TEST(CliCommandLine, BadArgumentsAreUsageErrorsWithAMessage)
{
    // Apart from the row about the missing port, each row gives a port, so that the refusal can
    // come from the one thing the row is about. Where a value is at fault the message usually has
    // to quote it: 43000 is a proper number but still refused, and in the scan row 56000 spoils
    // the list although 9600 before it is good.
    const UsageCase cases[] = {
        {"no command", {"-p", "/dev/x"}, "the commands are read, write"},
        {"unknown command", {"-p", "/dev/x", "peek"}, "the commands are"},
        {"unknown option", {"-p", "/dev/x", "--speed", "9600", "read", "all"}, "--speed"},
        {"no port", {"read", "temperature"}, "no port"},
        {"rate the PC cannot use", {"-p", "/dev/x", "-b", "43000", "read", "all"}, "43000"},
        {"rate that is no number", {"-p", "/dev/x", "-b", "fast", "read", "all"}, "fast"},
        {"address above 247", {"-p", "/dev/x", "-a", "248", "read", "all"}, "248"},
        {"broadcast read", {"-p", "/dev/x", "-a", "0", "read", "all"}, "broadcast"},
        {"parity unknown", {"-p", "/dev/x", "-P", "sometimes", "read", "all"}, "sometimes"},
        {"three stop bits", {"-p", "/dev/x", "-s", "3", "read", "all"}, "3"},
        {"zero time-out", {"-p", "/dev/x", "-o", "0", "read", "all"}, "timeout"},
        {"format unknown", {"-p", "/dev/x", "--format", "xml", "read", "all"}, "xml"},
        {"read without fields", {"-p", "/dev/x", "read"}, "fields"},
        {"scan rate the PC cannot use", {"-p", "/dev/x", "scan", "--rates", "9600,56000"}, "56000"},
        {"scan range backwards", {"-p", "/dev/x", "scan", "--from", "9", "--to", "3"}, "--from"},
        {"watch count zero", {"-p", "/dev/x", "watch", "temperature", "-n", "0"}, "count"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse(c.args);
        // A refused line leaves the options empty; the caller gets the status and the message
        // instead.
        EXPECT_FALSE(parsed.options) << c.name;
        EXPECT_EQ(parsed.status, toStatus(ExitCode::Usage)) << c.name;
        EXPECT_NE(parsed.err.find(c.said), std::string::npos) << c.name << ": " << parsed.err;
        // rfind with position 0 can match at the very start only, which makes it a "starts with"
        // test. The same idiom recurs below.
        EXPECT_EQ(parsed.err.rfind("ktm27qx: ", 0), 0u) << c.name << ": " << parsed.err;
    }
}

// Both lines carry the same options and differ in order alone, so one set of checks serves for
// both.
TEST(CliCommandLine, OptionsGoBeforeOrAfterTheCommand)
{
    const auto before = parse({"-p", "/dev/ttyUSB0", "-b", "19200", "-a", "7", "-P", "even", "-s",
                               "2", "read", "temperature"});
    const auto after = parse({"read", "temperature", "-p", "/dev/ttyUSB0", "-b", "19200", "-a", "7",
                              "-P", "even", "-s", "2"});
    for (const auto* parsed : {&before, &after}) {
        // Stops the test before the next line dereferences an empty optional.
        ASSERT_TRUE(parsed->options) << parsed->err;
        const CliOptions& o = *parsed->options;
        EXPECT_EQ(o.command, Subcommand::Read);
        // Just the field name may remain here. An option's value, such as the 7 after -a, must not
        // end up among the command's arguments.
        EXPECT_EQ(o.arguments, std::vector<std::string>{"temperature"});
        EXPECT_EQ(o.port, "/dev/ttyUSB0");
        EXPECT_EQ(o.baud, 19200);
        EXPECT_EQ(o.address, 7);
        // Parity is held as a position in the list, where even is 2, whereas stopBits below holds
        // the count itself. The stop-bits register differs from that: it stores position 1 for two
        // stop bits.
        EXPECT_EQ(o.parity, 2);
        EXPECT_EQ(o.stopBits, 2);
        // Set apart from the time-out's value, so that a default can be told from a time-out the
        // user asked for.
        EXPECT_FALSE(o.timeoutGiven);
    }
}

TEST(CliCommandLine, PortComesFromTheEnvironmentWhenNotGiven)
{
    ::setenv("KTM27QX_PORT", "/dev/ttyACM3", 1);
    // The variable belongs to the whole process, so both parses run between setting and unsetting
    // it. The checks wait until it is gone: a failed ASSERT returns from the test at once and
    // would leave the variable set for the tests after it.
    const auto fromEnv = parse({"read", "all"});
    const auto given = parse({"-p", "COM2", "read", "all"});
    ::unsetenv("KTM27QX_PORT");
    ASSERT_TRUE(fromEnv.options) << fromEnv.err;
    EXPECT_EQ(fromEnv.options->port, "/dev/ttyACM3");
    ASSERT_TRUE(given.options) << given.err;
    // The option wins over the environment, which still named /dev/ttyACM3 during this parse.
    EXPECT_EQ(given.options->port, "COM2");
}

// Empty options do not by themselves mean an error. Help ends with none too, but with status 0 and
// its text in out rather than err.
TEST(CliCommandLine, HelpAndVersionEndWithStatus0)
{
    const auto help = parse({"--help"});
    EXPECT_FALSE(help.options);
    EXPECT_EQ(help.status, 0);
    // Samples from different parts of the help: the usage line, the exit status table, the
    // environment variable, a field name and two commands.
    for (const char* part : {"Usage: ktm27qx [OPTIONS] COMMAND", "Exit status:", "7  the port",
                             "KTM27QX_PORT", "offset", "scan", "watch"}) {
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    }
    const auto version = parse({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("ktm27qx ", 0), 0u) << version.out;
}

TEST(CliCommandLine, ScanRatesDefaultToTheModulesRatesThePcCanRun)
{
    // The module's baud list also has 43000, at position 8 in the value table below, but the
    // parser refuses that rate for the PC, so it is missing here. The order is part of the check,
    // as vectors compare element by element.
    EXPECT_EQ(CommandLine::usableModuleRates(),
              (std::vector<long>{1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200}));
}

// One text typed for one field. Empty bits mean that the text must be refused.
struct ValueCase {
    const char* field;
    const char* text;
    std::optional<std::uint16_t> bits;
};

TEST(CliFieldText, PeoplesUnitsBecomeRegisterBitsOrAreRefused)
{
    // An offset is stored in tenths as a 16-bit two's complement number: -1.5 becomes -15, and
    // 65536 - 15 is 0xFFF1. List fields store the position and not the value, so 19200 baud gives
    // 6 and 2 stop bits give 1. That is also why "5" is refused as a baud: it would be a position,
    // not a rate. Temperature and random-id refuse even a plausible number.
    const ValueCase cases[] = {
        {"offset", "-1.5", 0xFFF1},
        {"offset", "12.7", 127},
        {"offset", "12.8", {}},
        {"offset", "warm", {}},
        {"baud", "19200", 6},
        {"baud", "43000", 8},
        {"baud", "5", {}},
        {"baud", "unsupported-0", {}},
        {"parity", "even", 2},
        {"parity", "mark", {}},
        {"led-mode", "2", 2},
        {"led-mode", "off", 0},
        {"led-mode", "3", {}},
        {"led", "on", 1},
        {"led", "0", 0},
        {"led", "2", {}},
        {"update-time", "300", 300},
        {"update-time", "-1", {}},
        {"address", "247", 247},
        {"address", "0", {}},
        {"address", "10.5", {}},
        {"stop-bits", "2", 1},
        {"temperature", "20", {}},
        {"random-id", "1", {}},
        {"sensor", "SHT30", 2},
        // As JSON and CSV print it, so that a script writes back what it read.
        {"sensor", "sht30", 2},
        {"sensor", "sht3", {}},
    };
    for (const auto& c : cases) {
        const RegisterInfo* info = RegisterMap::byName(c.field);
        // byName answers with a null pointer for a name it does not know; a misspelt row has to
        // stop here, before the dereference.
        ASSERT_NE(info, nullptr) << c.field;
        const auto parsed = SettingText::parse(*info, c.text);
        // Two empty optionals compare equal, so this line covers the accepted and the refused rows
        // alike.
        EXPECT_EQ(parsed.bits, c.bits) << c.field << "=" << c.text;
        if (!c.bits) {
            EXPECT_NE(parsed.error.find(c.field), std::string::npos) << parsed.error;
        }
    }
}

TEST(CliFieldText, OffsetTakesTenthsOnlyTheSameWayInBothSigns)
{
    // The range is that of a signed byte in tenths, -128 to 127, so -12.8 is accepted as 0xFF80
    // while 12.8 is not. Zeros after the tenths change nothing, hence 12.70 passes. Other digits
    // there are refused and not rounded: 12.74 does not become 12.7, nor -12.84 become -12.8.
    // Minus zero is plain 0.
    const ValueCase cases[] = {
        {"offset", "12.7", 127},     {"offset", "-12.8", 0xFF80}, {"offset", "12.70", 127},
        {"offset", "-1.50", 0xFFF1}, {"offset", "-0.0", 0},       {"offset", "12.75", {}},
        {"offset", "-12.85", {}},    {"offset", "12.74", {}},     {"offset", "-12.84", {}},
        {"offset", "0.05", {}},      {"offset", "-0.05", {}},     {"offset", "1.001", {}},
        {"offset", "-12.9", {}},     {"offset", "12.8", {}},
    };
    const RegisterInfo& offset = RegisterMap::info(RegisterId::Offset);
    for (const auto& c : cases) {
        const auto parsed = SettingText::parse(offset, c.text);
        EXPECT_EQ(parsed.bits, c.bits) << c.text;
        if (!c.bits) {
            // The whole sentence is pinned, with the user's text quoted as typed, and it is the
            // same for a wrong step as for a value out of range.
            EXPECT_EQ(parsed.error, "offset takes -12.8 to 12.7 °C in steps of 0.1, not '" +
                                        std::string(c.text) + "'");
        }
    }
}

// Register values carry their kind in their type, such as Tenths, Seconds or ListEntry, and the
// printed form follows from the kind together with the field.
TEST(CliFieldText, ValuesPrintWithTheirUnits)
{
    const auto& temperature = RegisterMap::info(RegisterId::Temperature);
    const auto& parity = RegisterMap::info(RegisterId::Parity);
    const auto& update = RegisterMap::info(RegisterId::UpdateTime);
    const auto& led = RegisterMap::info(RegisterId::Led);
    EXPECT_EQ(FieldText::withUnit(temperature, Tenths{234}), "23.4 °C");
    // Values between -1 and 0 need care with the sign: -5 / 10 is 0 in integer arithmetic, which
    // has no minus to print.
    EXPECT_EQ(FieldText::withUnit(temperature, Tenths{-5}), "-0.5 °C");
    EXPECT_EQ(FieldText::plain(temperature, Tenths{234}), "23.4");
    EXPECT_EQ(FieldText::withUnit(temperature, SensorFailure{}), "sensor failure");
    // People read the words "sensor failure", whereas a script gets null, which it cannot mistake
    // for a temperature.
    EXPECT_TRUE(FieldText::json(temperature, SensorFailure{}).is_null());
    EXPECT_EQ(FieldText::withUnit(update, Seconds{300}), "300 s");
    EXPECT_EQ(FieldText::withUnit(parity, ListEntry{2}), "even");
    // A position outside the list is shown as a number with a remark, so an odd register content
    // stays visible to the user.
    EXPECT_EQ(FieldText::withUnit(parity, ListEntry{9}), "list position 9 (not in the list)");
    EXPECT_EQ(FieldText::withUnit(led, OnOff{1}), "on");
    EXPECT_EQ(FieldText::withUnit(led, OnOff{2}), "level 2 (neither on nor off)");
}

TEST(CliFieldText, ScriptsGetQuantitiesAsNumbersAndNamesInLowerCase)
{
    using Json = nlohmann::json;
    // One register value with the two forms a script may see, JSON and CSV.
    struct Case {
        const char* name;
        RegisterId id;
        RegisterValue value;
        Json json;
        const char* csv;
    };
    // Quantities are JSON numbers, names are strings. Hence stop bits at position 1 give the
    // number 2, while LED flash mode 2 and protocol position 1 give the string "2". A value
    // without a meaning, such as baud position 0 or 12, is null in JSON and an empty field in CSV.
    const Case cases[] = {
        {"temperature", RegisterId::Temperature, Tenths{-5}, -0.5, "-0.5"},
        {"failed reading", RegisterId::Temperature, SensorFailure{}, nullptr, ""},
        {"address", RegisterId::Address, Number{17}, 17, "17"},
        {"update time", RegisterId::UpdateTime, Seconds{300}, 300, "300"},
        {"baud", RegisterId::Baud, ListEntry{6}, 19200, "19200"},
        {"baud code that is no rate", RegisterId::Baud, ListEntry{0}, nullptr, ""},
        {"baud past the list", RegisterId::Baud, ListEntry{12}, nullptr, ""},
        {"offset", RegisterId::Offset, Tenths{-15}, -1.5, "-1.5"},
        {"led", RegisterId::Led, OnOff{1}, "on", "on"},
        {"led neither on nor off", RegisterId::Led, OnOff{2}, nullptr, ""},
        {"led flash mode off", RegisterId::LedMode, ListEntry{0}, "off", "off"},
        {"led flash mode 2", RegisterId::LedMode, ListEntry{2}, "2", "2"},
        {"stop bits", RegisterId::StopBits, ListEntry{1}, 2, "2"},
        {"parity", RegisterId::Parity, ListEntry{2}, "even", "even"},
        {"parity past the list", RegisterId::Parity, ListEntry{9}, nullptr, ""},
        {"auto-send", RegisterId::AutoSend, OnOff{0}, "off", "off"},
        {"auto interval", RegisterId::AutoInterval, Seconds{5}, 5, "5"},
        {"protocol", RegisterId::AutoProtocol, ListEntry{1}, "2", "2"},
        {"sensor", RegisterId::Sensor, ListEntry{0}, "ds18b20", "ds18b20"},
        {"random ID", RegisterId::RandomId, Number{65535}, 65535, "65535"},
    };
    for (const auto& c : cases) {
        // One call yields both forms, so JSON and CSV are checked on the same cell.
        const RecordWriter::Cell cell = FieldText::cell(RegisterMap::info(c.id), c.value);
        EXPECT_EQ(cell.json, c.json) << c.name;
        // 23.0 would pass for 23 above; a schema tells an integer from a number.
        EXPECT_EQ(cell.json.is_number_integer(), c.json.is_number_integer()) << c.name;
        EXPECT_EQ(cell.plain, c.csv) << c.name;
    }
    // People keep the sensor's own name.
    EXPECT_EQ(FieldText::withUnit(RegisterMap::info(RegisterId::Sensor), ListEntry{0}), "DS18B20");
}

// A comma or a quote forces quoting, and a quote inside is doubled, as usual in CSV. So say "hi"
// ends in three quotes: two for the inner one and one that closes the field.
TEST(CliRecordWriter, CsvFieldsAreQuotedOnlyWhenTheyMustBe)
{
    EXPECT_EQ(RecordWriter::csvField("23.4"), "23.4");
    EXPECT_EQ(RecordWriter::csvField("a,b"), "\"a,b\"");
    EXPECT_EQ(RecordWriter::csvField("say \"hi\""), "\"say \"\"hi\"\"\"");
}

// What a RecordWriter prints of one record and of one row under columns.
std::string written(OutputFormat format, bool asColumns)
{
    // open_memstream allocates the buffer and updates both variables when the stream is flushed or
    // closed, so they hold nothing usable until the fclose below.
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    {
        // The inner block ends the writer's life before the stream it was given is closed.
        RecordWriter writer(format, out);
        const std::vector<std::string> names{"random-id", "update-time"};
        // Each cell holds the text for people, the plain text for CSV and the JSON value, in that
        // order. The second cell shows the difference: "1 s", "1" and the number 1.
        const std::vector<RecordWriter::Cell> cells{{"4660", "4660", 4660}, {"1 s", "1", 1}};
        if (asColumns) {
            writer.columns(names, {});
            writer.row(cells);
        } else {
            writer.record(names, cells);
        }
    }
    std::fclose(out);
    std::string text(buffer, size);
    // The buffer came from malloc and belongs to the caller, so it is freed once the string has
    // its copy.
    std::free(buffer);
    return text;
}

TEST(CliRecordWriter, PeopleReadTheFieldNamesScriptsTheirSnakeCaseKeys)
{
    // With a single row, a record and a table must look the same to a script, so both ways share
    // the expected CSV and JSON. In the text format just the presence of the field name is
    // checked, not the layout.
    for (const bool asColumns : {false, true}) {
        SCOPED_TRACE(asColumns ? "columns" : "record");
        EXPECT_NE(written(OutputFormat::Text, asColumns).find("random-id"), std::string::npos);
        EXPECT_EQ(written(OutputFormat::Csv, asColumns), "random_id,update_time\n4660,1\n");
        EXPECT_EQ(written(OutputFormat::Json, asColumns),
                  "{\"random_id\":4660,\"update_time\":1}\n");
    }
}

TEST(CliSettings, ReadsWhatTheConsoleWritesAndWhatPeopleWrite)
{
    // As QSettings writes it (a quoted value with a comma), and as the README shows it (a
    // comment after the value).
    TempDir dir;
    const std::string path = dir.file("ktm27qx-console.ini");
    TempDir::write(path,
                   "[Config]\n"
                   "Baudrate=9600\n"
                   "ComPort=3\n"
                   "RestartGuard=0x1234\n"
                   "\n"
                   "; a comment\n"
                   "[Ports]\n"
                   "COM1=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n"
                   "COM2=/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0\n"
                   "COM3=\"/tmp/odd,name;x\"\n"
                   "COM4=\n"
                   "COM5=tcp://192.168.1.20:4001        ; raw TCP (\"TCP server\" mode)\n"
                   "COM70=/dev/ttyXR0\n");
    const SettingsFile store(path);
    EXPECT_EQ(store.value("Config", "ComPort"), "3");
    // The file has the guard in hexadecimal with its 0x prefix, and it must come back as that
    // number.
    EXPECT_EQ(StoredGuards::load(store).restartGuard, 0x1234);
    const PortMap map = PortMap::fromSettings(store);
    EXPECT_EQ(map.devicePath(1), "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    EXPECT_EQ(map.devicePath(2), "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0");
    // Inside quotes the semicolon is part of the value and the quotes themselves go. In COM5's
    // unquoted value the semicolon after the blanks starts a comment, and the blanks before it go
    // too.
    EXPECT_EQ(map.devicePath(3), "/tmp/odd,name;x");
    // An entry with an empty value leaves the port without a device. That differs from a port with
    // no entry, such as COM6 below, which keeps its default.
    EXPECT_EQ(map.devicePath(4), std::nullopt);
    EXPECT_EQ(map.devicePath(5), "tcp://192.168.1.20:4001");
    EXPECT_EQ(map.devicePath(6), "/dev/ttyUSB5");  // the default map stays behind
    // The file can add ports that the default map lacks; with the defaults alone COM70 has no
    // device, as the resolver test shows.
    EXPECT_EQ(map.devicePath(70), "/dev/ttyXR0");
}

// What the user typed as a port, and which of three outcomes it must have: a device, a malformed
// name, or a well-formed COM name without a device.
struct PortCase {
    const char* argument;
    const char* device;  // nullptr: not a device
    bool malformed;
};

TEST(CliPortResolver, NamesBecomeDevicePaths)
{
    PortMap map = PortMap::defaults();
    // Replaces a default, to show that the resolver goes by the map it is given.
    map.set(5, "/dev/ttyMOXA0");
    const PortResolver resolver(map);
    // COM names match in either case. COM70 is a proper name that the map has no device for, while
    // COM0, COM01 and COM101 are no proper names at all. A bare ttyUSB3 gets /dev/ in front, and a
    // full path passes unchanged.
    const PortCase cases[] = {
        {"COM1", "/dev/ttyUSB0", false},
        {"com5", "/dev/ttyMOXA0", false},
        {"COM33", "/dev/ttyS0", false},
        {"COM70", nullptr, false},
        {"COM0", nullptr, true},
        {"COM01", nullptr, true},
        {"COM101", nullptr, true},
        {"COMX", nullptr, true},
        {"/dev/pts/4", "/dev/pts/4", false},
        {"ttyUSB3", "/dev/ttyUSB3", false},
        {"", nullptr, true},
        {"tty USB0", nullptr, true},
    };
    for (const auto& c : cases) {
        const auto result = resolver.resolve(c.argument);
        if (c.device != nullptr) {
            const auto* device = std::get_if<PortResolver::Device>(&result);
            ASSERT_NE(device, nullptr) << c.argument;
            EXPECT_EQ(device->path, c.device) << c.argument;
        } else {
            // Both kinds of refusal are checked, so that a device returned by mistake fails the
            // row too.
            EXPECT_EQ(std::holds_alternative<PortResolver::Malformed>(result), c.malformed)
                << c.argument;
            EXPECT_EQ(std::holds_alternative<PortResolver::Unmapped>(result), !c.malformed)
                << c.argument;
        }
    }
}

// Reads a file of the source tree, whose root the build passes in as KTM_SOURCE_DIR. A file that
// cannot be opened gives an empty string and no error, so callers have to check for that.
std::string sourceFile(const std::string& relative)
{
    std::ifstream in(std::string(KTM_SOURCE_DIR) + "/" + relative);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(CliCommission, TheFirstFailedRowGivesTheStatusAndTheRegisterOnlyWhenAllPassed)
{
    using K = RegisterError::Kind;
    struct Case {
        const char* name;
        FailureKind firstFailure;
        bool finished;
        std::optional<K> registerError;
        ExitCode status;
    };
    // A failed row outranks the register: a read-back difference keeps its own status even with
    // the register locked. Duplicate and interrupted have no status of their own and end as the
    // general failure, as does a run that stopped early with a damaged register. Only when all
    // rows passed and the run finished does the register count: locked has its own status, the
    // other kinds share one.
    const Case cases[] = {
        {"all passed", FailureKind::None, true, {}, ExitCode::Success},
        {"silent after restart", FailureKind::NoAnswer, true, {}, ExitCode::NoAnswer},
        {"exception", FailureKind::Exception, true, {}, ExitCode::Exception},
        {"bad reply", FailureKind::BadReply, true, {}, ExitCode::BadReply},
        {"read-back", FailureKind::ReadBackDiffers, true, K::Locked, ExitCode::ReadBackDiffers},
        {"port", FailureKind::PortFailed, true, {}, ExitCode::PortFailed},
        {"duplicate", FailureKind::Duplicate, true, {}, ExitCode::Failure},
        {"interrupted", FailureKind::Interrupted, false, {}, ExitCode::Failure},
        {"stopped at the prompt", FailureKind::None, false, K::Damaged, ExitCode::Failure},
        {"locked register", FailureKind::None, true, K::Locked, ExitCode::RegisterLocked},
        {"damaged register", FailureKind::None, true, K::Damaged, ExitCode::RegisterFailed},
        {"too new", FailureKind::None, true, K::TooNew, ExitCode::RegisterFailed},
        {"cannot open", FailureKind::None, true, K::CannotOpen, ExitCode::RegisterFailed},
    };
    for (const auto& c : cases) {
        Commissioner::Summary summary;
        summary.firstFailure = c.firstFailure;
        std::optional<RegisterError> error;
        // The message text plays no part in the expected status, so any will do.
        if (c.registerError) error = RegisterError{*c.registerError, "x"};
        EXPECT_EQ(CommissionCommand::statusOf(summary, c.finished, error), c.status) << c.name;
    }
}

TEST(CliDocs, ManPageAndCompletionKnowEveryOptionAndField)
{
    const std::string man = sourceFile("cli/ktm27qx.1");
    const std::string completion = sourceFile("cli/ktm27qx.bash-completion");
    // Without this, an unreadable file would show up as one failure for each option and field
    // below.
    ASSERT_FALSE(man.empty());
    ASSERT_FALSE(completion.empty());
    // Every long option the parser knows, from its own help of each command.
    std::vector<std::string> options;
    for (const char* command : {"--help", "read", "write", "restart", "reset", "scan", "watch",
                                "commission", "history"}) {
        const auto help = parse({command, "--help"});
        std::istringstream lines(help.out);
        for (std::string line; std::getline(lines, line);) {
            const auto at = line.find("--");
            // Keeps option lines, which start with two blanks and a dash, and drops those with a
            // short form only. The name then runs from the two dashes to the next blank or comma,
            // or to the end of the line.
            if (line.rfind("  -", 0) != 0 || at == std::string::npos) continue;
            options.push_back(line.substr(at, line.find_first_of(" ,", at) - at));
        }
    }
    // Guards the loop below against passing with nothing to check, should the help's layout change
    // and the filter find no options. Options that several commands share are counted once for
    // each.
    ASSERT_GE(options.size(), 25u);
    for (const auto& option : options) {
        std::string roff;
        // The man page writes a dash as \-, so --from is searched for as \-\-from. The completion
        // script has it plain.
        for (char c : option) roff += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_NE(man.find(roff), std::string::npos) << option << " not in the man page";
        EXPECT_NE(completion.find(option), std::string::npos) << option << " not completed";
    }
    for (const auto& info : RegisterMap::all()) {
        if (!info.readable()) continue;
        EXPECT_NE(man.find(std::string(info.name)), std::string::npos) << info.name;
        // A blank or quote is required on both sides, so that "led" is not taken as found inside
        // "led-mode".
        const std::regex word("[\\s\"]" + std::string(info.name) + "[\\s\"]");
        EXPECT_TRUE(std::regex_search(completion, word)) << info.name << " not completed";
    }
    for (int status = 0; status <= 9; ++status) {
        // The line end after the digit makes the match exact: an entry for 10 would not count as
        // one for 1.
        EXPECT_NE(man.find(".B " + std::to_string(status) + "\n"), std::string::npos) << status;
    }
}

}  // namespace
}  // namespace ktm
