/*
 * Turns the arguments into a CliOptions ready to run, or into text and an exit status that end the
 * program. parse() binds CLI11 options to one local CliOptions, whose initialisers are the
 * defaults, and leaves the conditions that join several options or depend on the command until
 * CLI11 has finished. Help, version and refusals come back as strings in Parsed, with its options
 * empty, so the caller does the printing. The rate helpers filter two lists, the serial library's
 * and the module's, through the same test that checks --baud and --rates.
 */
#include "cli/CommandLine.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <map>
#include <sstream>

#include "cli/CommissionCommand.h"
#include "cli/ExitCode.h"
#include "cli/FiniteRange.h"
#include "cli/HistoryCommand.h"
#include "link/SerialCodes.h"
#include "link/TermiosPort.h"
#include "protocol/RegisterMap.h"
#include "version/Version.h"

namespace ktm {

namespace {

// A plain literal that footer() puts at the end of the help. Nothing ties it to ExitCode or to
// CommissionCommand::statusOf, so a status changed there has to be changed here by hand.
constexpr const char* kExitCodes =
    "Exit status:\n"
    "  0  success\n"
    "  1  watch --mqtt: readings were taken but the broker acknowledged none; other failures\n"
    "  2  usage error (unknown field, value out of range, bad option): nothing was sent\n"
    "  3  no answer within the time-out\n"
    "  4  the module answered with a Modbus exception\n"
    "  5  CRC failure or a malformed reply\n"
    "  6  a written field reads back another value\n"
    "  7  the port could not be opened, or it vanished\n"
    "  8  commission, history: the module register (commission: or the report) is in use by\n"
    "     another run\n"
    "  9  commission, history: the module register is damaged, too new or cannot be opened\n"
    "commission ends with the first failed row's status (1: a random ID seen twice, an\n"
    "address a module left unsettled may hold, or interrupted), and with 8 or 9 for the\n"
    "register only when every row passed.\n";

// Built from the register map, so the help follows the registers without a second list to
// maintain. Registers that cannot be read are left out.
std::string fieldList()
{
    std::string list = "Fields:";
    // Counts the characters of the current output line, not of the whole text.
    std::size_t column = list.size();
    for (const auto& info : RegisterMap::all()) {
        if (!info.readable()) continue;
        const std::string word =
            " " + std::string(info.name) + (info.writable() ? "" : " (read only)") + ",";
        // The test comes before the word is added: at column 85 a word of 7 characters would reach
        // 92, so it starts a new line. The word brings its own leading space, which together with
        // the one after the line break indents by two.
        if (column + word.size() > 90) {
            list += "\n ";
            column = 1;
        }
        list += word;
        column += word.size();
    }
    // Each word ends in a comma, so the last comma is turned into the closing line break.
    list.back() = '\n';
    return list;
}

std::string footer()
{
    return "\n" + fieldList() +
           "\nThe port: COMn through the console's port map (section [Ports] of\n"
           "$XDG_CONFIG_HOME/ktm27qx-console.ini), a device path, a name in /dev/serial/by-id,\n"
           "or a device server's port: tcp://HOST:PORT (raw TCP) or rfc2217://HOST:PORT.\n"
           "Options may also follow the command: ktm27qx read temperature -p /dev/ttyUSB0\n\n" +
           kExitCodes;
}

}  // namespace

bool CommandLine::pcCanRun(long baud)
{
    // The single test for a usable rate; the option check, the rates quoted in its message and
    // usableModuleRates() all come here, so they cannot disagree.
    return TermiosPort::hasSpeed(baud);
}

std::string CommandLine::pcRatesText()
{
    std::string text;
    for (const long rate : sio::kBaudRates) {
        if (!pcCanRun(rate)) continue;
        // The separator goes in front of a rate once there is text, so rates that were passed over
        // leave no stray comma.
        if (!text.empty()) text += ", ";
        text += std::to_string(rate);
    }
    return text;
}

std::vector<long> CommandLine::usableModuleRates()
{
    std::vector<long> rates;
    for (const auto entry : RegisterMap::info(RegisterId::Baud).entries) {
        // The register's entries are text. atol gives 0 for one that does not begin with a number,
        // and the test for a positive rate drops it. The order of the entries is kept.
        const long rate = std::atol(std::string(entry).c_str());
        if (rate > 0 && pcCanRun(rate)) rates.push_back(rate);
    }
    return rates;
}

CommandLine::Parsed CommandLine::parse(int argc, const char* const* argv)
{
    CliOptions o;
    CLI::App app{
        "Reads, writes, scans, watches and commissions KTM27QX temperature transmitters on a "
        "serial line (Modbus RTU).",
        "ktm27qx"};
    // An option the command does not know is handed up to the main app, which is what lets -p
    // follow the command. Subcommands inherit this setting when they are created, so it has to
    // come before the first add_subcommand.
    app.fallthrough();
    app.require_subcommand(1, 1);
    app.footer(footer());
    app.get_formatter()->label("SUBCOMMAND", "COMMAND [ARGS]");
    app.get_formatter()->column_width(32);
    app.set_version_flag("--version", std::string("ktm27qx ") + kVersion);

    // CLI11 takes an empty string as accepted and other text as the reason for refusal. The whole
    // argument must convert: 9600x is not a rate.
    const CLI::Validator pcRate(
        [](std::string& text) -> std::string {
            long rate = 0;
            if (!CLI::detail::lexical_cast(text, rate)) return "not a rate in baud: " + text;
            if (!pcCanRun(rate)) {
                return "a rate the PC cannot use: " + text + " (it runs " + pcRatesText() +
                       " baud)";
            }
            return {};
        },
        "");
    // The numbers are the list positions CliOptions::parity holds. The transformer swaps the name
    // for its number before it is stored, so "Even" becomes 2.
    const std::map<std::string, int> parities{
        {"none", 0}, {"odd", 1}, {"even", 2}, {"mark", 3}, {"space", 4}};
    const std::map<std::string, OutputFormat> formats{
        {"text", OutputFormat::Text}, {"csv", OutputFormat::Csv}, {"json", OutputFormat::Json}};

    app.add_option("-p,--port", o.port,
                   "COMn, a device path, a /dev/serial/by-id name, tcp://HOST:PORT or "
                   "rfc2217://HOST:PORT (or KTM27QX_PORT)")
        ->envname("KTM27QX_PORT")
        ->type_name("PORT");
    app.add_option("-b,--baud", o.baud, "line speed in baud (default 9600)")
        ->check(pcRate)
        ->type_name("RATE");
    // 0 passes here because its use depends on the command, which is known only after the parse;
    // the check near the end of parse() narrows it.
    app.add_option("-a,--address", o.address,
                   "station address 1-247; 0 broadcasts a write, restart or reset (default 1)")
        ->check(CLI::Range(0, 247).description(""))
        ->type_name("N");
    app.add_option("-P,--parity", o.parity, "none, odd, even, mark or space (default none)")
        ->transform(CLI::CheckedTransformer(parities, CLI::ignore_case).description(""))
        ->type_name("PARITY");
    app.add_option("-s,--stop-bits", o.stopBits, "1 or 2 (default 1)")
        ->check(CLI::IsMember({1, 2}).description(""))
        ->type_name("N");
    // The option's pointer is kept because the value alone cannot tell an explicit -o 1.0 from the
    // default.
    auto* timeout = app.add_option("-o,--timeout", o.timeoutS,
                                   "seconds to wait for a reply (default 1.0; scan: the "
                                   "line time of both frames plus the turnaround)")
                        ->check(FiniteRange(0.001, 3600.0))
                        ->type_name("SECONDS");
    app.add_option("-r,--retries", o.retries, "times a request is repeated on failure (default 0)")
        ->check(CLI::Range(0, 100).description(""))
        ->type_name("N");
    app.add_option("--format", o.format, "text, csv or json (JSON lines for streams)")
        ->transform(CLI::CheckedTransformer(formats, CLI::ignore_case).description(""))
        ->type_name("FORMAT");
    app.add_flag("-q,--quiet", o.quiet, "print only the data, no notes");
    app.add_flag("-v,--verbose", o.verbose,
                 "every frame in hex on standard error, with the host time in microseconds");
    app.add_flag("--stats", o.stats,
                 "the link statistics after the command, on standard output (text or JSON)");
    app.add_option("--capture", o.capturePath,
                   "every frame sent or received into a pcap file (link type 147)")
        ->type_name("FILE.pcap");

    // read, write and watch all store into o.arguments. They cannot mix, since one run accepts a
    // single command. The names are plain text at this stage.
    auto* read = app.add_subcommand("read", "read fields, or all of them");
    read->add_option("fields", o.arguments, "FIELD... or all")->required()->type_name("FIELD");

    auto* write = app.add_subcommand(
        "write", "write fields in people's units and read every one back (offset=-1.5)");
    write->add_option("assignments", o.arguments, "FIELD=VALUE...")
        ->required()
        ->type_name("FIELD=VALUE");

    app.add_subcommand("restart", "restart the module: new line settings take effect");

    auto* reset = app.add_subcommand(
        "reset",
        "reset the line settings and address (9600 8N1, address 1) of a freshly powered module");
    reset->add_option("--wait", o.waitS, "seconds to wait for the module to answer (default 60)")
        ->check(FiniteRange(1.0, 3600.0))
        ->type_name("SECONDS");

    auto* scan = app.add_subcommand("scan", "look for modules over addresses and rates");
    scan->add_option("--from", o.firstAddress, "first station address (default 1)")
        ->check(CLI::Range(1, 247).description(""));
    scan->add_option("--to", o.lastAddress, "last station address (default 247)")
        ->check(CLI::Range(1, 247).description(""));
    // The delimiter splits 9600,19200 into two values and pcRate checks each. Without the option
    // the list stays empty, which CliOptions defines as every usable rate.
    scan->add_option("--rates", o.rates, "rates to try, such as 9600,19200 (default: all)")
        ->delimiter(',')
        ->check(pcRate)
        ->type_name("RATE,...");
    scan->add_option("--turnaround", o.turnaroundMs,
                     "milliseconds a module may take to answer, beyond the line time (default "
                     "50)")
        ->check(FiniteRange(0.0, 10000.0))
        ->type_name("MS");

    auto* watch = app.add_subcommand("watch", "read fields at an interval until interrupted");
    watch->add_option("fields", o.arguments, "FIELD...")->required()->type_name("FIELD");
    watch->add_option("-i,--interval", o.intervalS, "seconds between readings (default 1)")
        ->check(FiniteRange(0.0, 86400.0))
        ->type_name("SECONDS");
    watch->add_option("-n,--count", o.count, "stop after N readings")
        ->check(CLI::Range(1u, 100000000u).description(""))
        ->type_name("N");
    // Kept as text during the parse, so that MqttUrl::parse can give its own reason through
    // refuse() afterwards.
    std::string mqttUrl;
    auto* mqtt = watch
                     ->add_option("--mqtt", mqttUrl,
                                  "publish each reading as JSON to an MQTT broker (QoS 1)")
                     ->type_name("mqtt://HOST:PORT/TOPIC");
    watch
        ->add_option("--mqtt-queue", o.mqttQueue,
                     "readings kept while the broker is away (default 10000); beyond them the "
                     "oldest is dropped")
        ->check(CLI::Range(std::size_t{1}, std::size_t{1000000}).description(""))
        ->needs(mqtt)
        ->type_name("N");

    auto* ports = app.add_subcommand(
        "ports", "list the serial devices the system knows, with the COMn of each (no -p)");
    ports->add_flag("-w,--watch", o.watchPorts,
                    "print adapters as they are plugged in and removed, until interrupted");
    auto* commission = CommissionCommand::addTo(app, o);
    auto* history = HistoryCommand::addTo(app, o);

    // The filter that accepts everything is needed: without one, get_subcommands returns the
    // commands already parsed, and there are none yet.
    for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
        sub->group("Commands");
    }

