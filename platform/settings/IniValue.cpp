#include "platform/settings/IniValue.h"

#include "platform/settings/Utf8.h"

namespace ktm {

namespace {

bool startsWith(const std::u16string& s, std::u16string_view prefix)
{
    return std::u16string_view(s).starts_with(prefix);
}

// QSettingsPrivate::splitArgs: how many arguments "@Rect(1 2 3 4)" holds.
std::size_t argumentCount(const std::u16string& s, std::size_t open)
{
    std::size_t count = 0;
    for (std::size_t i = open + 1; i < s.size(); ++i) {
        if (s[i] == u')' || s[i] == u' ') ++count;
    }
    return count;
}

// QSettingsPrivate::stringToVariant, reduced to the text QVariant::toString() gives.
std::optional<std::u16string> single(const std::u16string& s)
{
    if (s.starts_with(u'@') && s.ends_with(u')')) {
        if (startsWith(s, u"@ByteArray(")) {
            // The text taken as Latin-1 bytes, which toString() decodes as UTF-8.
            std::string bytes;
            for (std::size_t i = 11; i + 1 < s.size(); ++i) {
                bytes.push_back(s[i] <= 0xFF ? static_cast<char>(s[i]) : '?');
            }
            return Utf8::decode(bytes);
        }
        if (startsWith(s, u"@String(")) return s.substr(8, s.size() - 9);
        if (startsWith(s, u"@Variant(") || startsWith(s, u"@DateTime(")) {
            return std::nullopt;
        }
        if ((startsWith(s, u"@Rect(") && argumentCount(s, 5) == 4) ||
            (startsWith(s, u"@Size(") && argumentCount(s, 5) == 2) ||
            (startsWith(s, u"@Point(") && argumentCount(s, 6) == 2)) {
            return std::u16string();
        }
        if (s == u"@Invalid()") return std::nullopt;
    }
    if (startsWith(s, u"@@")) return s.substr(1);
    return s;
}

}  // namespace

std::optional<std::u16string> IniValue::text() const
{
    if (!isList) return parts.empty() ? std::u16string() : single(parts.front());
    // QSettingsPrivate::stringListToVariantList: one element in another form makes the whole
    // a QVariantList, which has no text.
    std::u16string joined;
    for (const std::u16string& part : parts) {
        if (part.starts_with(u'@') && !startsWith(part, u"@@")) return std::u16string();
        if (&part != &parts.front()) joined.push_back(u',');
        joined.append(part, part.starts_with(u'@') ? 1 : 0);
    }
    return joined;
}

}  // namespace ktm
