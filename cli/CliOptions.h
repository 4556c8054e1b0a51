#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/MqttUrl.h"
#include "protocol/LineParameters.h"

namespace ktm {

enum class OutputFormat { Text, Csv, Json };
enum class Subcommand { Read, Write, Restart, Reset, Scan, Watch, Ports, Commission, History };

// What the command line asked for, checked by CommandLine.
struct CliOptions {
    Subcommand command = Subcommand::Read;
    std::vector<std::string> arguments;  // fields, or FIELD=VALUE for write

    std::string port;  // as given, or from KTM27QX_PORT
    long baud = 9600;
    int address = 1;   // 0 broadcasts (writes only)
    int parity = 0;    // the link's list position: none, odd, even, mark, space
    int stopBits = 1;  // 1 or 2
    double timeoutS = 1.0;
    bool timeoutGiven = false;
    std::chrono::microseconds timeout() const
    {
        return std::chrono::microseconds(static_cast<std::int64_t>(timeoutS * 1e6));
    }
    LineParameters line() const { return LineParameters{baud, parity, stopBits}; }
    int retries = 0;
    OutputFormat format = OutputFormat::Text;
    bool quiet = false;
    bool verbose = false;
    bool stats = false;       // the link statistics after the command, on standard output
    std::string capturePath;  // every frame into this pcap file; empty: none

    // scan
    int firstAddress = 1;
    int lastAddress = 247;
    std::vector<long> rates;  // empty: every rate of the module the PC can use
    double turnaroundMs = 50;

    // watch
    double intervalS = 1.0;
    std::optional<unsigned> count;
    std::optional<MqttUrl> mqtt;    // each reading published there
    std::size_t mqttQueue = 10000;  // readings kept while the broker is away

    // reset
    double waitS = 60;

    // ports
    bool watchPorts = false;
    // commission and history
    std::string planPath;
    std::string reportPath;
    std::string resumePath;
    bool yes = false;
    double moduleWaitS = 600;  // --yes: how long a row waits for a module
    std::string dbPath;        // empty: the default register
    std::optional<unsigned> historyId;
};

}  // namespace ktm
