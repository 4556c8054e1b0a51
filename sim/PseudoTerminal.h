#pragma once

#include <memory>
#include <string>

#include "sim/LineSettings.h"

namespace ktm {

// The master side of a pseudo-terminal, plus a slave descriptor held open by ourselves:
// with it the master never reads EIO when a client closes the device, the line settings a
// client sets stay readable, and what a client has not read yet can be measured.
//
// The same descriptor keeps the slave's exclusive flag (TIOCEXCL) alive after a client that
// set it died without clearing it; releaseStaleExclusive() clears it once its holder is gone.
class PseudoTerminal {
public:
    enum class Exclusive { Free, Held, Released };

    // Opens a pair whose slave starts raw (no echo, 8 data bits) at the given settings.
    static std::unique_ptr<PseudoTerminal> open(const LineSettings& start, std::string& error);
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    int masterFd() const { return master_; }
    const std::string& devicePath() const { return path_; }

    // Speed and stop bits as the client last set them; 0 baud when unreadable.
    LineSettings lineSettings() const;
    // Bytes written by us that the client has not read yet.
    int unreadByClient() const;

    // Readable after a client closed the device (inotify); -1 when the system cannot tell.
    int closeEventsFd() const { return closeEvents_; }
    void drainCloseEvents();
    // Clients lock the device (flock) before they make it exclusive, and the lock goes with
    // their last descriptor, however they ended: a set flag whose lock we can take ourselves
    // has no holder left, and is cleared. Held answers a flag that is still locked.
    Exclusive releaseStaleExclusive();

    // A symbolic link to the device, replacing an existing symbolic link but no other file;
    // removed by the destructor if it still points to the device.
    bool createLink(const std::string& linkPath, std::string& error);

private:
    PseudoTerminal() = default;

    int master_ = -1;
    int slave_ = -1;
    int closeEvents_ = -1;
    std::string path_;
    std::string link_;
};

}  // namespace ktm
