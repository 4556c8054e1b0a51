#include "link/PortInspector.h"

#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "link/NetEndpoint.h"

namespace ktm {

namespace {

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// A directory name of digits only is a process.
int pidOf(const char* name)
{
    if (*name == '\0') return 0;
    for (const char* c = name; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return 0;
    }
    return std::atoi(name);
}

std::string programOf(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

bool holdsDevice(int pid, dev_t device)
{
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    const Dir dir(::opendir(fdDir.c_str()));
    if (!dir) return false;  // another user's process, or gone meanwhile
    while (const dirent* e = ::readdir(dir.get())) {
        if (e->d_name[0] == '.') continue;
        struct stat st {};
        if (::stat((fdDir + "/" + e->d_name).c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
            st.st_rdev == device) {
            return true;
        }
    }
    return false;
}

// The processes with an flock on the node (/proc/locks: "1: FLOCK ADVISORY WRITE PID
// MAJ:MIN:INODE 0 EOF"). The program that took the port locks it; others may only have it
// open, as the far end of a pseudo-terminal does.
std::vector<int> lockers(ino_t inode)
{
    std::vector<int> pids;
    std::ifstream in("/proc/locks");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, type, mode, access, pid, where;
        fields >> slot >> type;
        if (type == "->") fields >> type;  // a waiter
        fields >> mode >> access >> pid >> where;
        const auto colon = where.rfind(':');
        if (type != "FLOCK" || colon == std::string::npos) continue;
        if (std::strtoull(where.c_str() + colon + 1, nullptr, 10) == inode) {
            pids.push_back(std::atoi(pid.c_str()));
        }
    }
    return pids;
}

}  // namespace

std::vector<PortDiagnosis::Holder> PortInspector::holders(const std::string& devicePath,
                                                          int excludedPid)
{
    std::vector<PortDiagnosis::Holder> found;
    struct stat device {};
    if (::stat(devicePath.c_str(), &device) != 0 || !S_ISCHR(device.st_mode)) return found;
    const Dir proc(::opendir("/proc"));
    if (!proc) return found;
    while (const dirent* e = ::readdir(proc.get())) {
        const int pid = pidOf(e->d_name);
        if (pid == 0 || pid == excludedPid) continue;
        if (holdsDevice(pid, device.st_rdev)) found.push_back({programOf(pid), pid});
    }
    const std::vector<int> locking = lockers(device.st_ino);
    std::stable_partition(found.begin(), found.end(), [&](const PortDiagnosis::Holder& h) {
        return std::find(locking.begin(), locking.end(), h.pid) != locking.end();
    });
    return found;
}

PortDiagnosis::Facts PortInspector::facts(const std::string& devicePath, SerialError why)
{
    PortDiagnosis::Facts f;
    if (why == SerialError::PermissionDenied) {
        struct stat st {};
        if (::stat(devicePath.c_str(), &st) == 0) {
            const group* g = ::getgrgid(st.st_gid);
            f.group = g != nullptr ? std::string(g->gr_name) : std::to_string(st.st_gid);
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
            f.mode = mode;
            const bool groupMay = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
            f.groupMayOpen = groupMay && st.st_gid != 0;
        }
    }
    if (why == SerialError::Busy) f.holders = holders(devicePath, static_cast<int>(::getpid()));
    return f;
}

PortDiagnosis PortInspector::diagnose(const std::string& path, const TransportError& error)
{
    if (NetEndpoint::isNetworkPath(path)) return PortDiagnosis::judge(path, error, {});
    return PortDiagnosis::judge(path, error, facts(path, error.code));
}

}  // namespace ktm
