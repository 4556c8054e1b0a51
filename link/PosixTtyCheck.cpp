#include "link/PosixTtyCheck.h"

#include <linux/magic.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>

#include <filesystem>
#include <system_error>

namespace ktm {

bool PosixTtyCheck::isTty(const std::string& path, const struct stat& st)
{
    if (!S_ISCHR(st.st_mode)) return false;
    namespace fs = std::filesystem;
    // The device's sysfs entry names its class: .../class/tty for terminals, .../class/mem
    // for /dev/null and /dev/zero, .../class/watchdog and so on for the rest.
    const fs::path entry = "/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" +
                           std::to_string(minor(st.st_rdev));
    std::error_code ec;
    const fs::path subsystem = fs::read_symlink(entry / "subsystem", ec);
    if (!ec) return subsystem.filename() == "tty";
    // Pseudo-terminal slaves have no sysfs entry; they live on a devpts file system.
    if (fs::exists(entry, ec)) return false;
    struct statfs where {};
    return ::statfs(path.c_str(), &where) == 0 && where.f_type == DEVPTS_SUPER_MAGIC;
}

bool PosixTtyCheck::isPseudoTerminal(int fd)
{
    struct statfs where {};
    return ::fstatfs(fd, &where) == 0 && where.f_type == DEVPTS_SUPER_MAGIC;
}

}  // namespace ktm
