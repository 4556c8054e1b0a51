/*
 * Turns the command line into a SimOptions or an error text, derives each module's start values
 * and builds the help text. A Parser walks the arguments once: each option's branch fetches its
 * value through value() or number(), has it checked and stores it, and the first bad one ends the
 * walk with a message. Rules that span several options are checked after the walk, so the order of
 * the options does not matter to them. Start values are computed later, one module at a time, from
 * the finished options and a seed.
 */
#include "sim/SimOptions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "protocol/GuardSettings.h"
#include "protocol/RegisterMap.h"

namespace ktm {

namespace {

// Decimal, or hexadecimal after 0x.
std::optional<long long> parseInteger(std::string_view text)
{
    int base = 10;
    // A bare "0x" is too short for this branch, so it is read as decimal and fails at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        // The prefix has to go because from_chars does not accept one, even in base 16.
        text.remove_prefix(2);
    }
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The end check refuses trailing text: "12a" stops at the a. A value too large for long long
    // comes back as an error code, not as a clipped number.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Both bounds are inclusive. Callers narrow the result with a plain cast, so the range passed here
// must fit the type they store into.
std::optional<long long> parseInRange(std::string_view text, long long min, long long max)
{
    const auto v = parseInteger(text);
    if (!v || *v < min || *v > max) return std::nullopt;
    return v;
}

// A temperature in degrees as tenths, rounded to the nearest tenth.
std::optional<std::int16_t> parseTenths(std::string_view text, double min, double max)
{
    // strtod needs a terminating zero, which a string_view does not promise, hence the copy.
    const std::string s(text);
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    // Without the empty check, "" would pass as 0, since end then equals the end of the string.
    // strtod also reads "nan" and "inf"; a NaN would slip through both range comparisons, so
    // isfinite has to catch it.
    if (s.empty() || end != s.c_str() + s.size() || !std::isfinite(v) || v < min || v > max) {
        return std::nullopt;
    }
    // 23.46 becomes 234.6 and is stored as 235. The callers' limits of -100 and 200 give -1000 to
    // 2000, which fits 16 bits; wider limits would have to respect that.
    return static_cast<std::int16_t>(std::lround(v * 10.0));
}

// Meant for a single run(): pos_ only moves forward. name_ and inline_ describe the option being
// handled and are what the helpers work from, so they are set before any branch calls one. The
// argument texts are viewed, not copied, and must outlive the parser.
class Parser {
public:
    explicit Parser(std::span<const std::string_view> args) : args_(args) {}

