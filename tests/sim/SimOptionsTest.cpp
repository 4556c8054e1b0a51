/*
 * Checks how command-line arguments become SimOptions: the defaults, one long command line with
 * many options, the table of speeds, refusals and the help text. The result of parse() holds
 * either options or an error text, so the tests look at options first and print the error if they
 * are missing. Text values turn into the codes and tenths that the modules start from, and
 * startValuesFor() then gives a module its own address and random id.
 */
#include <gtest/gtest.h>

#include "sim/SimOptions.h"

namespace ktm {
namespace {

ParsedSimOptions parse(std::vector<std::string_view> args)
{
    return SimOptions::parse(args);
}

TEST(SimOptions, DefaultsAreOneModuleAtAddress1At9600)
{
    const auto p = parse({});
    ASSERT_TRUE(p.options) << p.error;
    EXPECT_EQ(p.options->addresses, std::vector<std::uint8_t>{1});
    EXPECT_EQ(p.options->start.baudCode, 5);
    EXPECT_EQ(p.options->start.temperatureTenths, 234);
    EXPECT_EQ(p.options->start.resetGuard, 0xA55A);
    EXPECT_EQ(p.options->start.restartGuard, 0x5AA5);
    EXPECT_EQ(p.options->turnaroundMs, 5);
    EXPECT_EQ(p.options->fault.kind, FaultInjector::Kind::None);
}

TEST(SimOptions, ModuleAndLineOptionsSetStartValues)
{
    // Both forms, "--name value" and "--name=value", appear here, and -12.5 shows that a value may
    // start with a minus sign.
    const auto p = parse({"--address",
                          "3",
                          "--modules=4,5",
                          "--temperature",
                          "-12.5",
                          "--baud",
                          "115200",
                          "--stop-bits",
                          "2",
                          "--parity",
                          "odd",
                          "--random-id",
                          "0xBEEF",
                          "--reset-guard",
                          "1234",
                          "--restart-guard=0x00ff",
                          "--sensor-failure",
                          "--keeps-factory-settings",
                          "--fault-after",
                          "4",
                          "--turnaround",
                          "0",
                          "--fault",
                          "split:150",
                          "--fault-count",
                          "3",
                          "--seed",
                          "9",
                          "--log",
                          "/tmp/x.log",
                          "--link",
                          "/tmp/ktm",
                          "--exit-on-stdin-eof"});
    ASSERT_TRUE(p.options) << p.error;
    const SimOptions& o = *p.options;
    // --address and --modules add up, in the order given.
    EXPECT_EQ(o.addresses, (std::vector<std::uint8_t>{3, 4, 5}));
    // Degrees are stored as whole tenths: -12.5 becomes -125.
    EXPECT_EQ(o.start.temperatureTenths, -125);
    EXPECT_EQ(o.start.baudCode, 11);
    // Codes rather than counts: code 1 means two stop bits, and parity code 1 means odd.
    EXPECT_EQ(o.start.stopBitsCode, 1);
    EXPECT_EQ(o.start.parityCode, 1);
    // Guards are read as hexadecimal with or without 0x, so 1234 is 0x1234 and not decimal 1234
    // (0x04D2).
    EXPECT_EQ(o.start.resetGuard, 0x1234);
    EXPECT_EQ(o.start.restartGuard, 0x00FF);
    EXPECT_TRUE(o.start.sensorFailure);
    EXPECT_EQ(o.turnaroundMs, 0);
    EXPECT_EQ(o.fault.kind, FaultInjector::Kind::Split);
    EXPECT_EQ(o.fault.value, 150);
    EXPECT_EQ(o.faultCount, 3u);
    EXPECT_EQ(o.faultAfter, 4u);
    EXPECT_TRUE(o.start.keepsFactorySettings);
    EXPECT_EQ(o.seed, 9u);
    EXPECT_EQ(o.logPath, "/tmp/x.log");
    EXPECT_EQ(o.linkPath, "/tmp/ktm");
    EXPECT_TRUE(o.exitOnStdinEof);

    // The first argument is the module's index in addresses: index 0 takes the id given, and index
    // 2 has address 5.
    EXPECT_EQ(o.startValuesFor(0, 1).randomId, 0xBEEF);
    EXPECT_EQ(o.startValuesFor(2, 1).address, 5);
    // Two calls with equal arguments must give the same id, so an id drawn anew on each call would
    // fail here.
    EXPECT_EQ(o.startValuesFor(2, 1).randomId, o.startValuesFor(2, 1).randomId);
}

TEST(SimOptions, EveryListedRateIsAValidBaud)
{
    // The codes run from 2 to 11 without a gap, which are also the edges of what the baud register
    // takes: the bus tests see 1 and 12 refused.
    const std::pair<const char*, std::uint16_t> rates[] = {
        {"1200", 2},  {"2400", 3},  {"4800", 4},  {"9600", 5},   {"19200", 6},
        {"38400", 7}, {"43000", 8}, {"56000", 9}, {"57600", 10}, {"115200", 11}};
    for (const auto& [rate, code] : rates) {
        const auto p = parse({"--baud", rate});
        ASSERT_TRUE(p.options) << rate;
        EXPECT_EQ(p.options->start.baudCode, code) << rate;
    }
}

TEST(SimOptions, BadOptionsAreRefusedWithTheirName)
{
    // Covers missing values, values just outside a range (address 0 and 248), repeated options and
    // addresses, and options that make no sense alone, such as --fault-count without --fault.
    // Switches such as --help refuse a value.
    const std::vector<std::vector<std::string_view>> bad = {
        {"--bogus"},
        {"--address"},
        {"--address", "0"},
        {"--address", "248"},
        {"--address", "1", "--address", "1"},
        {"--modules", "1,,2"},
        {"--modules", "2,2"},
        {"--baud", "300"},
        {"--baud", "fast"},
        {"--temperature", "hot"},
        {"--temperature", "250"},
        {"--stop-bits", "1.5"},
        {"--parity", "mark"},
        {"--random-id", "65536"},
        {"--reset-guard", "12345"},
        {"--restart-guard", "xyz"},
        {"--turnaround", "-1"},
        {"--fault", "sometimes"},
        {"--fault", "silent", "--fault", "double"},
        {"--fault-count", "2"},
        {"--fault-after", "2"},
        {"--fault", "silent", "--fault-after", "-1"},
        {"--keeps-factory-settings=yes"},
        {"--fault", "silent", "--fault-count", "0"},
        {"--seed", "-3"},
        {"--log"},
        {"--link="},
        {"--help=yes"},
        {"--random-id", "1", "--random-id", "2"},
        {"extra"},
    };
    for (const auto& args : bad) {
        const auto p = parse(args);
        EXPECT_FALSE(p.options) << args[0];
        EXPECT_FALSE(p.error.empty()) << args[0];
        // Cuts "--link=" down to "--link", the form an error text can be expected to contain;
        // without an equals sign find() gives npos and substr() keeps the whole word.
        const std::string_view first = args[0].substr(0, args[0].find('='));
        // Only lone arguments get this check, so in practice it covers entries such as --bogus,
        // --log and extra; the others must just give some error.
        if (first != "--address" && first != "--modules" && first != "--random-id" &&
            first != "--fault-count" && first != "--fault-after" && args.size() == 1) {
            EXPECT_NE(p.error.find(first), std::string::npos) << p.error;
        }
    }
}

TEST(SimOptions, HelpDocumentsEveryOption)
{
    const std::string usage = SimOptions::usage();
    // Plain substring search in the usage text, so fault kinds and two phrases from its notes are
    // checked in the same way as option names.
    for (const char* option : {"--address",
                               "--modules",
                               "--temperature",
                               "--sensor-failure",
                               "--baud",
                               "--stop-bits",
                               "--parity",
                               "--random-id",
                               "--reset-guard",
                               "--restart-guard",
                               "--turnaround",
                               "--link",
                               "--log",
                               "--exit-on-stdin-eof",
                               "--keeps-factory-settings",
                               "--fault-after",
                               "--seed",
                               "--help",
                               "--version",
                               "silent",
                               "corrupt-byte",
                               "truncate",
                               "double",
                               "split:GAP_MS",
                               "noise",
                               "flood:N",
                               "delay:MS",
                               "exit-mid-reply",
                               "--fault-count",
                               "parity is not checked",
                               "Broadcasts"}) {
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    }
}

}  // namespace
}  // namespace ktm
