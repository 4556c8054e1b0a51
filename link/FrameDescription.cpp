/*
 * Words a Modbus frame as a short note. A request is read by its function code: reads and writes
 * name the register through the register map, and other functions give their number. A reply is
 * worded by the status it was given beforehand, with the request supplying the register, because a
 * read reply does not carry the address. Registers the map lacks fall back to hex numbers.
 */
#include "link/FrameDescription.h"

#include <variant>

#include "protocol/FrameCodec.h"
#include "protocol/ModbusException.h"
#include "protocol/RegisterMap.h"
#include "protocol/ReplyDecoder.h"

namespace ktm {

namespace {

constexpr std::uint8_t kRead = 0x03;
constexpr std::uint8_t kWrite = 0x06;

// Formatting by hand: every frame gets a note, and printf's cost shows in the exchange's.
std::string hex(unsigned value, int digits)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text = "0x";
    // Takes the highest digit first, four bits at a time: 0x0E10 with 4 digits shifts by 12, 8, 4
    // and 0. Bits above the asked digits are lost.
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        text += kDigits[(value >> shift) & 0xF];
    return text;
}

std::string tenthsText(int tenths)
{
    // The sign is handled apart because integer division would lose it: -5 has magnitude 5 and
    // becomes "-0.5".
    const unsigned magnitude = static_cast<unsigned>(tenths < 0 ? -tenths : tenths);
    return (tenths < 0 ? "-" : "") + std::to_string(magnitude / 10) + "." +
           std::to_string(magnitude % 10);
}

std::uint16_t word(ByteView frame, std::size_t at)
{
    // High byte first: 0x0E, 0x10 gives 0x0E10, 3600. Nothing is checked here, so callers test the
    // frame's size before.
    return static_cast<std::uint16_t>(frame[at] << 8 | frame[at + 1]);
}

std::string valueText(const RegisterInfo& info, const RegisterValue& value)
{
    std::string text;
    if (const auto* t = std::get_if<Tenths>(&value)) {
        text = tenthsText(t->tenths);
    } else if (std::holds_alternative<SensorFailure>(value)) {
        // Returns at once so that no unit is appended, as do the list and on/off cases below.
        return "sensor failure";
    } else if (const auto* s = std::get_if<Seconds>(&value)) {
        text = std::to_string(s->seconds);
    } else if (const auto* e = std::get_if<ListEntry>(&value)) {
        // A position outside the map's entries must not index them; it is shown as its number.
        const bool listed = e->position >= 0 && e->position < static_cast<int>(info.entries.size());
        return listed ? std::string(info.entries[static_cast<std::size_t>(e->position)])
                      : "position " + std::to_string(e->position);
    } else if (const auto* o = std::get_if<OnOff>(&value)) {
        return o->level == 1 ? "on" : o->level == 0 ? "off" : "level " + std::to_string(o->level);
    } else if (const auto* n = std::get_if<Number>(&value)) {
        text = std::to_string(n->value);
    }
    if (!info.unit.empty()) text += " " + std::string(info.unit);
    return text;
}

// "temperature (0x0000)", or the bare number of a register the map does not know.
std::string registerName(std::uint16_t address, const RegisterInfo*& info)
{
    // Also hands the map's entry back to the caller, null for an unknown register.
    info = RegisterMap::byAddress(address);
    const std::string number = hex(address, 4);
    return info != nullptr ? std::string(info->name) + " (" + number + ")" : number;
}

}  // namespace

std::string FrameDescription::request(ByteView frame)
{
    // Station, function and two 16-bit words make six bytes, the last that word() reads below.
    if (frame.size() < 6) return "frame of " + std::to_string(frame.size()) + " bytes";
    const std::uint8_t function = frame[1];
    const RegisterInfo* info = nullptr;
    if (function == kRead) {
        std::string text = "read " + registerName(word(frame, 2), info);
        if (const std::uint16_t count = word(frame, 4); count != 1) {
            text += " x" + std::to_string(count);
        }
        return text;
    }
    if (function == kWrite) {
        std::string text = "write " + registerName(word(frame, 2), info);
        const std::uint16_t bits = word(frame, 4);
        // The call above has already set info; without an entry the raw bits are shown, as in "=
        // 0x0E10".
        return text + " = " +
               (info ? valueText(*info, RegisterMap::decode(*info, bits)) : hex(bits, 4));
    }
    return "function " + hex(function, 2);
}

std::string FrameDescription::reply(ByteView request, ByteView reply, CapturedFrame::Status status)
{
    using S = CapturedFrame::Status;
    switch (status) {
        case S::Request:
            // With this status the frame to describe is itself a request, passed in as reply.
            return FrameDescription::request(reply);
        case S::Answer: {
            const RegisterInfo* info = nullptr;
            if (request.size() < 6 || reply.size() < 2) return "answer";
            const std::string name = registerName(word(request, 2), info);
            if (reply[1] == kWrite) return name + " written";
            // An unknown register or a reply that does not decode leaves no value, shown as "?".
            const auto value = info ? DecodeRegister(reply, info->id) : std::nullopt;
            return name + " = " + (value ? valueText(*info, *value) : "?");
        }
        case S::Exception: {
            const std::uint8_t code = reply.size() > 2 ? reply[2] : 0;
            return "exception " + Hex2(code) + " " + std::string(ModbusException::name(code));
        }
        case S::Unexpected:
            if (request.empty()) return "no request in flight";
            // Station 0 is the Modbus broadcast address, so a request to it names no single
            // station to compare with.
            if (reply.size() > 1 && request[0] != 0 && reply[0] != request[0]) {
                return "from station " + std::to_string(reply[0]) + ", not the station asked";
            }
            return "does not answer the request in flight";
        case S::Malformed:
            if (reply.size() < 2) return "CRC good, but too short";
            return "CRC good, but the length does not fit function " + hex(reply[1], 2);
        case S::CrcFailure:
            // Station, function and a two-byte CRC make four bytes the least a frame can have.
            return reply.size() < 4 ? "too short for a frame" : "bad CRC";
    }
    return {};
}

}  // namespace ktm
