#pragma once

#include <string>
#include <vector>

#include "link/PortDiagnosis.h"

namespace ktm {

// Gathers what the system shows about a device that failed: its group (stat and the group
// database) and the programs that have it open (every /proc/PID/fd of a process this user may
// look at). The judging is PortDiagnosis's.
class PortInspector {
public:
    static PortDiagnosis diagnose(const std::string& path, const TransportError& error);

    static PortDiagnosis::Facts facts(const std::string& devicePath, SerialError why);
    // The processes with a descriptor on the device node, by device number, those that lock
    // it first; the given process (this one) left out.
    static std::vector<PortDiagnosis::Holder> holders(const std::string& devicePath,
                                                      int excludedPid);
};

}  // namespace ktm
