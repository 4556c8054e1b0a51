#pragma once

#include <memory>
#include <string>

#include "sim/LineSettings.h"

namespace ktm {

// The master side of a pseudo-terminal, plus a slave descriptor held open by ourselves:
// with it the master never reads EIO when a client closes the device, the line settings a
// client sets stay readable, and what a client has not read yet can be measured.
class PseudoTerminal {
  public:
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

    // A symbolic link to the device, replacing an existing symbolic link but no other file;
    // removed by the destructor if it still points to the device.
    bool createLink(const std::string& linkPath, std::string& error);

  private:
    PseudoTerminal() = default;

    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::string link_;
};

}  // namespace ktm
