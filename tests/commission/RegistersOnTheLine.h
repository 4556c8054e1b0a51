#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commission/SessionModuleLine.h"
#include "commission/SettingText.h"

namespace ktm {

// The registers of the module at station on the device, read at line, or nothing when one
// of them gets no answer: what a module holds, as the line says.
inline std::optional<std::map<RegisterId, std::uint16_t>> registersOnTheLine(
    const std::string& device, const LineParameters& line, std::uint8_t station,
    std::chrono::microseconds replyTimeout,
    const std::vector<RegisterId>& registers = {SettingText::kSettings.begin(),
                                                SettingText::kSettings.end()})
{
    SessionModuleLine probe(device, GuardSettings{}, replyTimeout);
    if (probe.open(line)) return std::nullopt;
    std::map<RegisterId, std::uint16_t> out;
    for (const RegisterId reg : registers) {
        const LineReply reply = probe.read(station, reg);
        if (!reply.answered()) return std::nullopt;
        out[reg] = reply.value;
    }
    return out;
}

}  // namespace ktm
