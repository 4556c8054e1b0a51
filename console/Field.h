#pragma once

#include <string_view>

namespace ktm {

// The console fields that commands prepare or read from and that replies fill in. Their
// names are the widgets' object names.
enum class Field {
    None,
    CH1,
    fhGPRSaddr,
    zhsj,
    bt,
    just1,
    LEDEN,
    LEDMS,
    usart_stop,
    usart_PS,
    autosenden,
    SNEDTIME,
    protocol,
    sensor_TYPE,
    random_ID,
};

enum class FieldKind { None, Text, List, Shape };

struct FieldInfo {
    Field field;
    std::string_view name;
    FieldKind kind;
    int listEntries;  // lists only: how many entries the console shows
};

const FieldInfo& InfoOf(Field field);
inline std::string_view NameOf(Field field)
{
    return InfoOf(field).name;
}

}  // namespace ktm
