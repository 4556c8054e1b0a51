/*
 * Converts text between UTF-8 and UTF-16. Both decoders rest on decodeOne, which gets a lead byte
 * its caller has already stepped over and moves past the continuation bytes only on success, so
 * decoding can go on right after a lead that failed. The one-shot decoder treats a sequence cut at
 * the end as broken; the Decoder keeps its bytes and joins them to the next piece, so pieces must
 * come in stream order.
 */
#include "platform/settings/Utf8.h"

#include <algorithm>

namespace ktm {

namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr char16_t kByteOrderMark = 0xFEFF;
constexpr std::string_view kBomBytes = "\xEF\xBB\xBF";

// One character's decoding, as Qt's QUtf8Functions::fromUtf8: the byte count on success
// (with `next` moved past the continuation bytes), kError, or kCutShort when the input ends
// inside a sequence that is still valid so far.
constexpr int kError = -1;
constexpr int kCutShort = -2;

bool isContinuation(std::uint8_t b)
{
    return (b & 0xC0) == 0x80;
}

void appendCodePoint(char32_t c, std::u16string& out)
{
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        // 0xD7C0 is 0xD800 less 0x40 (0x10000 >> 10), which spares subtracting 0x10000 first:
        // U+1F600 gives 0xD7C0 + 0x7D = 0xD83D, then 0xDC00 | 0x200 = 0xDE00.
        out.push_back(static_cast<char16_t>(0xD7C0 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
    }
}

int decodeOne(std::uint8_t lead, const std::uint8_t*& next, const std::uint8_t* end,
              std::u16string& out)
{
    if (lead < 0x80) {
        out.push_back(lead);
        return 1;
    }
    int needed = 0;
    char32_t minimum = 0;
    char32_t c = 0;
    if (lead <= 0xC1) return kError;  // a continuation byte, or an overlong two-byte form
    if (lead < 0xE0) {
        needed = 2;
        minimum = 0x80;
        c = lead & 0x1F;
    } else if (lead < 0xF0) {
        needed = 3;
        minimum = 0x800;
        c = lead & 0x0F;
    } else if (lead < 0xF5) {
        needed = 4;
        minimum = 0x10000;
        c = lead & 0x07;
    } else {
        return kError;
    }
    const std::ptrdiff_t available = end - next;
    // Nothing is appended and `next` stays put here, so the caller can try again with more bytes.
    // A wrong byte already in view is an error at once: E2 41 fails, E2 82 is cut short.
    if (available < needed - 1) {
        if (available > 0 && !isContinuation(next[0])) return kError;
        if (available > 1 && !isContinuation(next[1])) return kError;
        return kCutShort;
    }
    for (int k = 0; k < needed - 1; ++k) {
        if (!isContinuation(next[k])) return kError;
        c = (c << 6) | (next[k] & 0x3F);
    }
    // These need the whole value: E0 80 80 gives 0, below 0x800; ED A0 80 gives the surrogate
    // 0xD800; F4 90 80 80 gives 0x110000.
    if (c < minimum || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return kError;
    appendCodePoint(c, out);
    next += needed - 1;
    return needed;
}

const std::uint8_t* bytesOf(std::string_view s)
{
    return reinterpret_cast<const std::uint8_t*>(s.data());
}

}  // namespace

std::u16string Utf8::decode(std::string_view bytes)
{
    if (bytes.starts_with(kBomBytes)) bytes.remove_prefix(kBomBytes.size());
    std::u16string out;
    out.reserve(bytes.size());
    const std::uint8_t* next = bytesOf(bytes);
    const std::uint8_t* const end = next + bytes.size();
    while (next < end) {
        const std::uint8_t lead = *next++;
        // Both failure codes are negative. For E2 82 at the end, E2 is cut short and 82 is then
        // tried as a lead, which makes two U+FFFD.
        if (decodeOne(lead, next, end, out) < 0) out.push_back(kReplacement);
    }
    return out;
}

void Utf8::Decoder::decode(std::string_view bytes, std::u16string& out)
{
    if (bytes.empty()) return;
    const std::uint8_t* next = bytesOf(bytes);
    const std::uint8_t* const end = next + bytes.size();
    // Entered for the stream's first character even with nothing held. bomChecked_ stays false
    // while that character is incomplete, so a mark split over pieces is still dropped.
    if (heldCount_ > 0 || !bomChecked_) {
        // The first character of this piece, completed from what was held back.
        std::array<std::uint8_t, 4> joined{};
        const std::size_t fresh = std::min<std::size_t>(joined.size() - heldCount_, bytes.size());
        std::copy_n(held_.begin(), heldCount_, joined.begin());
        std::copy_n(next, fresh, joined.begin() + static_cast<std::ptrdiff_t>(heldCount_));
        const std::uint8_t* from = joined.data() + 1;
        const std::uint8_t* const joinedEnd = joined.data() + heldCount_ + fresh;
        const int result = decodeOne(joined[0], from, joinedEnd, out);
        if (result == kError) {
            out.push_back(kReplacement);
            ++next;
        } else if (result == kCutShort) {
            // Cut short means fewer than four bytes in `joined`, so this piece fitted in whole and
            // nothing of it is left to decode.
            held_ = joined;
            heldCount_ += fresh;
            return;
        } else if (!bomChecked_ && out.back() == kByteOrderMark) {
            out.pop_back();
        }
        bomChecked_ = true;
        // Counts only the bytes taken from this piece, so it must run before heldCount_ is
        // cleared: with E2 82 held and AC 41 arriving, result is 3, `next` moves by 1 and the loop
        // goes on at 41.
        if (result > 0) next += static_cast<std::size_t>(result) - heldCount_;
        heldCount_ = 0;
    }
    while (next < end) {
        const std::uint8_t* const lead = next++;
        const int result = decodeOne(*lead, next, end, out);
        if (result == kError) out.push_back(kReplacement);
        if (result == kCutShort) {
            // One to three bytes, the lead among them, since the next call decodes from joined[0].
            heldCount_ = static_cast<std::size_t>(end - lead);
            std::copy(lead, end, held_.begin());
            return;
        }
    }
}

std::string Utf8::encode(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDFFF) {
            const bool paired =
                c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
            if (!paired) {
                out.push_back('?');
                continue;
            }
            // The increment consumes the low half too: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

}  // namespace ktm
