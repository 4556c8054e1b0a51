/*
 * Turns a decoded reply into the update that the console's field needs. The reading's register is
 * looked up in the command table to find the field that its read command fills, and a visitor over
 * the reading's value then makes the text, list position or colour for that field. A register
 * without a field, or a list position outside its list, gives no update.
 */
#include "console/ReplyRenderer.h"

#include <cstdint>
#include <string>

#include "console/CommandTable.h"
#include "protocol/NumberText.h"

namespace ktm {

namespace {

struct Shown {
    Field field;
    std::optional<FieldUpdate> operator()(const Tenths& v) const
    {
        // 234 -> "23.4", 230 -> "23", -5 -> "-0.5"
        return text(NumberText::shortest(v.tenths / 10.0));
    }
    std::optional<FieldUpdate> operator()(const SensorFailure&) const
    {
        return text(ReplyRenderer::kSensorFailureText);
    }
    std::optional<FieldUpdate> operator()(const Seconds& v) const
    {
        return text(std::to_string(v.seconds));
    }
    std::optional<FieldUpdate> operator()(const Number& v) const
    {
        return text(std::to_string(v.value));
    }
    std::optional<FieldUpdate> operator()(const ListEntry& v) const
    {
        // Positions count from 0: with 4 entries 0 to 3 pass, while 4 or -1 gives no update.
        if (v.position < 0 || v.position >= InfoOf(field).listEntries) return std::nullopt;
        return FieldUpdate{field, ListPosition{v.position}};
    }
    // The level times 255 as a colour 0x00BBGGRR: 0 black, 1 pure red; a module holding 2
    // shows 510, red 254 and green 1.
    std::optional<FieldUpdate> operator()(const OnOff& v) const
    {
        const unsigned bgr = v.level * 255u;
        return FieldUpdate{field, FillColour{Rgb{byteOf(bgr, 0), byteOf(bgr, 8), byteOf(bgr, 16)}}};
    }

    static std::uint8_t byteOf(unsigned bgr, int shift)
    {
        return static_cast<std::uint8_t>((bgr >> shift) & 0xFFu);
    }

    std::optional<FieldUpdate> text(std::string shown) const
    {
        return FieldUpdate{field, std::move(shown)};
    }
};

}  // namespace

std::vector<FieldUpdate> ReplyRenderer::render(const DecodeResult& decoded)
{
    std::vector<FieldUpdate> out;
    // A result without a reading gives an empty vector, one with a reading at most one update.
    if (decoded.reading) {
        if (auto update = render(*decoded.reading)) out.push_back(std::move(*update));
    }
    return out;
}

std::optional<FieldUpdate> ReplyRenderer::render(const RegisterReading& reading)
{
    const CommandEntry* read = CommandTable::readerOf(reading.reg);
    // The null test has to stand first, as the field is read through the same pointer.
    if (read == nullptr || read->field == Field::None) return std::nullopt;
    return std::visit(Shown{read->field}, reading.value);
}

}  // namespace ktm