    ParsedSimOptions run()
    {
        SimOptions o;
        std::vector<std::uint8_t> addresses;
        bool faultGiven = false;
        while (pos_ < args_.size()) {
            std::string_view arg = args_[pos_++];
            std::optional<std::string_view> inlineValue;
            // "--seed=5" splits into the name "--seed" and the inline value "5". Only the first
            // equals sign counts, so "--log=a=b" names the path "a=b". Short options are not
            // split: "-h=1" stays whole and ends as an unknown option.
            if (arg.starts_with("--")) {
                if (const auto eq = arg.find('='); eq != std::string_view::npos) {
                    inlineValue = arg.substr(eq + 1);
                    arg = arg.substr(0, eq);
                }
            }
            name_ = std::string(arg);
            // Assigned even when there is no inline value, so that the previous option's value
            // cannot carry over to this one.
            inline_ = inlineValue;

            if (arg == "--help" || arg == "-h") {
                // "--help=x" is refused here; fail() without an argument words the message for an
                // option that takes no value. The walk goes on after a good --help, so a bad
                // option behind it is still an error.
                if (!noValue()) return fail();
                o.help = true;
            } else if (arg == "--version") {
                if (!noValue()) return fail();
                o.version = true;
            } else if (arg == "--sensor-failure") {
                if (!noValue()) return fail();
                o.start.sensorFailure = true;
            } else if (arg == "--keeps-factory-settings") {
                if (!noValue()) return fail();
                o.start.keepsFactorySettings = true;
            } else if (arg == "--exit-on-stdin-eof") {
                if (!noValue()) return fail();
                o.exitOnStdinEof = true;
            } else if (arg == "--address") {
                const auto a = number(1, 247);
                if (!a) return fail("a station address from 1 to 247");
                // --address and --modules append to the same list, and the order of appending
                // becomes the order of the modules on the line.
                addresses.push_back(static_cast<std::uint8_t>(*a));
            } else if (arg == "--modules") {
                const auto v = value();
                if (!v) return fail("a list of station addresses such as 1,2,3");
                std::string_view list = *v;
                while (true) {
                    // For "1,2,3" the passes take 1, then 2, and the last finds no comma and takes
                    // the whole rest, 3. An empty item, as in "1,,2" or after a trailing comma,
                    // fails as a number and rejects the list.
                    const auto comma = list.find(',');
                    const auto a = parseInRange(list.substr(0, comma), 1, 247);
                    if (!a) return fail("a list of station addresses from 1 to 247, such as 1,2,3");
                    addresses.push_back(static_cast<std::uint8_t>(*a));
                    if (comma == std::string_view::npos) break;
                    list.remove_prefix(comma + 1);
                }
            } else if (arg == "--temperature") {
                const auto v = value();
                const auto t = v ? parseTenths(*v, -100.0, 200.0) : std::nullopt;
                if (!t) return fail("degrees Celsius from -100.0 to 200.0, such as 23.4");
                o.start.temperatureTenths = *t;
            } else if (arg == "--baud") {
                const auto rate = number(1, 1000000);
                // The range above only makes the cast to 32 bits valid; whether the rate is one of
                // the supported ones is decided by codeForBaud. What gets stored is the code, not
                // the rate.
                const auto code =
                    rate ? codeForBaud(static_cast<std::uint32_t>(*rate)) : std::nullopt;
                if (!code) {
                    return fail(
                        "one of 1200, 2400, 4800, 9600, 19200, 38400, 43000, 56000, "
                        "57600, 115200");
                }
                o.start.baudCode = *code;
            } else if (arg == "--stop-bits") {
                const auto n = number(1, 2);
                if (!n) return fail("1 or 2");
                // The register counts from zero: 1 stop bit is stored as 0, and 2 as 1.
                o.start.stopBitsCode = static_cast<std::uint16_t>(*n - 1);
            } else if (arg == "--parity") {
                const auto v = value();
                // A missing value equals none of the three words, so it ends in the same message
                // as a wrong one.
                if (v == "none") {
                    o.start.parityCode = 0;
                } else if (v == "odd") {
                    o.start.parityCode = 1;
                } else if (v == "even") {
                    o.start.parityCode = 2;
                } else {
                    return fail("none, odd or even");
                }
            } else if (arg == "--random-id") {
                const auto id = number(0, 0xFFFF);
                if (!id) return fail("a number from 0 to 65535 (or 0x0000 to 0xFFFF)");
                // Only collected here. Whether there are too many can be told only after the walk,
                // because options that add modules may still follow.
                o.randomIds.push_back(static_cast<std::uint16_t>(*id));
            } else if (arg == "--reset-guard" || arg == "--restart-guard") {
                const auto v = value();
                // Both guards share one syntax and one message; the option name then selects the
                // field to set.
                const auto g = v ? GuardSettings::parseGuard(*v) : std::nullopt;
                if (!g) return fail("1 to 4 hexadecimal digits, such as A55A or 0xA55A");
                (arg == "--reset-guard" ? o.start.resetGuard : o.start.restartGuard) = *g;
            } else if (arg == "--turnaround") {
                const auto ms = number(0, 10000);
                if (!ms) return fail("milliseconds from 0 to 10000");
                o.turnaroundMs = static_cast<int>(*ms);
            } else if (arg == "--fault") {
                const auto v = value();
                const auto f = v ? FaultInjector::parse(*v) : std::nullopt;
                if (!f) {
                    return fail(
                        "silent, corrupt-byte, truncate, double, split:GAP_MS, "
                        "noise[:GAP_MS], flood:N, delay:MS or exit-mid-reply");
                }
                // Most single-valued options simply let the last one win, but a second --fault is
                // an error, even if it repeats the first. A malformed second fault is reported as
                // malformed, because parsing comes first.
                if (faultGiven) return fail("a single fault (it was given twice)");
                faultGiven = true;
                o.fault = *f;
            } else if (arg == "--fault-count") {
                const auto n = number(1, 1000000000);
                if (!n) return fail("a count of replies from 1 upwards");
                // Left unset without the option, which differs from any number given: the fault
                // then applies with no limit on replies.
                o.faultCount = static_cast<unsigned>(*n);
            } else if (arg == "--fault-after") {
                const auto n = number(0, 1000000000);
                if (!n) return fail("a count of replies from 0 upwards");
                o.faultAfter = static_cast<unsigned>(*n);
            } else if (arg == "--seed") {
                // The upper bound is the largest 32-bit value, so each accepted seed survives the
                // cast unchanged.
                const auto n = number(0, 0xFFFFFFFFLL);
                if (!n) return fail("a number from 0 to 4294967295");
                o.seed = static_cast<std::uint32_t>(*n);
            } else if (arg == "--stop-after-frames") {
                const auto n = number(1, 1000000000);
                if (!n) return fail("a count of frames from 1 upwards");
                o.stopAfterFrames = static_cast<std::uint64_t>(*n);
            } else if (arg == "--log" || arg == "--link") {
                const auto v = value();
                // "--log=" is refused because an empty path already means that no log or link is
                // wanted; accepting it would silently ignore the option.
                if (!v || v->empty()) return fail("a file path");
                (arg == "--log" ? o.logPath : o.linkPath) = std::string(*v);
            } else {
                // Plain words without dashes end here too, as no positional arguments are taken.
                // For "--foo=1" the message names only "--foo".
                return {std::nullopt, "unknown option '" + std::string(arg) + "'"};
            }
        }

        // Has to come before the checks below, so that a lone --random-id without any address is
        // measured against one module, not none.
        if (addresses.empty()) addresses.push_back(1);
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            // Counts over the joined list, so "--address 3 --modules 1,3" is caught as well as a
            // repeat inside one option.
            if (std::count(addresses.begin(), addresses.end(), addresses[i]) > 1) {
                return {std::nullopt, "station address " + std::to_string(addresses[i]) +
                                          " is given twice; one module per address"};
            }
        }
        if (o.randomIds.size() > addresses.size()) {
            return {std::nullopt, "more --random-id values than modules"};
        }
        // "--fault-after 0" passes without a fault because it equals the default. If both options
        // were given without --fault, the message names --fault-count.
        if ((o.faultCount || o.faultAfter > 0) && o.fault.kind == FaultInjector::Kind::None) {
            return {std::nullopt, std::string(o.faultCount ? "--fault-count" : "--fault-after") +
                                      " needs --fault"};
        }
        o.addresses = std::move(addresses);
        return {std::move(o), {}};
    }

private:
    std::optional<std::string_view> value()
    {
        // An inline value wins and leaves pos_ alone. Otherwise the next argument is consumed
        // whatever it looks like, which is what lets "--temperature -5" work; the result is empty
        // only when the arguments have run out.
        if (inline_) return inline_;
        if (pos_ >= args_.size()) return std::nullopt;
        return args_[pos_++];
    }
    bool noValue() const { return !inline_; }
    std::optional<long long> number(long long min, long long max)
    {
        // A missing value, malformed text and a number out of range all come back empty, so one
        // message per option covers the three cases.
        const auto v = value();
        return v ? parseInRange(*v, min, max) : std::nullopt;
    }

