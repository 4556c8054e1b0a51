#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "console/CommandEntry.h"
#include "protocol/ReplyDecoder.h"

namespace ktm {

// Every button of the console that talks to the module (or, for Command24, only to a field),
// with what it sends, the code it leaves behind and its field.
class CommandTable {
public:
    static std::span<const CommandEntry> all();
    static const CommandEntry* find(std::string_view button);
    // The read command of a register, if the console has one.
    static const CommandEntry* readerOf(RegisterId reg);
    // The read command that leaves this PendingRequest code behind, if any.
    static const CommandEntry* readerOf(int pendingRequest);
    // What a reply is decoded as under a PendingRequest code; none for the search's -1,
    // under which replies are not taken at all.
    static std::optional<ReplyExpectation> expectationOf(int pendingRequest);
};

}  // namespace ktm
