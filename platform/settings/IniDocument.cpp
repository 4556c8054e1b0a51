#include "platform/settings/IniDocument.h"

#include <algorithm>

#include "platform/settings/IniCodec.h"
#include "platform/settings/Utf8.h"

namespace ktm {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// QSettings' character classes: spaces that may open a line, and bytes that end or shape one.
constexpr unsigned kSpace = 1;
constexpr unsigned kSpecial = 2;

unsigned traits(char c)
{
    switch (c) {
        case '\t':
        case ' ':
            return kSpace;
        case '\n':
        case '\r':
            return kSpace | kSpecial;
        case '"':
        case ';':
        case '=':
        case '\\':
            return kSpecial;
        default:
            return 0;
    }
}

struct Line {
    std::size_t start = 0;
    std::size_t end = 0;
    std::optional<std::size_t> equals;  // the first '=' outside quotes
};

// QConfFileSettingsPrivate::readIniLine on text[pos, limit): the next line that holds
// anything but spaces and comments; false at the end.
bool readLine(std::string_view text, std::size_t limit, std::size_t& pos, Line& line)
{
    bool inQuotes = false;
    line.equals.reset();
    std::size_t start = pos;
    while (start < limit && (traits(text[start]) & kSpace) != 0) ++start;
    std::size_t i = start;
    while (i < limit) {
        while (i < limit && (traits(text[i]) & kSpecial) == 0) ++i;
        if (i == limit) break;
        const char c = text[i++];
        if (c == '=') {
            if (!inQuotes && !line.equals) line.equals = i - 1;
        } else if (c == '\n' || c == '\r') {
            if (i == start + 1) {
                ++start;
            } else if (!inQuotes) {
                --i;
                break;
            }
        } else if (c == '\\') {
            // The escaped byte is skipped, a line break with its pair.
            if (i < limit) {
                const char escaped = text[i++];
                if (i < limit && ((escaped == '\n' && text[i] == '\r') ||
                                  (escaped == '\r' && text[i] == '\n'))) {
                    ++i;
                }
            }
        } else if (c == '"') {
            inQuotes = !inQuotes;
        } else if (i == start + 1) {  // ';' opening the line: a comment
            while (i < limit && text[i] != '\n' && text[i] != '\r') ++i;
            while (i < limit && (traits(text[i]) & kSpace) != 0) ++i;
            start = i;
        } else if (!inQuotes) {  // ';' after something: the line ends before it
            --i;
            break;
        }
    }
    pos = i;
    line.start = start;
    line.end = i;
    return i > start;
}

bool isAsciiSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && isAsciiSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isAsciiSpace(s.back())) s.remove_suffix(1);
    return s;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// A section header's name as QSettings keys its entries: "Config/", "" for the top level.
std::u16string sectionOf(std::string_view header)
{
    const std::size_t close = header.find(']');
    const std::string_view name =
        trimmed(close == std::string_view::npos ? header.substr(1) : header.substr(1, close - 1));
    if (equalsIgnoringCase(name, "general")) return {};
    if (equalsIgnoringCase(name, "%general")) {
        return std::u16string(name.begin() + 1, name.end()) + u'/';
    }
    return IniCodec::unescapeKey(name) + u'/';
}

std::string headerFor(std::u16string_view section)
{
    const std::string name = IniCodec::escapeKey(section);
    // "[General]" would be the top level; "[%General]" reads as the name after the '%'.
    return equalsIgnoringCase(name, "general") ? "[%" + name + "]" : "[" + name + "]";
}

// A value written back as it was read: a list as its elements.
std::string rawValue(const IniValue& value)
{
    std::string out;
    for (std::size_t i = 0; i < value.parts.size(); ++i) {
        if (i > 0) out += ", ";
        out += IniCodec::escapeRaw(value.parts[i]);
    }
    return out;
}

bool endsWithBlankLine(std::string_view s)
{
    return s.ends_with("\n\n") || s.ends_with("\r\n\r\n") || s.ends_with("\r\r");
}

}  // namespace

IniDocument::IniDocument(std::string text) : text_(std::move(text))
{
    const std::string_view all(text_);
    if (all.starts_with(kByteOrderMark)) start_ = kByteOrderMark.size();
    // The top level's lines are read again from the file's first byte, the mark included:
    // a key on the first line keeps the spaces after the mark, as QSettings has it.
    blocks_.push_back({u"", 0, std::nullopt});
    std::vector<std::size_t> blockEnds;
    Line line;
    for (std::size_t pos = start_; readLine(all, all.size(), pos, line);) {
        if (all[line.start] != '[') continue;
        blockEnds.push_back(line.start);
        blocks_.push_back(
            {sectionOf(all.substr(line.start, line.end - line.start)), pos, std::nullopt});
    }
    blockEnds.push_back(all.size());

    // QSettings parses sections in the order of their names, a repeated one as one.
    std::vector<std::size_t> order(blocks_.size());
    for (std::size_t b = 0; b < order.size(); ++b) order[b] = b;
    std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
        return blocks_[a].section < blocks_[b].section;
    });
    for (const std::size_t b : order) {
        Block& block = blocks_[b];
        for (std::size_t pos = block.begin; readLine(all, blockEnds[b], pos, line);) {
            if (!line.equals) continue;
            const std::size_t equals = *line.equals;
            std::u16string key =
                block.section +
                IniCodec::unescapeKey(trimmed(all.substr(line.start, equals - line.start)));
            Entry entry{IniCodec::unescapeValue(all.substr(equals + 1, line.end - equals - 1)),
                        equals + 1, line.end};
            entries_.insert_or_assign(std::move(key), std::move(entry));
            block.lastEntryEnd = line.end;
        }
    }
}