    ParsedSimOptions fail(std::string_view expected = {}) const
    {
        // The empty default selects the "takes no value" wording, so a branch that expects a value
        // must pass a description.
        if (expected.empty()) return {std::nullopt, "option " + name_ + " takes no value"};
        return {std::nullopt, "option " + name_ + " needs " + std::string(expected)};
    }

    std::span<const std::string_view> args_;
    // Index of the next unread argument; run() advances it past each option and value() past a
    // separate value.
    std::size_t pos_ = 0;
    std::string name_;
    std::optional<std::string_view> inline_;
};

}  // namespace

ParsedSimOptions SimOptions::parse(std::span<const std::string_view> args)
{
    return Parser(args).run();
}

// Copies the shared start values, then replaces the two that differ by module: the address and the
// random ID. The result depends only on the options, the index and the seed, so modules can be
// asked for in any order.
ModuleModel::StartValues SimOptions::startValuesFor(std::size_t index,
                                                    std::uint32_t randomSeed) const
{
    ModuleModel::StartValues v = start;
    // at() throws std::out_of_range for an index past the last address, so index must name an
    // existing module.
    v.address = addresses.at(index);
    if (index < randomIds.size()) {
        v.randomId = randomIds[index];
    } else {
        // A fresh generator per module, seeded by position: with seed 100, the module at index 2
        // draws from 102. Giving another module a fixed ID therefore leaves this one's unchanged.
        // The sum may wrap, which is harmless for unsigned values. Nothing forces the drawn IDs to
        // differ between modules.
        std::mt19937 random(randomSeed + static_cast<std::uint32_t>(index));
        v.randomId = static_cast<std::uint16_t>(random() & 0xFFFF);
    }
    return v;
}

