#include "link/PortDiagnosis.h"

#include <cerrno>

#include "link/NetEndpoint.h"

namespace ktm {

bool PortDiagnosis::isProber(const std::string& program)
{
    return program == "ModemManager" || program == "brltty";
}

PortDiagnosis PortDiagnosis::judge(const std::string& path, const TransportError& error,
                                   const Facts& facts)
{
    PortDiagnosis d;
    d.path = path;
    d.detail = error.message();
    if (const auto endpoint = NetEndpoint::parse(path)) {
        d.hostAndPort = endpoint->hostAndPort();
        if (error.refusal) {
            d.kind = Kind::LineRefused;
            d.refusal = *error.refusal;
        } else if (error.sysErrno == ECONNREFUSED) {
            d.kind = Kind::Refused;
        } else if (error.sysErrno == ETIMEDOUT) {
            d.kind = Kind::TimedOut;
        } else if (error.words.starts_with(NetEndpoint::kResolveWords)) {
            d.kind = Kind::UnknownHost;
        } else if (error.words.find(NetEndpoint::kClosedByWords) != std::string::npos) {
            d.kind = Kind::ServerClosed;
        }
        return d;
    }
    switch (error.code) {
        case SerialError::PermissionDenied:
            d.kind = Kind::PermissionDenied;
            d.group = facts.group;
            d.mode = facts.mode;
            d.groupMayOpen = facts.groupMayOpen;
            break;
        case SerialError::Busy:
            d.kind = Kind::Held;
            for (const Holder& h : facts.holders) {
                // A prober is named first: it lets go by itself, or the service is stopped.
                if (isProber(h.program)) {
                    d.kind = Kind::HeldByProber;
                    d.holder = h;
                    break;
                }
                if (d.holder.pid == 0) d.holder = h;
            }
            break;
        case SerialError::Io:
            d.kind = Kind::Vanished;
            break;
        default:
            break;
    }
    return d;
}

std::string PortDiagnosis::english() const
{
    const std::string server = "the device server at " + hostAndPort;
    switch (kind) {
        case Kind::None:
            return {};
        case Kind::PermissionDenied: {
            if (!groupMayOpen) {
                return "permission denied on " + path + ": no group may open it (mode " + mode +
                       ", group " + group +
                       "); a udev rule or the administrator must give it a group such as dialout";
            }
            const std::string g = group.empty() ? "dialout" : group;
            return "permission denied on " + path + ": the device belongs to group " + g +
                   "; join it with 'sudo usermod -aG " + g +
                   " $USER', then log out and log in again";
        }
        case Kind::Held:
            if (holder.pid == 0) {
                return path + " is in use by another program; close it and try again";
            }
            return path + " is in use by " + holder.program + " (PID " +
                   std::to_string(holder.pid) + "); close it and try again";
        case Kind::HeldByProber:
            return path + " is held by " + holder.program + " (PID " + std::to_string(holder.pid) +
                   "), which probes serial devices just plugged in; wait a few seconds and "
                   "try again, or stop it with 'sudo systemctl stop " +
                   holder.program + "'";
        case Kind::Vanished:
            return path +
                   " has gone (unplugged?); plug it back in and the next command opens it "
                   "again";
        case Kind::Refused:
            return server +
                   " refused the connection; check the address and that the server "
                   "is running";
        case Kind::TimedOut:
            return "no answer from " + server + "; check the address and the network";
        case Kind::ServerClosed:
            return server +
                   " closed the connection (its device may be in use by another "
                   "client); the next command connects again";
        case Kind::UnknownHost:
            return "the host of " + hostAndPort + " is not known: " + detail;
        case Kind::LineRefused:
            return server + " refused " + refusal.english() +
                   "; ask for what its port is set to, or set the port on the server";
    }
    return {};
}

}  // namespace ktm
