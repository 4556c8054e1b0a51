/*
 * Turns a Unix time into local ISO 8601 text, with the offset built from tm_gmtoff.
 */
#include "commission/HostTime.h"

#include <cstdio>
#include <cstdlib>

namespace ktm {

std::string HostTime::now()
{
    return at(std::time(nullptr));
}

std::string HostTime::at(std::time_t t)
{
    std::tm local{};
    ::localtime_r(&t, &local);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    // strftime's %z gives +0100; ISO 8601's extended form wants +01:00.
    const long offset = local.tm_gmtoff;
    // The sign is printed apart, from offset: -12600 seconds gives 210 minutes, written -03:30.
    const long minutes = std::labs(offset) / 60;
    char zone[32];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    return std::string(text) + zone;
}

}  // namespace ktm
