/*
 * Reads and sets a terminal's speed through plain termios, using one table to translate between
 * speed codes and bits per second. A rate outside the table is refused on writing.
 */
#include <termios.h>

#include "sim/LineRate.h"

namespace ktm {

namespace {

struct Rate {
    speed_t code;
    std::uint32_t bps;
};

constexpr Rate kRates[] = {{B1200, 1200},   {B2400, 2400},   {B4800, 4800},   {B9600, 9600},
                           {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200}};

}  // namespace

std::optional<std::uint32_t> readLineRate(int fd)
{
    termios t{};
    if (tcgetattr(fd, &t) != 0) return std::nullopt;
    const speed_t code = cfgetospeed(&t);
    for (const Rate& r : kRates) {
        if (r.code == code) return r.bps;
    }
    // 0 means a speed that is not in the table, while nothing means the terminal could not be
    // read.
    return 0;
}

bool writeLineRate(int fd, std::uint32_t baud)
{
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    for (const Rate& r : kRates) {
        if (r.bps != baud) continue;
        return cfsetispeed(&t, r.code) == 0 && cfsetospeed(&t, r.code) == 0 &&
               tcsetattr(fd, TCSANOW, &t) == 0;
    }
    return false;
}

}  // namespace ktm
