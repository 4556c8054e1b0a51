/*
 * Probes each station address at each rate by reading the temperature register, and prints a row
 * for every one that answers. run() opens the client at a rate, walks the addresses and, after an
 * answer, reads the settings that complete the row. An address without a valid answer is passed
 * over, but a port failure ends the scan. Rows go to out_, progress and messages to err_, so the
 * table can be redirected by itself.
 */
#include "cli/Scanner.h"

#include <unistd.h>

#include <cmath>
#include <string>

#include "cli/CommandLine.h"
#include "cli/FieldText.h"
#include "cli/ModuleClient.h"
#include "cli/RecordWriter.h"
#include "protocol/ModbusRequest.h"
#include "protocol/NumberText.h"

namespace ktm {

namespace {

RecordWriter::Cell cellOf(const RegisterInfo& info, std::uint16_t bits)
{
    return FieldText::cell(info, RegisterMap::decode(info, bits));
}

RecordWriter::Cell numberCell(long n)
{
    return {std::to_string(n), std::to_string(n), n};
}

}  // namespace

// The progress bar is redrawn in place with carriage returns, so it needs a terminal, and it stays
// off in verbose mode, whose lines it would overwrite.
Scanner::Scanner(ModuleClient& client, const CliOptions& options, std::FILE* out, std::FILE* err)
    : client_(client),
      o_(options),
      out_(out),
      err_(err),
      showProgress_(!options.quiet && !options.verbose && ::isatty(::fileno(err)) == 1)
{
}

std::chrono::microseconds Scanner::attemptTimeout(const LineParameters& line, double turnaroundMs)
{
    // 9600 baud 8N1: 8.4 ms + 7.3 ms + 50 ms.
    return line.lineTime(8) + line.lineTime(7) +
           std::chrono::microseconds(static_cast<std::int64_t>(turnaroundMs * 1000));
}

void Scanner::progress(long baud, int done, int total) const
{
    if (!showProgress_) return;
    constexpr int kWidth = 30;
    // Integer division rounds down: 5 of 20 fills 7 of the 30 places. An empty range draws a full
    // bar instead of dividing by zero.
    const int filled = total == 0 ? kWidth : done * kWidth / total;
    std::fprintf(err_, "\r%6ld baud [%s%s] %d/%d", baud, std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, ' ').c_str(), done, total);
    std::fflush(err_);
}

void Scanner::clearProgress() const
{
    // Sixty blanks cover the bar, which takes 52 columns with three-digit counts; the last
    // carriage return lets the next output start at the left edge.
    if (showProgress_) std::fprintf(err_, "\r%60s\r", "");
}

int Scanner::run()
{
    const std::vector<long> rates = o_.rates.empty() ? CommandLine::usableModuleRates() : o_.rates;
    // Both ends are included: addresses 1 to 10 make 10.
    const int total = o_.lastAddress - o_.firstAddress + 1;
    const RegisterInfo& temperature = RegisterMap::info(RegisterId::Temperature);
    const RegisterInfo* details[] = {&RegisterMap::info(RegisterId::Parity),
                                     &RegisterMap::info(RegisterId::StopBits),
                                     &RegisterMap::info(RegisterId::RandomId)};

    RecordWriter writer(o_.format, out_);
    writer.columns({"address", "baud", "parity", "stop-bits", "random-id", "temperature"},
                   {9, 8, 8, 11, 11, 12});
    MonotonicClock clock;
    const std::int64_t startUs = clock.nowUs();
    int found = 0;
    for (const long baud : rates) {
        LineParameters line{baud, o_.parity, o_.stopBits};
        // A rate that cannot be opened ends the whole scan; rows already printed stand.
        if (auto failure = client_.open(line)) {
            clearProgress();
            std::fprintf(err_, "ktm27qx: %s\n", failure->message.c_str());
            return toStatus(failure->code);
        }
        // The line time depends on the rate, so the default is worked out anew for each one; a
        // timeout given by the user holds for all of them.
        const auto timeout = o_.timeoutGiven ? o_.timeout() : attemptTimeout(line, o_.turnaroundMs);
        for (int address = o_.firstAddress; address <= o_.lastAddress; ++address) {
            progress(baud, address - o_.firstAddress, total);
            const auto station = static_cast<std::uint8_t>(address);
            const auto outcome =
                client_.transact(ModbusRequest::read(station, temperature.address), timeout);
            const auto failure = ModuleClient::judge(outcome, address, timeout);
            if (o_.verbose) {
                std::fprintf(err_, "%ld baud, address %d: %s\n", baud, address,
                             failure ? failure->message.c_str() : "found");
            }
            // Only a failed port ends the scan. Any other failure counts as no module at this
            // address and rate.
            if (failure && (failure->code == ExitCode::PortFailed)) {
                clearProgress();
                std::fprintf(err_, "ktm27qx: %s\n", failure->message.c_str());
                return toStatus(failure->code);
            }
            if (failure) continue;

            // The cells follow the order of the columns set above: address, rate, the details,
            // then the temperature.
            std::vector<RecordWriter::Cell> row{numberCell(address), numberCell(baud)};
            // The module's own settings; a failed read leaves its cell empty.
            for (const RegisterInfo* info : details) {
                auto value = client_.read(station, *info, timeout);
                if (auto* bits = std::get_if<std::uint16_t>(&value)) {
                    row.push_back(cellOf(*info, *bits));
                } else {
                    row.push_back({"?", "", nullptr});
                }
            }
            // The temperature comes from the probe itself, so it needs no second request.
            row.push_back(cellOf(temperature, ModuleClient::valueOf(outcome)));
            // The bar goes first, or the row would start on the same terminal line.
            clearProgress();
            writer.row(row);
            ++found;
        }
    }
    clearProgress();
    const double seconds = static_cast<double>(clock.nowUs() - startUs) / 1e6;
    if (!o_.quiet) {
        std::fprintf(err_, "%d module%s found in %s s (%zu rate%s, addresses %d to %d)\n", found,
                     found == 1 ? "" : "s",
                     NumberText::shortest(std::round(seconds * 100) / 100).c_str(), rates.size(),
                     rates.size() == 1 ? "" : "s", o_.firstAddress, o_.lastAddress);
    }
    return toStatus(found > 0 ? ExitCode::Success : ExitCode::NoAnswer);
}

}  // namespace ktm
