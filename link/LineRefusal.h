#pragma once

#include <cstdint>
#include <string>

namespace ktm {

// A line setting that a device server answered with another value than the one asked for
// (RFC 2217, SET-BAUDRATE, SET-DATASIZE, SET-PARITY and SET-STOPSIZE), in the protocol's own
// values, so that the window and the command line can each name it their own way.
struct LineRefusal {
    enum class Setting { Rate, DataBits, Parity, StopBits };

    Setting setting = Setting::Rate;
    // Baud; data bits; parity 1 none, 2 odd, 3 even, 4 mark, 5 space; stop size 1, 2, 3 (1.5).
    std::uint32_t asked = 0;
    std::uint32_t answered = 0;

    // "parity even: it answered odd", "9600 baud: it answered 4800 baud"; a value the protocol
    // does not know is given as its number.
    std::string english() const;

    // The RFC 2217 names of a parity or stop size value; empty for a value it does not know.
    static std::string parityName(std::uint32_t value);
    static std::string stopBitsText(std::uint32_t value);

    friend bool operator==(const LineRefusal&, const LineRefusal&) = default;
};

}  // namespace ktm