    Parsed parsed;
    // CLI11 also throws for --help and --version, so this path is not just for errors.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        std::ostringstream out;
        std::ostringstream err;
        // exit() writes help and version to the first stream and errors to the second, and returns
        // 0 for the former.
        const int status = app.exit(e, out, err);
        parsed.out = out.str();
        parsed.err = err.str().empty() ? std::string() : "ktm27qx: " + err.str();
        // Matches CLI11's own wording. Should that wording change, the library's message is shown
        // as it is and the status stays the same.
        if (parsed.err.find("A subcommand is required") != std::string::npos) {
            parsed.err =
                "ktm27qx: no command among the arguments; the commands are read, write, "
                "restart, reset, scan, watch, ports, commission and history\nRun with --help for "
                "more information.\n";
        }
        // CLI11 has many error codes of its own; folding them into Usage keeps the status within
        // the table printed by the help.
        parsed.status = status == 0 ? 0 : toStatus(ExitCode::Usage);
        return parsed;
    }

    const std::pair<CLI::App*, Subcommand> commands[] = {
        {read, Subcommand::Read},
        {write, Subcommand::Write},
        {app.get_subcommand("restart"), Subcommand::Restart},
        {reset, Subcommand::Reset},
        {scan, Subcommand::Scan},
        {watch, Subcommand::Watch},
        {ports, Subcommand::Ports},
        {commission, Subcommand::Commission},
        {history, Subcommand::History}};
    // Exactly one entry matches, because require_subcommand(1, 1) has already refused none or two.
    for (const auto& [sub, kind] : commands) {
        if (sub->parsed()) o.command = kind;
    }
    o.timeoutGiven = timeout->count() > 0;

    // Returns a copy of parsed with options still empty, which tells the caller there is nothing
    // to run.
    const auto refuse = [&](const std::string& why) {
        parsed.err = "ktm27qx: " + why + "\nRun with --help for more information.\n";
        parsed.status = toStatus(ExitCode::Usage);
        return parsed;
    };
    if (o.port.empty() && o.command != Subcommand::Ports && o.command != Subcommand::History) {
        return refuse("no port: give -p PORT or set KTM27QX_PORT");
    }
    // Equal ends are allowed: --from 5 --to 5 is one address. --from 10 alone runs up to the
    // default 247.
    if (o.firstAddress > o.lastAddress) return refuse("scan --from is above --to");
    if (!mqttUrl.empty()) {
        auto url = MqttUrl::parse(mqttUrl);
        if (auto* why = std::get_if<std::string>(&url)) return refuse(*why);
        o.mqtt = std::get<MqttUrl>(std::move(url));
    }
    // commission is not listed because CommissionCommand::prepare() refuses every address but 1.
    if (o.address == 0 && (o.command == Subcommand::Read || o.command == Subcommand::Watch ||
                           o.command == Subcommand::Scan)) {
        return refuse("station address 0 (broadcast) is for write, restart and reset only");
    }
    // The one place where options is filled, after every check has passed.
    parsed.options = std::move(o);
    return parsed;
}

}  // namespace ktm
