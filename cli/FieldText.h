#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "cli/RecordWriter.h"
#include "protocol/RegisterMap.h"

namespace ktm {

// A register's value in people's units as read prints it; what write takes parses in
// SettingText, which commissioning plans share.
class FieldText {
public:
    // The value alone: "23.4", "even", "on", "300", "sensor failure", "list position 9".
    static std::string plain(const RegisterInfo& info, const RegisterValue& value);
    // With its unit, for people: "23.4 °C", "300 s", "even".
    static std::string withUnit(const RegisterInfo& info, const RegisterValue& value);
    // Numbers as numbers, list entries and switches as text, a failed reading as null.
    static nlohmann::json json(const RegisterInfo& info, const RegisterValue& value);
    // All three, as one cell of a command's output.
    static RecordWriter::Cell cell(const RegisterInfo& info, const RegisterValue& value);
};

}  // namespace ktm
