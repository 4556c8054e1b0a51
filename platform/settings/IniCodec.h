#pragma once

#include <string>
#include <string_view>

#include "platform/settings/IniValue.h"

namespace ktm {

// The escapes of QSettings' INI format, as Qt 6 reads and writes them.
//
// Keys and section names: '%' with two hexadecimal digits or "%U" with four gives that
// character ("%20", "%U4E2D"), a backslash is the group separator '/'. Values: a double quote
// starts or ends a quoted part (commas, semicolons and outer spaces kept), C escapes
// (\n \t \r \\ \" \a \b \f \v \? \' and octal), "\x" with any number of hexadecimal digits
// (cut to 16 bits, "\x1F600" is U+F600), a backslash before a line break continues the line,
// any other escaped byte is dropped ("\u0041" reads "0041"); commas outside quotes make a list;
// spaces and tabs around an unquoted part go.
class IniCodec {
public:
    static std::u16string unescapeKey(std::string_view bytes);
    static IniValue unescapeValue(std::string_view bytes);

    // As QSettings writes a key: '/' as a backslash, anything but letters, digits, '_', '-'
    // and '.' %-encoded.
    static std::string escapeKey(std::u16string_view key);
    // As QSettings::setValue() writes a text: "@String(...)" around one with a NUL, "@"
    // doubled in front, quoted when it holds ';', ',', '=' or has a space at either end.
    static std::string escapeText(std::u16string_view text);
    // A string exactly as unescaping gave it (its @ forms left as they are), so that it
    // reads back the same; an unpaired surrogate, which UTF-8 cannot carry, as "\x" escape.
    static std::string escapeRaw(std::u16string_view raw);

    // QSettings' key normalisation: no leading, trailing or doubled '/'.
    static std::u16string normalizedKey(std::u16string_view key);
};

}  // namespace ktm
