#pragma once

#include <string>

#include "cli/ModuleClient.h"
#include "link/TransportError.h"

namespace ktm {

// The command line's words about a port: why it could not be opened, in the same facts as
// the console's message (PortInspector and PortDiagnosis), and the note that a raw TCP port
// leaves the line settings to its device server.
class PortMessages {
public:
    // "cannot open PATH: ..." with exit status 7 (a rate the device refuses included).
    static Failure openFailure(const std::string& path, const TransportError& why,
                               const LineParameters& line);

    // A port lost during a command (exit status 7): the diagnosis's sentence instead of the
    // bare fact where it has one (a device unplugged, a server that hung up).
    static void explainLoss(Failure& failure, const std::string& path, const TransportError& why);

    // For -v: empty unless the path's transport cannot set the line (raw tcp://).
    static std::string lineNote(const std::string& path, const LineParameters& line);

    // "9600 baud 8N1"
    static std::string lineText(const LineParameters& line);
};

}  // namespace ktm
