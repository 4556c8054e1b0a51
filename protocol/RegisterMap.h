#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

namespace ktm {

// The module's holding registers by meaning; their numbers live in the register map only.
enum class RegisterId {
    Temperature,
    Address,
    UpdateTime,
    Baud,
    Offset,
    Led,
    LedMode,
    StopBits,
    Parity,
    AutoSend,
    AutoInterval,
    AutoProtocol,
    Sensor,
    RandomId,
    Restart,
    Reset,
};

enum class Access { Read, Write, Both };

// How a register's 16 bits carry its value.
enum class ValueKind {
    Tenths,        // signed tenths of a degree Celsius
    Seconds,       // unsigned whole seconds
    ListPosition,  // a position in the register's entries, in the low byte
    OnOff,         // 1 on, 0 off, in the low byte
    Guard,         // the value a command register takes to carry out its command
    Number,        // a plain unsigned number (station address, random ID)
};

// Typed register values as a read decodes them.
struct Tenths {
    int tenths;
    bool operator==(const Tenths&) const = default;
};
// The temperature register's mark of a failed reading.
struct SensorFailure {
    bool operator==(const SensorFailure&) const = default;
};
struct Seconds {
    unsigned seconds;
    bool operator==(const Seconds&) const = default;
};
// May lie past the register's last entry: a module is free to hold anything.
struct ListEntry {
    int position;
    bool operator==(const ListEntry&) const = default;
};
// The low byte as the module sent it, so that a module holding 2 is not shown as on.
struct OnOff {
    unsigned level;
    bool operator==(const OnOff&) const = default;
};
struct Number {
    unsigned value;
    bool operator==(const Number&) const = default;
};
using RegisterValue = std::variant<Tenths, SensorFailure, Seconds, ListEntry, OnOff, Number>;

// One register: where it is, what people and scripts call it, and what it holds.
struct RegisterInfo {
    RegisterId id;
    std::uint16_t address;
    std::string_view name;
    Access access;
    ValueKind kind;
    // The accepted range in the register's own steps (tenths for Tenths, positions for lists).
    int min;
    int max;
    // List registers: the texts of their positions, for people and scripts.
    std::span<const std::string_view> entries;
    std::string_view unit;
    // A raw value that reports a failure instead of a value.
    std::optional<std::int16_t> failureMark;

    bool readable() const { return access != Access::Write; }
    // A number of the register's steps in people's units: -128 tenths are -12.8 degrees.
    double inPeoplesUnits(int steps) const
    {
        return kind == ValueKind::Tenths ? steps / 10.0 : static_cast<double>(steps);
    }
    bool writable() const { return access != Access::Read; }
};

class RegisterMap {
public:
    static std::span<const RegisterInfo> all();
    static const RegisterInfo& info(RegisterId id);
    static const RegisterInfo* byName(std::string_view name);
    static const RegisterInfo* byAddress(std::uint16_t address);

    // A value in people's units (degrees, seconds, list position, 0/1, a number) as the
    // register's 16 bits: offset -1.5 -> 0xFFF1, update-time 300 -> 0x012C. Rounded to the
    // register's step, ties to even; nothing outside the register's range.
    static std::optional<std::uint16_t> encode(const RegisterInfo& info, double value);
    // The register's 16 bits as a typed value.
    static RegisterValue decode(const RegisterInfo& info, std::uint16_t bits);
    // The position of a list entry's text; nothing for a text not in the list.
    static std::optional<int> entryPosition(const RegisterInfo& info, std::string_view text);
};

}  // namespace ktm
