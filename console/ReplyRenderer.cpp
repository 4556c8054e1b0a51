#include "console/ReplyRenderer.h"

#include <string>

#include "protocol/CommandTable.h"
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
        if (v.position < 0 || v.position >= InfoOf(field).listEntries) return std::nullopt;
        return FieldUpdate{field, ListPosition{v.position}};
    }
    // 0 black, 1 pure red; the colour is 0x00BBGGRR.
    std::optional<FieldUpdate> operator()(const OnOff& v) const
    {
        return FieldUpdate{field, FillColour{v.level * 255u}};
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
    if (decoded.reading) {
        if (auto update = render(*decoded.reading)) out.push_back(std::move(*update));
    }
    return out;
}

std::optional<FieldUpdate> ReplyRenderer::render(const RegisterReading& reading)
{
    const CommandEntry* read = CommandTable::readerOf(reading.reg);
    if (read == nullptr || read->field == Field::None) return std::nullopt;
    return std::visit(Shown{read->field}, reading.value);
}

}  // namespace ktm
