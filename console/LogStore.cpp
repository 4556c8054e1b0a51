#include "console/LogStore.h"

#include <algorithm>
#include <cstring>

namespace ktm {

namespace {

constexpr std::size_t kMaxOffset = 0xFFFF;

// UTF-16 units of UTF-8 text: one per character, two for those beyond the BMP (4-byte
// sequences).
std::size_t utf16Units(std::string_view utf8)
{
    std::size_t units = 0;
    for (const char ch : utf8) {
        const auto b = static_cast<unsigned char>(ch);
        if ((b & 0xC0) != 0x80) ++units;
        if (b >= 0xF0) ++units;
    }
    return units;
}

}  // namespace

LogStore::LogStore()
{
    reset({});
}

LogStore::~LogStore() = default;

void LogStore::reset(std::string_view text)
{
    chunks_.clear();
    lines_.clear();
    entryLines_.clear();
    entryTimes_.clear();
    contentBytes_ = 0;
    utf16Total_ = 0;
    longestLine_ = 0;
    longestUtf16_ = 0;
    newChunk(kChunkBytes);
    lines_.push_back({0, 0});
    appendText(text);
}

void LogStore::newChunk(std::size_t capacity)
{
    Chunk c;
    c.data = std::make_unique<char[]>(capacity);
    c.capacity = capacity;
    c.firstLine = lines_.size();
    c.utf16Base = utf16Total_;
    chunks_.push_back(std::move(c));
}

void LogStore::appendEntry(std::string_view text, std::int64_t atUs)
{
    entryLines_.push_back(static_cast<std::uint32_t>(lines_.size() - 1));
    entryTimes_.push_back(atUs);
    appendText(text);
}

void LogStore::appendText(std::string_view text)
{
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view piece = text.substr(0, lf);
        if (lf != std::string_view::npos && !piece.empty() && piece.back() == '\r') {
            piece.remove_suffix(1);
        }
        extendLastLine(piece);
        if (lf == std::string_view::npos) break;
        startLine();
        text.remove_prefix(lf + 1);
    }
}

void LogStore::extendLastLine(std::string_view piece)
{
    if (piece.empty()) return;
    const std::size_t last = lines_.size() - 1;
    Chunk* chunk = &chunks_.back();
    if (chunk->size + piece.size() > chunk->capacity) {
        // The line moves whole into a chunk of its own size or more: a line never spans two.
        const std::size_t start = lines_[last].byte;
        const std::size_t held = chunk->size - start;
        const std::size_t heldUtf16 = chunk->utf16Size - lines_[last].utf16;
        Chunk moved;
        moved.capacity = std::max(kChunkBytes, held + piece.size());
        moved.data = std::make_unique<char[]>(moved.capacity);
        std::memcpy(moved.data.get(), chunk->data.get() + start, held);
        moved.size = held;
        moved.firstLine = last;
        moved.utf16Base = chunk->utf16Base + lines_[last].utf16;
        moved.utf16Size = heldUtf16;
        chunk->size = start;
        chunk->utf16Size -= heldUtf16;
        if (chunk->firstLine == last) {
            *chunk = std::move(moved);
        } else {
            chunks_.push_back(std::move(moved));
        }
        chunk = &chunks_.back();
        lines_[last] = {0, 0};
    }
    std::memcpy(chunk->data.get() + chunk->size, piece.data(), piece.size());
    chunk->size += piece.size();
    const std::size_t units = utf16Units(piece);
    chunk->utf16Size += units;
    utf16Total_ += units;
    contentBytes_ += piece.size();
    noteLength(last);
}

void LogStore::startLine()
{
    const Chunk& chunk = chunks_.back();
    // A line's start is kept in 16 bits; past them, or in a full chunk, the next one begins.
    if (chunk.size >= chunk.capacity || chunk.size > kMaxOffset) {
        newChunk(kChunkBytes);
        lines_.push_back({0, 0});
        return;
    }
    lines_.push_back(
        {static_cast<std::uint16_t>(chunk.size), static_cast<std::uint16_t>(chunk.utf16Size)});
}

