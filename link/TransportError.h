#pragma once

#include <string>
#include <string_view>

#include "link/SerialError.h"

namespace ktm {

// Why a transport or line call failed: the library's reason, the system's error number and
// the words for people, kept together so that each caller can say it its own way (Chinese in
// the window, English on the command line) without losing the system's text.
struct TransportError {
    SerialError code = SerialError::None;
    int sysErrno = 0;   // 0 when no system call failed
    std::string words;  // "open /dev/ttyUSB0: Permission denied"

    // What failed and the system's text of err: "<what>: <strerror(err)>".
    static TransportError fromErrno(SerialError code, int err, std::string_view what);

    bool failed() const { return code != SerialError::None; }
    // The words, or the reason's name when there are none.
    std::string message() const;

    friend bool operator==(const TransportError&, const TransportError&) = default;
};

}  // namespace ktm
