#pragma once

#include <cstdint>
#include <optional>

namespace ktm {

// The output speed in bits per second of the terminal behind fd, including rates that have
// no Bxxx constant (43000, 56000), which termios only reports through its extended form.
std::optional<std::uint32_t> readLineRate(int fd);
// Sets input and output speed, any rate included where the system allows it.
bool writeLineRate(int fd, std::uint32_t baud);

}  // namespace ktm
