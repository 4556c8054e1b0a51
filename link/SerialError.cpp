/*
 * Gives each error code its enumerator's name as a string literal, which the caller must not free.
 */
#include "link/SerialError.h"

namespace ktm {

const char* toString(SerialError error)
{
    switch (error) {
        case SerialError::None:
            return "None";
        case SerialError::NoSuchPort:
            return "NoSuchPort";
        case SerialError::PermissionDenied:
            return "PermissionDenied";
        case SerialError::Busy:
            return "Busy";
        case SerialError::NotATerminal:
            return "NotATerminal";
        case SerialError::Unsupported:
            return "Unsupported";
        case SerialError::Io:
            return "Io";
    }
    // Reached only by a value outside the enumeration, since each enumerator returns above.
    return "?";
}

}  // namespace ktm
