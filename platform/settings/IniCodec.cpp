#include "platform/settings/IniCodec.h"

#include <optional>

#include "platform/settings/Utf8.h"

namespace ktm {

namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";

bool isAsciiSpace(char16_t c)
{
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

bool isHexDigit(char32_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(char32_t c)
{
    if (c <= '9') return static_cast<int>(c - '0');
    return static_cast<int>((c | 0x20) - 'a' + 10);
}

// QString::toUShort(&ok, 16) on the few characters after '%': spaces around, a '+', a "0x"
// are all taken, and a NUL ends the number as it ends a C string.
std::optional<char16_t> parseHex(std::u16string_view s)
{
    s = s.substr(0, s.find(u'\0'));
    std::size_t i = 0;
    while (i < s.size() && isAsciiSpace(s[i])) ++i;
    if (i < s.size() && s[i] == u'+') ++i;
    if (i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) i += 2;
    const std::size_t digits = i;
    unsigned value = 0;
    while (i < s.size() && isHexDigit(s[i])) value = value * 16 + hexValue(s[i++]);
    if (i == digits) return std::nullopt;
    while (i < s.size() && isAsciiSpace(s[i])) ++i;
    if (i != s.size()) return std::nullopt;
    return static_cast<char16_t>(value);
}

void chopTrailingSpaces(std::u16string& s, std::size_t limit)
{
    while (s.size() > limit && (s.back() == u' ' || s.back() == u'\t')) s.pop_back();
}

char simpleEscape(char c)
{
    switch (c) {
        case 'a':
            return '\a';
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        case 'v':
            return '\v';
        case '"':
        case '?':
        case '\'':
        case '\\':
            return c;
        default:
            return '\0';
    }
}

void appendHex(std::string& out, unsigned value)
{
    constexpr char kHexLower[] = "0123456789abcdef";
    std::string digits;
    do {
        digits.insert(digits.begin(), kHexLower[value % 16]);
        value /= 16;
    } while (value != 0);
    out += "\\x";
    out += digits;
}

bool isHighSurrogate(char16_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

bool isLowSurrogate(char16_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

// QSettingsPrivate::iniEscapedString. `utf8` false writes everything past ASCII as "\x"
// escapes, as QSettings does inside "@ByteArray(".
std::string escapeString(std::u16string_view s, bool utf8)
{
    std::string out;
    bool needsQuotes = false;
    bool escapeNextIfDigit = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        if (c == u';' || c == u',' || c == u'=') needsQuotes = true;
        // "\x1" followed by a digit would read as one longer escape.
        if (escapeNextIfDigit && isHexDigit(c)) {
            appendHex(out, c);
            continue;
        }
        escapeNextIfDigit = false;
        switch (c) {
            case u'\0':
                out += "\\0";
                escapeNextIfDigit = true;
                break;
            case u'\a':
                out += "\\a";
                break;
            case u'\b':
                out += "\\b";
                break;
            case u'\f':
                out += "\\f";
                break;
            case u'\n':
                out += "\\n";
                break;
            case u'\r':
                out += "\\r";
                break;
            case u'\t':
                out += "\\t";
                break;
            case u'\v':
                out += "\\v";
                break;
            case u'"':
            case u'\\':
                out += '\\';
                out += static_cast<char>(c);
                break;
            default:
                if (c <= 0x1F || (c >= 0x7F && !utf8)) {
                    appendHex(out, c);
                    escapeNextIfDigit = true;
                } else if (isHighSurrogate(c) && i + 1 < s.size() && isLowSurrogate(s[i + 1])) {
                    out += Utf8::encode(s.substr(i, 2));
                    ++i;
                } else if (isHighSurrogate(c) || isLowSurrogate(c)) {
                    appendHex(out, c);
                    escapeNextIfDigit = true;
                } else {
                    out += Utf8::encode(s.substr(i, 1));
                }
        }
    }
    if (needsQuotes || (!out.empty() && (out.front() == ' ' || out.back() == ' '))) {
        out = '"' + out + '"';
    }
    return out;
}

bool startsWith(std::u16string_view s, std::u16string_view prefix)
{
    return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::u16string IniCodec::unescapeKey(std::string_view bytes)
{
    const std::u16string decoded = Utf8::decode(bytes);
    const std::u16string_view in(decoded);
    std::u16string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const char16_t c = in[i];
        if (c == u'\\') {
            out.push_back(u'/');
            ++i;
            continue;
        }
        if (c != u'%' || i == in.size() - 1) {
            out.push_back(c);
            ++i;
            continue;
        }
        std::size_t first = i + 1;
        std::size_t count = 2;
        if (in[first] == u'U') {
            ++first;
            count = 4;
        }
        const auto code =
            first + count > in.size() ? std::nullopt : parseHex(in.substr(first, count));
        if (!code) {
            out.push_back(u'%');
            ++i;
            continue;
        }
        out.push_back(*code);
        i = first + count;
    }
    return out;
}

// QSettingsPrivate::iniUnescapedStringList step for step; its gotos become the flags below.
// An escape cut off by the end of the value ends it without the trailing-space chop, as there.
IniValue IniCodec::unescapeValue(std::string_view in)
{
    IniValue value;
    std::u16string current;
    Utf8::Decoder decoder;
    bool inQuotes = false;
    bool currentQuoted = false;
    std::size_t i = 0;
    bool skipSpaces = true;
    bool running = true;
    const auto isDigitOf = [](bool octal, char d) {
        return octal ? (d >= '0' && d <= '7') : isHexDigit(static_cast<unsigned char>(d));
    };
    while (running) {
        if (skipSpaces) {
            while (i < in.size() && (in[i] == ' ' || in[i] == '\t')) ++i;
            skipSpaces = false;
        }
        // Spaces before this point (an escape, a closing quote) are never chopped.
        std::size_t chopLimit = current.size();
        bool restart = false;
        while (running && !restart && i < in.size()) {
            const char c = in[i];
            if (c == '\\') {
                ++i;
                if (i >= in.size()) {
                    running = false;
                    break;
                }
                const char e = in[i++];
                if (const char plain = simpleEscape(e); plain != '\0') {
                    current.push_back(static_cast<char16_t>(plain));
                    restart = true;
                } else if ((e == 'x' && i < in.size() && isDigitOf(false, in[i])) ||
                           isDigitOf(true, e)) {
                    const bool octal = e != 'x';
                    char32_t code = octal ? static_cast<char32_t>(e - '0') : 0;
                    while (i < in.size() && isDigitOf(octal, in[i])) {
                        code = (code << (octal ? 3 : 4)) +
                               static_cast<char32_t>(hexValue(static_cast<unsigned char>(in[i++])));
                    }
                    current.push_back(static_cast<char16_t>(code));  // QChar keeps 16 bits
                    running = i < in.size();
                    restart = true;
                } else if (e == 'x' && i >= in.size()) {
                    running = false;
                } else {
                    // \n, \r, \r\n and \n\r are one line break; any other byte is dropped.
                    if ((e == '\n' || e == '\r') && i < in.size() &&
                        (in[i] == '\n' || in[i] == '\r') && in[i] != e) {
                        ++i;
                    }
                    chopLimit = current.size();
                }
            } else if (c == '"') {
                ++i;
                currentQuoted = true;
                inQuotes = !inQuotes;
                skipSpaces = restart = !inQuotes;
            } else if (c == ',' && !inQuotes) {
                if (!currentQuoted) chopTrailingSpaces(current, chopLimit);
                value.isList = true;
                value.parts.push_back(std::move(current));
                current.clear();
                currentQuoted = false;
                ++i;
                skipSpaces = restart = true;
            } else {
                std::size_t j = i + 1;
                while (j < in.size() && in[j] != '\\' && in[j] != '"' && in[j] != ',') ++j;
                decoder.decode(in.substr(i, j - i), current);
                i = j;
            }
        }
        if (running && !restart) {
            if (!currentQuoted) chopTrailingSpaces(current, chopLimit);
            running = false;
        }
    }
    value.parts.push_back(std::move(current));
    return value;
}

std::string IniCodec::escapeKey(std::u16string_view key)
{
    std::string out;
    for (const char16_t c : key) {
        if (c == u'/') {
            out += '\\';
        } else if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                   (c >= u'0' && c <= u'9') || c == u'_' || c == u'-' || c == u'.') {
            out += static_cast<char>(c);
        } else if (c <= 0xFF) {
            out += '%';
            out += kHexUpper[c / 16];
            out += kHexUpper[c % 16];
        } else {
            out += "%U";
            for (int shift = 12; shift >= 0; shift -= 4) out += kHexUpper[(c >> shift) & 0xF];
        }
    }
    return out;
}

std::string IniCodec::escapeText(std::u16string_view text)
{
    std::u16string s(text);
    if (s.find(u'\0') != std::u16string::npos) {
        s = u"@String(" + s + u")";
    } else if (s.starts_with(u'@')) {
        s.insert(s.begin(), u'@');
    }
    return escapeString(s, true);
}

std::string IniCodec::escapeRaw(std::u16string_view raw)
{
    return escapeString(raw, !startsWith(raw, u"@ByteArray(") && !startsWith(raw, u"@Variant("));
}

std::u16string IniCodec::normalizedKey(std::u16string_view key)
{
    std::u16string out;
    out.reserve(key.size());
    for (const char16_t c : key) {
        if (c == u'/' && (out.empty() || out.back() == u'/')) continue;
        out.push_back(c);
    }
    if (!out.empty() && out.back() == u'/') out.pop_back();
    return out;
}

}  // namespace ktm
