#pragma once

#include <cstdint>
#include <string>

#include "platform/MessageBoxService.h"
#include "protocol/Refusal.h"

namespace ktm {

// The console's words for what the protocol reports: refusals as message boxes, Modbus
// exception codes as names, a request without an answer as a monitor line.
class ConsoleWording {
public:
    struct Message {
        std::string text;
        MessageIcon icon = MessageIcon::None;
        bool operator==(const Message&) const = default;
    };

    static Message refusal(const Refusal& refusal);
    // The Modbus name of an exception code (Modbus Application Protocol V1.1b3, 7).
    static std::string exception(std::uint8_t code);
    // A request that nothing answered within its reply time: "通讯超时: 站地址 = 1".
    static std::string noAnswer(std::uint8_t station);
};

}  // namespace ktm
