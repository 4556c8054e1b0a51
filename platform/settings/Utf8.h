#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ktm {

// UTF-8 to and from UTF-16 with Qt 6's rules, so that text read without Qt comes out as the
// console's QSettings made it, invalid bytes included: a byte that starts no valid sequence
// (a stray continuation byte, an overlong form, a surrogate, past U+10FFFF) becomes one U+FFFD
// and decoding goes on at the next byte; a leading byte-order mark is dropped.
class Utf8 {
public:
    // As QString::fromUtf8: a sequence cut short at the end gives one U+FFFD per byte.
    static std::u16string decode(std::string_view bytes);
    // As QString::toUtf8: an unpaired surrogate becomes '?'.
    static std::string encode(std::u16string_view text);

    // As a QStringDecoder fed piece by piece: a sequence cut at the end of a piece waits for
    // the next one, and is dropped if none comes. Qt's quirk is kept: when the bytes held back
    // and the next piece make no valid sequence, the piece's first byte is skipped too.
    class Decoder {
    public:
        void decode(std::string_view bytes, std::u16string& out);

    private:
        std::array<std::uint8_t, 4> held_{};
        std::size_t heldCount_ = 0;
        bool bomChecked_ = false;
    };
};

}  // namespace ktm