std::u16string IniDocument::keyOf(std::string_view section, std::string_view key)
{
    return IniCodec::normalizedKey(Utf8::decode(section) + u'/' + Utf8::decode(key));
}

std::optional<std::string> IniDocument::value(std::string_view section, std::string_view key) const
{
    const auto it = entries_.find(keyOf(section, key));
    if (it == entries_.end()) return std::nullopt;
    const auto text = it->second.value.text();
    if (!text) return std::nullopt;
    return Utf8::encode(*text);
}

std::vector<std::string> IniDocument::childKeys(std::string_view section) const
{
    std::u16string prefix = IniCodec::normalizedKey(Utf8::decode(section));
    if (!prefix.empty()) prefix += u'/';
    std::vector<std::string> out;
    for (auto it = entries_.lower_bound(prefix);
         it != entries_.end() && it->first.starts_with(prefix); ++it) {
        const std::u16string_view rest = std::u16string_view(it->first).substr(prefix.size());
        if (rest.find(u'/') == std::u16string_view::npos) out.push_back(Utf8::encode(rest));
    }
    return out;
}

std::optional<std::string> IniDocument::withValue(std::string_view section, std::string_view key,
                                                  std::string_view value) const
{
    const std::u16string full = keyOf(section, key);
    if (full.empty()) return std::nullopt;
    const std::u16string text = Utf8::decode(value);
    const std::string escaped = IniCodec::escapeText(text);
    std::string edited;
    if (const auto it = entries_.find(full); it != entries_.end()) {
        // The value replaced between the spaces around it, a comment after it kept.
        const std::string_view old = std::string_view(text_).substr(
            it->second.valueBegin, it->second.valueEnd - it->second.valueBegin);
        const std::size_t first = old.find_first_not_of(" \t");
        std::size_t lead = old.size();
        std::size_t trail = 0;
        if (first != std::string_view::npos) {
            lead = first;
            trail = old.size() - 1 - old.find_last_not_of(" \t");
        }
        edited = text_.substr(0, it->second.valueBegin + lead) + escaped +
                 text_.substr(it->second.valueEnd - trail);
    } else {
        edited = inserted(full, escaped);
    }
    if (readsAs(edited, full, text)) return edited;
    std::string fresh = rewritten(full, escaped);
    if (readsAs(fresh, full, text)) return fresh;
    return std::nullopt;
}

std::string IniDocument::lineEnding() const
{
    const std::size_t brk = text_.find_first_of("\r\n");
    if (brk == std::string::npos || text_[brk] == '\n') return "\n";
    return brk + 1 < text_.size() && text_[brk + 1] == '\n' ? "\r\n" : "\r";
}

std::string IniDocument::inserted(const std::u16string& key, const std::string& escapedValue) const
{
    const std::string eol = lineEnding();
    const std::size_t slash = key.find(u'/');
    const std::u16string section = slash == std::u16string::npos ? u"" : key.substr(0, slash + 1);
    const std::string line =
        IniCodec::escapeKey(std::u16string_view(key).substr(section.size())) + "=" + escapedValue;
    const auto block = std::find_if(blocks_.rbegin(), blocks_.rend(),
                                    [&](const Block& b) { return b.section == section; });
    if (block == blocks_.rend()) {
        std::string out = text_;
        if (out.size() > start_ && !out.ends_with('\n') && !out.ends_with('\r')) out += eol;
        if (out.size() > start_ && !endsWithBlankLine(out)) out += eol;
        return out + headerFor(std::u16string_view(section).substr(0, slash)) + eol + line + eol;
    }
    // After the section's last entry, or its header; the top level without entries at the top.
    if (!block->lastEntryEnd && block == std::prev(blocks_.rend())) {
        return text_.substr(0, start_) + line + eol + text_.substr(start_);
    }
    const std::size_t after = block->lastEntryEnd.value_or(block->begin);
    const std::size_t brk = text_.find_first_of("\r\n", after);
    if (brk == std::string::npos) return text_ + eol + line + eol;
    const std::size_t next =
        brk + ((text_[brk] == '\r' && text_.compare(brk, 2, "\r\n") == 0) ? 2 : 1);
    return text_.substr(0, next) + line + eol + text_.substr(next);
}

std::string IniDocument::rewritten(const std::u16string& key, const std::string& escapedValue) const
{
    // Every key under the section named by its first part, the top level as "[General]".
    std::map<std::u16string, std::vector<std::string>> sections;
    std::map<std::u16string, Entry> all = entries_;
    all.try_emplace(key);
    for (const auto& [name, entry] : all) {
        const std::size_t slash = name.find(u'/');
        const std::u16string section =
            slash == std::u16string::npos ? u"" : name.substr(0, slash + 1);
        sections[section].push_back(
            IniCodec::escapeKey(std::u16string_view(name).substr(section.size())) + "=" +
            (name == key ? escapedValue : rawValue(entry.value)));
    }
    const std::string eol = lineEnding();
    std::string out;
    for (const auto& [section, lines] : sections) {
        if (!out.empty()) out += eol;
        out += section.empty()
                   ? std::string("[General]")
                   : headerFor(std::u16string_view(section).substr(0, section.size() - 1));
        out += eol;
        for (const std::string& line : lines) out += line + eol;
    }
    return out;
}

bool IniDocument::readsAs(const std::string& text, const std::u16string& key,
                          const std::u16string& value) const
{
    const IniDocument written(text);
    if (written.entries_.size() != entries_.size() + (entries_.contains(key) ? 0 : 1)) {
        return false;
    }
    for (const auto& [name, entry] : written.entries_) {
        if (name == key) {
            if (entry.value.text() != value) return false;
            continue;
        }
        const auto it = entries_.find(name);
        if (it == entries_.end() || !(it->second.value == entry.value)) return false;
    }
    return true;
}

}  // namespace ktm
