#pragma once

#include <string>
#include <vector>

#include "link/LineRefusal.h"
#include "link/TransportError.h"

namespace ktm {

// What the system shows about a port that failed, gathered where it failed (PortInspector on
// this system) and judged here, so that the window (in Chinese) and the command line (in
// English) tell the operator the same facts and the same remedy.
struct PortDiagnosis {
    enum class Kind {
        None,              // nothing the operator can do (or nothing failed)
        PermissionDenied,  // group: the device's group to join
        Held,              // program/pid when /proc shows them, otherwise empty/0
        HeldByProber,      // ModemManager or brltty took a port just plugged in
        Vanished,          // the device went away while open
        Refused,           // hostAndPort: the device server refused the connection
        TimedOut,          // hostAndPort: no answer to the connection within the time-out
        ServerClosed,      // hostAndPort: the server closed the connection
        UnknownHost,       // hostAndPort: the host name does not resolve
        LineRefused,       // hostAndPort, refusal: the server answered a line setting otherwise
    };

    // A program that has the device open.
    struct Holder {
        std::string program;  // its name as /proc/PID/comm gives it
        int pid = 0;
    };

    // What was found out about the port besides the error.
    struct Facts {
        std::string group;  // the device node's group; empty when it cannot be told
        std::vector<Holder> holders;
        std::string mode;  // the node's permissions, "0660"; empty when they cannot be told
        // False when joining the group would not help: the group may not read and write it,
        // or it is root's.
        bool groupMayOpen = true;
    };

    Kind kind = Kind::None;
    std::string path;          // the port's path as the port map gives it
    std::string group;         // PermissionDenied
    Holder holder;             // Held, HeldByProber
    std::string hostAndPort;   // the network kinds
    std::string detail;        // the error's own words
    std::string mode;          // PermissionDenied: the node's permissions, when known
    bool groupMayOpen = true;  // PermissionDenied: false when joining the group would not help
    LineRefusal refusal;       // LineRefused: the setting, what was asked and what was answered

    // The programs that probe new serial devices right after they are plugged in.
    static bool isProber(const std::string& program);

    // The kind from the error and the facts: pure, for every system.
    static PortDiagnosis judge(const std::string& path, const TransportError& error,
                               const Facts& facts);

    // One sentence for the command line; empty for None.
    std::string english() const;
};

}  // namespace ktm
