#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ktm {

// The traffic monitor's log, kept whole and compact: its text once, as UTF-8, in fixed
// chunks that are never moved or copied as the log grows, with a small index per line
// (where it starts, and how many UTF-16 units precede it, for a text box's character
// offsets) and one per entry (the line it starts on, its host time). Lines end in CR LF
// (a lone LF ends one too); the line ends are not stored but given back by text().
//
// At 100,000 entries of a read's exchange (3.2 MB of text) it holds 3.2 MB of chunks, less
// their line ends, 0.8 MB of line index and 1.2 MB of entries: the text's size and a half.
//
//   LogStore log;
//   log.append("发送: \r\n01 03 00 00 00 01 84 0A", nowUs);  // one entry, two lines
//   log.line(1);  // "01 03 00 00 00 01 84 0A"
class LogStore {
public:
    static constexpr std::size_t kChunkBytes = 32 * 1024;

    LogStore();
    ~LogStore();
    LogStore(const LogStore&) = delete;
    LogStore& operator=(const LogStore&) = delete;

    // Text added where the log ends, as written (the caller adds the entry's line end); an
    // entry begins where it starts, with this host time. A CR LF within one call ends a line.
    void appendEntry(std::string_view text, std::int64_t atUs);
    // The log becomes this text, with no entry (the clear button's single space).
    void reset(std::string_view text);

    // Lines as a text box shows them: after a final line end comes an empty last line.
    std::size_t lineCount() const { return lines_.size(); }
    std::string_view line(std::size_t index) const;
    // The whole log with CR LF line ends, and its size in bytes.
    std::string text() const;
    std::size_t textBytes() const;

    // UTF-16 units of the lines' contents (line ends not counted) before this line, and
    // in all; the line that holds the given unit (the last line for one past the end).
    std::size_t utf16Before(std::size_t line) const;
    std::size_t utf16Total() const { return utf16Total_; }
    // The last line at or before a character offset, where each line is followed by
    // lineExtra characters of its own (a line end, a time shown before it).
    std::size_t lineAtOffset(std::size_t offset, std::size_t lineExtra) const;
    // UTF-16 units of one line's content.
    std::size_t lineUtf16(std::size_t line) const;
    // The longest line in UTF-16 units, the first of them.
    std::size_t longestLine() const { return longestLine_; }

    std::size_t entryCount() const { return entryLines_.size(); }
    // The host time of the entry that starts on this line, if one does.
    std::optional<std::int64_t> entryStartingOn(std::size_t line) const;
    // The host time of the entry that the line belongs to, if any.
    std::optional<std::int64_t> entryOf(std::size_t line) const;

    // What the store holds on the heap, for the memory bound's test.
    std::size_t heapBytes() const;

private:
    struct Chunk {
        std::unique_ptr<char[]> data;
        std::size_t capacity = 0;
        std::size_t size = 0;
        std::size_t firstLine = 0;
        std::size_t utf16Base = 0;  // UTF-16 units of every line before this chunk
        std::size_t utf16Size = 0;  // and of its own contents
    };
    // Where a line starts in its chunk: bytes and UTF-16 units.
    struct LineRef {
        std::uint16_t byte;
        std::uint16_t utf16;
    };

    std::size_t chunkOf(std::size_t line) const;
    std::size_t lineEnd(std::size_t line, std::size_t chunk) const;
    void newChunk(std::size_t capacity);
    // Appends to the last line's content.
    void extendLastLine(std::string_view piece);
    void appendText(std::string_view text);
    void startLine();
    void noteLength(std::size_t line);
    std::size_t contentBytes_ = 0;

    std::vector<Chunk> chunks_;
    std::deque<LineRef> lines_;
    std::deque<std::uint32_t> entryLines_;
    std::deque<std::int64_t> entryTimes_;
    std::size_t utf16Total_ = 0;
    std::size_t longestLine_ = 0;
    std::size_t longestUtf16_ = 0;
};

}  // namespace ktm
