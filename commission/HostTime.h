#pragma once

#include <ctime>
#include <string>

namespace ktm {

// Host time for records: ISO 8601 in local time with its offset, 2026-12-31T10:15:02+01:00.
class HostTime {
public:
    static std::string now();
    static std::string at(std::time_t t);
};

}  // namespace ktm