std::string SimOptions::usage()
{
    // Defaults and ranges are written out by hand, such as the turnaround of 5 and its limit of
    // 10000, and must be changed together with the option code and the field defaults. The text
    // must not contain a closing parenthesis followed directly by a double quote, which would end
    // the raw string.
    std::string text = R"(Usage: ktm27qx-sim [OPTION]...
Simulates KTM27QX temperature transmitters (Modbus RTU slaves) behind a pseudo-terminal.
Prints the pseudo-terminal's device path (such as /dev/pts/7) as the first line of standard
output and serves requests on it until SIGTERM, SIGINT or SIGHUP (exit status 0).
A client that ends without clearing its exclusive hold on the device (one that was killed)
leaves it to the next client: the hold is cleared once the client's lock on it is gone.

Modules:
  --address N           station address of a module, 1..247 (default 1); give it several
                        times for several modules on one line, each with its own registers
  --modules LIST        the same as a comma-separated list, such as 1,2,3
  --temperature DEG     measured temperature in degrees Celsius, -100.0..200.0 (default 23.4);
                        register {temperature} reads it in tenths plus the offset register {offset}
  --sensor-failure      register {temperature} reads -2048 (failed reading), whatever the offset
  --baud RATE           start line speed: 1200, 2400, 4800, 9600 (default), 19200, 38400,
                        43000, 56000, 57600 or 115200 (register {baud} holds its list position)
  --stop-bits 1|2       start stop bits (default 1)
  --parity none|odd|even  start parity (default none); it only lengthens the reply time,
                        because a pseudo-terminal does not carry parity
  --random-id N         register {random-id} of the modules in order (decimal or 0x hex);
                        modules without one get a random ID, fixed for the run
  --keeps-factory-settings  every module echoes a valid write of a setting but keeps
                        the value it had (a write that does not stick; commands still work)
  --reset-guard HEX     value that register {reset} accepts (default A55A)
  --restart-guard HEX   value that register {restart} accepts (default 5AA5)

Line:
  --turnaround MS       pause before a reply, 0..10000 (default 5); each reply is also delayed
                        by its own transmission time (10 to 12 bits a byte at the module's speed)
  --link PATH           also create a symbolic link PATH to the device (replaces an existing
                        symbolic link, never another file; removed at exit)
  --log FILE            write every frame to FILE, one line each, flushed at once:
                          MS MARK HEX [# NOTE]   (MS: milliseconds since start)
                        MARK is RX (frame received, for one of the modules or not), TX (bytes
                        sent), IGN (received bytes ignored: bad CRC, wrong line settings, no
                        frame) or DROP (a reply kept back by a fault); nothing else is written
  --exit-on-stdin-eof   also exit (status 0) when standard input closes
  --stop-after-frames N  stop the simulator (SIGSTOP) at its N-th frame as the log counts
                        them, so that a test can kill the client at that moment; SIGCONT goes
                        on. After a request (RX, IGN): once the modules have acted on it, its
                        reply not sent. After a reply (TX): once its bytes are out and the
                        client's next bytes have come, before they are handled
  --seed N              seed for random IDs, noise and flood bytes (default: random)
  -h, --help            show this text and exit
  --version             show the version and exit

Faults (one at a time, for every reply unless --fault-count is given):
  --fault silent        never reply (requests are still executed)
  --fault corrupt-byte  invert every bit of the middle byte of each reply (the CRC then fails)
  --fault truncate      send only the first half of each reply
  --fault double        send each reply twice, back to back
  --fault split:GAP_MS  send the first half, then the rest GAP_MS later
  --fault noise[:GAP_MS]  after each reply, 1..16 random bytes GAP_MS (default 500) after its end
  --fault flood:N       send N random bytes (1..1000000) in place of each reply
  --fault delay:MS      send each reply MS later than normal
  --fault exit-mid-reply  send the first half of the first reply it applies to, wait until
                        the client has read it (at most 2 s), then exit with status 0 and the
                        device gone, as an unplugged adapter
  --fault-count N       apply the fault to N replies only, then reply normally
  --fault-after N       reply normally to the first N replies, then apply the fault (with
                        --fault-count: a gap of N replies in the middle of a run)

Behaviour:
  Functions 03 (read holding registers, 1..125 at a time) and 06 (write single register).
  Exceptions: 01 unknown function; 02 a register not in the map (any one of a read range),
  or a write to a read-only register ({temperature}, {random-id}); 03 a value out of range, a read
  quantity outside 1..125, or a wrong guard value; 04 a reset outside its window.
  Requests with a wrong CRC are ignored. Frames end at a silence of 3.5 characters (at
  least 2 ms); a request that arrives in pieces is joined when the pieces follow within
  20 ms, and requests sent back to back are separated by their length.
  A module answers only while the line's speed and stop bits (read from the
  pseudo-terminal's settings for every request) equal its own; parity is not checked.
  Broadcasts (address 0) are executed by every module that hears them and answered, as the
  KTM27QX does (the console's auto-search relies on it), by the first module in line order
  that hears them, with its own address in the reply; the other modules stay silent.
  Start values: update time 1 s, baud code 5 (9600), offset 0, LED 0 (off), LED flash
  mode 1, stop bits 0, parity 0, auto-send 0 (off), interval 5 s, protocol 0, sensor type 0.
  Writable ranges: {address} address 1..247 (in force right after the reply); {update-time} update
  time 1..3600 s; {baud} baud code 2..11; {offset} offset -128..127 tenths; {led} LED 0..1;
  {led-mode} LED flash mode 0..2; {stop-bits} stop bits 0..1 (0 one, 1 two); {parity} parity 0..2
  (0 none, 1 odd, 2 even); {auto-send} auto-send 0..1; {auto-interval} auto-send interval 0..3600 s
  (0 also switches auto-send off); {auto-protocol} protocol 0..1; {sensor} sensor type 0..3.
  Auto-send is kept as register values only: the simulator sends nothing unasked.
  New baud code, stop bits and parity are read back at once but take effect at restart.
  Register {restart} with the restart guard: the reply (an echo) goes out, then the module
  restarts: its power-up time starts again and the stored line settings take effect.
  Register {reset} with the reset guard within 2 s after power-up (or restart): echo at the
  old settings, then 9600 baud, no parity, 1 stop bit and address 1 at once; later than
  that, exception 04 and nothing changes. The command registers read as 0.
  The device starts raw at the first module's speed and stop bits.

Exit status: 0 on SIGTERM, SIGINT, SIGHUP, end of input (with --exit-on-stdin-eof) and
after exit-mid-reply; 1 when the simulator cannot start; 2 for bad options.
)";
    // Register numbers come from the register map: {name} stands for a register's address.
    for (const RegisterInfo& reg : RegisterMap::all()) {
        // The braces are part of the search text, so {led} does not match inside {led-mode} and
        // the plain word "baud" stays as it is. A marker that matches no register name would be
        // printed unchanged.
        const std::string mark = "{" + std::string(reg.name) + "}";
        // "0x" and four digits take six characters plus the terminating zero.
        char number[8];
        std::snprintf(number, sizeof number, "0x%04X", static_cast<unsigned>(reg.address));
        // The search resumes where the number was put in. The number holds no brace, so it cannot
        // match again and the loop moves on to the next marker.
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
            text.replace(at, mark.size(), number);
        }
    }
    return text;
}

}  // namespace ktm
