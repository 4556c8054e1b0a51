/*
 * Puts an errno value into words and falls back to the reason's name when an error has none.
 */
#include "link/TransportError.h"

#include <system_error>

namespace ktm {

TransportError TransportError::fromErrno(SerialError code, int err, std::string_view what)
{
    std::string words(what);
    words += ": ";
    // Takes the number passed in, not the current errno, which later calls may have changed.
    words += std::generic_category().message(err);
    return TransportError{code, err, std::move(words)};
}

std::string TransportError::message() const
{
    return words.empty() ? toString(code) : words;
}

}  // namespace ktm
