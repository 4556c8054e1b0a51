#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/settings/IniValue.h"

namespace ktm {

// The text of an INI file read as Qt 6's QSettings (IniFormat) reads it on Linux, and edited
// in place.
//
// Reading: an optional UTF-8 byte-order mark; lines end at CR, LF or both, or at a ';' outside
// quotes, which starts a comment to the end of the line ('#' starts none); a quoted part and a
// backslash before a line break continue the line. "[name]" starts a section (text after ']'
// is ignored, "[General]" in any case is the top level, "[%General]" a section "General");
// a section that comes again continues the first. Names and keys are case-sensitive, trimmed,
// %-unescaped (IniCodec), a backslash in them a '/'. Lines without '=' are skipped. Where a key
// comes more than once, the one QSettings parses last holds: sections in the order of their
// names, each in file order. Keys keep the form they have in the file (a\\b=1 is "a//b", which
// no lookup finds), as QSettings keeps them once every section is parsed.
//
// Editing changes the value of the line that holds it and nothing else, or adds a line after
// the last key of its section (or a section at the end of the file), in the file's line ending.
// Should that not read back as intended (a damaged file: a quote left open at its end), the whole
// text is written afresh in QSettings' own layout, comments lost, as QSettings would.
class IniDocument {
public:
    explicit IniDocument(std::string text = {});

    // The value at section/key (UTF-8, QSettings' key normalisation), as text.
    std::optional<std::string> value(std::string_view section, std::string_view key) const;
    // QSettings::childKeys() of the group: the keys in it that hold no '/'.
    std::vector<std::string> childKeys(std::string_view section) const;
    // The text with section/key set to the value; none when no text can hold it.
    std::optional<std::string> withValue(std::string_view section, std::string_view key,
                                         std::string_view value) const;

private:
    struct Entry {
        IniValue value;
        std::size_t valueBegin = 0;  // the bytes after '=' up to the line's end
        std::size_t valueEnd = 0;
    };
    // The lines from one section header (or the file's start) to the next header.
    struct Block {
        std::u16string section;  // as QSettings keys it: "Config/", "" for the top level
        std::size_t begin = 0;   // the end of the header line
        std::optional<std::size_t> lastEntryEnd;
    };

    static std::u16string keyOf(std::string_view section, std::string_view key);
    std::string inserted(const std::u16string& key, const std::string& escapedValue) const;
    std::string rewritten(const std::u16string& key, const std::string& escapedValue) const;
    bool readsAs(const std::string& text, const std::u16string& key,
                 const std::u16string& value) const;
    std::string lineEnding() const;

    std::string text_;
    std::size_t start_ = 0;  // past the byte-order mark
    std::map<std::u16string, Entry> entries_;
    std::vector<Block> blocks_;  // in file order
};

}  // namespace ktm
