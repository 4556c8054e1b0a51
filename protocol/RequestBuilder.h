#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/MessageBoxService.h"
#include "protocol/CommandEntry.h"
#include "protocol/FieldUpdate.h"
#include "protocol/GuardSettings.h"

namespace ktm {

// What the console has in hand when a button is clicked.
struct CommandInput {
    std::string_view stationAddress;  // the text of Slaveaddr
    std::string_view sourceText;      // value writes: the text of the source box
    int listPosition = -1;            // list writes: the selected position of the source list
    GuardSettings guards;
};

// What the console does for the click, in this order: set PendingRequest, apply the field
// updates, hand the request text to SendCommand. A refusal means none of that happens, only
// the message box.
struct CommandOutcome {
    std::optional<int> pendingRequest;
    std::vector<FieldUpdate> fieldUpdates;
    std::optional<std::string> request;

    std::optional<std::string> refusal;
    MessageIcon refusalIcon = MessageIcon::None;
};

class RequestBuilder {
public:
    static CommandOutcome build(const CommandEntry& command, const CommandInput& input);

    // The refusal texts, so that tests and the console name the same words.
    static const std::string kSelectFirst;
    static const std::string kBadStationAddress;
    static const std::string kBadModuleAddress;
    static const std::string kBadUpdateTime;
    static const std::string kBadSendInterval;
    static const std::string kBadOffset;

    // Station addresses a KTM27QX takes for itself: Modbus unicast addresses 1 to 247.
    static constexpr int kMinModuleAddress = 1;
    static constexpr int kMaxModuleAddress = 247;
};

}  // namespace ktm
