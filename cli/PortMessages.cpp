/*
 * Puts transport errors and line settings into the command line's words. Both error paths ask
 * PortInspector for a diagnosis first. When it has no sentence, openFailure() builds one from the
 * error code, while explainLoss() leaves the failure's message as it was.
 */
#include "cli/PortMessages.h"

#include <cstdio>

#include "link/ChannelFactory.h"
#include "link/NetEndpoint.h"
#include "link/PortInspector.h"

namespace ktm {

namespace {

// What the diagnosis cannot tell the operator to do anything about, in the command line's
// own words.
std::string plainReason(const TransportError& why, const LineParameters& line, bool network)
{
    switch (why.code) {
        case SerialError::NoSuchPort:
            // The hint about an adapter would mislead for a server, so a network path keeps the
            // transport's own message.
            return network ? why.message() : "no such device (is the adapter plugged in?)";
        case SerialError::NotATerminal:
            return "not a serial device";
        case SerialError::Unsupported:
            return "the device cannot run at " + std::to_string(line.baud) +
                   " baud with these line settings";
        default:
            return why.message();
    }
}

}  // namespace

Failure PortMessages::openFailure(const std::string& path, const TransportError& why,
                                  const LineParameters& line)
{
    // The diagnosis's sentences name the port (or the server's host and port) themselves.
    const PortDiagnosis d = PortInspector::diagnose(path, why);
    std::string text = d.english();
    if (text.empty()) {
        const bool network = NetEndpoint::isNetworkPath(path);
        text = "cannot open " + path + ": " + plainReason(why, line, network);
        // The system's own words as well, unless they are the whole reason already.
        if (why.sysErrno != 0 && why.code != SerialError::Io && !network) {
            text += " [" + why.message() + "]";
        }
    }
    return Failure{ExitCode::PortFailed, text};
}

void PortMessages::explainLoss(Failure& failure, const std::string& path, const TransportError& why)
{
    // Failures with another exit status keep their message, and so does a port failure for which
    // the transport holds no error.
    if (failure.code != ExitCode::PortFailed || !why.failed()) return;
    const std::string text = PortInspector::diagnose(path, why).english();
    if (!text.empty()) failure.message = text;
}

std::string PortMessages::lineText(const LineParameters& line)
{
    static constexpr char kParity[] = {'N', 'O', 'E', 'M', 'S'};
    // parity is an index from 0 to 4; a value outside gives a question mark instead of a read
    // beyond the table. A baud of 9600 with parity 0 and one stop bit gives 9600 baud 8N1.
    const char parity = line.parity >= 0 && line.parity < 5 ? kParity[line.parity] : '?';
    return std::to_string(line.baud) + " baud 8" + parity + std::to_string(line.stopBits);
}

std::string PortMessages::lineNote(const std::string& path, const LineParameters& line)
{
    if (ChannelFactory::setsLine(path)) return {};
    return path + " is a raw TCP port: its line settings are the device server's business, so " +
           lineText(line) +
           " is not set from here; set the serial line on the server (or use rfc2217://)";
}

}  // namespace ktm
