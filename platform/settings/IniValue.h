#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ktm {

// A value of the INI file as QSettings' reader leaves it before it makes a QVariant of it: the
// unescaped text, or the elements of a list when commas stood outside quotes.
struct IniValue {
    std::vector<std::u16string> parts;
    bool isList = false;

    // As the console takes it, QSettings::value() made text: a list's elements joined by
    // commas (QVariant::toString() alone would give nothing), "@@" undoubled, @String(...) and
    // @ByteArray(...) unwrapped. None for @Invalid() and QSettings' binary forms (@Variant,
    // @DateTime), which hold no text; empty for its geometry forms (@Rect, @Size, @Point) and
    // for a list with any such element, as QVariant::toString() gives them.
    std::optional<std::u16string> text() const;

    bool operator==(const IniValue&) const = default;
};

}  // namespace ktm