void LogStore::noteLength(std::size_t line)
{
    const std::size_t units = lineUtf16(line);
    if (units > longestUtf16_) {
        longestUtf16_ = units;
        longestLine_ = line;
    }
}

std::size_t LogStore::chunkOf(std::size_t line) const
{
    const auto after =
        std::upper_bound(chunks_.begin(), chunks_.end(), line,
                         [](std::size_t l, const Chunk& c) { return l < c.firstLine; });
    return static_cast<std::size_t>(after - chunks_.begin()) - 1;
}

std::size_t LogStore::lineEnd(std::size_t line, std::size_t chunk) const
{
    const bool nextInChunk = line + 1 < lines_.size() && (chunk + 1 >= chunks_.size() ||
                                                          line + 1 < chunks_[chunk + 1].firstLine);
    return nextInChunk ? lines_[line + 1].byte : chunks_[chunk].size;
}

std::string_view LogStore::line(std::size_t index) const
{
    if (index >= lines_.size()) return {};
    const std::size_t c = chunkOf(index);
    const std::size_t start = lines_[index].byte;
    return {chunks_[c].data.get() + start, lineEnd(index, c) - start};
}

std::size_t LogStore::lineUtf16(std::size_t index) const
{
    if (index >= lines_.size()) return 0;
    const std::size_t c = chunkOf(index);
    const bool nextInChunk = index + 1 < lines_.size() &&
                             (c + 1 >= chunks_.size() || index + 1 < chunks_[c + 1].firstLine);
    const std::size_t end = nextInChunk ? lines_[index + 1].utf16 : chunks_[c].utf16Size;
    return end - lines_[index].utf16;
}

std::size_t LogStore::utf16Before(std::size_t index) const
{
    if (index >= lines_.size()) return utf16Total_;
    return chunks_[chunkOf(index)].utf16Base + lines_[index].utf16;
}

std::size_t LogStore::lineAtOffset(std::size_t offset, std::size_t lineExtra) const
{
    // The last line whose start is at or before the offset; starts grow with the line.
    std::size_t low = 0;
    std::size_t high = lines_.size();
    while (high - low > 1) {
        const std::size_t mid = low + (high - low) / 2;
        if (utf16Before(mid) + mid * lineExtra <= offset) {
            low = mid;
        } else {
            high = mid;
        }
    }
    return low;
}

std::size_t LogStore::textBytes() const
{
    return contentBytes_ + 2 * (lines_.size() - 1);
}

std::string LogStore::text() const
{
    std::string out;
    out.reserve(textBytes());
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (i > 0) out += "\r\n";
        out += line(i);
    }
    return out;
}

std::optional<std::int64_t> LogStore::entryStartingOn(std::size_t line) const
{
    const auto at = std::lower_bound(entryLines_.begin(), entryLines_.end(), line);
    if (at == entryLines_.end() || *at != line) return std::nullopt;
    return entryTimes_[static_cast<std::size_t>(at - entryLines_.begin())];
}

std::optional<std::int64_t> LogStore::entryOf(std::size_t line) const
{
    const auto after = std::upper_bound(entryLines_.begin(), entryLines_.end(), line);
    if (after == entryLines_.begin()) return std::nullopt;
    return entryTimes_[static_cast<std::size_t>(after - entryLines_.begin()) - 1];
}

std::size_t LogStore::heapBytes() const
{
    std::size_t bytes = chunks_.capacity() * sizeof(Chunk);
    for (const Chunk& c : chunks_) bytes += c.capacity;
    return bytes + lines_.size() * sizeof(LineRef) +
           entryLines_.size() * (sizeof(std::uint32_t) + sizeof(std::int64_t));
}

}  // namespace ktm
