#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "link/LineRefusal.h"
#include "link/SerialError.h"

namespace ktm {

// Why a transport or line call failed: the library's reason, the system's error number and
// the words for people, kept together so that each caller can say it its own way (Chinese in
// the window, English on the command line) without losing the system's text.
struct TransportError {
    TransportError() = default;
    TransportError(SerialError why, int err, std::string text,
                   std::optional<LineRefusal> refused = std::nullopt)
        : code(why), sysErrno(err), words(std::move(text)), refusal(refused)
    {
    }

    SerialError code = SerialError::None;
    int sysErrno = 0;   // 0 when no system call failed
    std::string words;  // "open /dev/ttyUSB0: Permission denied"
    // A device server that answered a line setting with another value: which, and how.
    std::optional<LineRefusal> refusal;

    // What failed and the system's text of err: "<what>: <strerror(err)>".
    static TransportError fromErrno(SerialError code, int err, std::string_view what);

    bool failed() const { return code != SerialError::None; }
    // The words, or the reason's name when there are none.
    std::string message() const;

    friend bool operator==(const TransportError&, const TransportError&) = default;
};

}  // namespace ktm
