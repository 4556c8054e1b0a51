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
    // For scripts, as docs/ktm27qx-output.schema.json has it: quantities as numbers (23.4,
    // 9600, 2 stop bits), names as lower-case strings ("even", "on", "ds18b20", led-mode "1"),
    // and null for what is no value of the field (a failed reading, a list position or a
    // switch level the module should not hold).
    static nlohmann::json json(const RegisterInfo& info, const RegisterValue& value);
    // The JSON value as a CSV cell: "9600", "ds18b20", empty for null.
    static std::string csv(const nlohmann::json& value);
    // All three, as one cell of a command's output.
    static RecordWriter::Cell cell(const RegisterInfo& info, const RegisterValue& value);
};

}  // namespace ktm
