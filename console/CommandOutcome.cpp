/*
 * Turns one table entry and the click's input into data that says what the console should do,
 * touching neither window nor line. An entry that sends nothing yields just a field update.
 * Otherwise the frame is built first, so a refusal returns before a code or an update is set.
 */
#include "console/CommandOutcome.h"

#include <string>

namespace ktm {

namespace {

// What a read prepares its field with: a blank text, no selection, the button-face colour.
std::optional<FieldUpdate> preparation(Field field)
{
    switch (InfoOf(field).kind) {
        case FieldKind::Text:
            return FieldUpdate{field, std::string(" ")};
        case FieldKind::List:
            return FieldUpdate{field, ListPosition{-1}};
        case FieldKind::Shape:
            return FieldUpdate{field, FillColour{}};
        case FieldKind::None:
            break;
    }
    return std::nullopt;
}

}  // namespace

CommandOutcome CommandOutcome::of(const CommandEntry& command, const CommandInput& input)
{
    CommandOutcome out;
    if (!command.sends) {
        out.fieldUpdates.push_back({command.field, std::string("0")});
        return out;
    }
    BuiltRequest built = RequestBuilder::build(*command.sends, input);
    if (auto* refusal = std::get_if<Refusal>(&built)) {
        out.refusal = *refusal;
        return out;
    }
    out.pendingRequest = command.pendingRequest;
    if (command.reads()) {
        // Only reads blank their field; a write's field holds the value the operator chose and
        // stays as it is.
        if (const auto prepared = preparation(command.field)) out.fieldUpdates.push_back(*prepared);
    }
    out.request = std::move(std::get<Bytes>(built));
    return out;
}

}  // namespace ktm
