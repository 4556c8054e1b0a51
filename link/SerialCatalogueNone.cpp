#include "link/SerialCatalogue.h"

// Systems without udev: nothing is known and nothing is watched.
namespace ktm {

struct SerialCatalogue::Monitor {};

std::vector<SerialDeviceInfo> SerialCatalogue::list()
{
    return {};
}

SerialCatalogue::SerialCatalogue() = default;
SerialCatalogue::~SerialCatalogue() = default;

bool SerialCatalogue::started() const
{
    return false;
}

int SerialCatalogue::pollDescriptor() const
{
    return -1;
}

std::optional<SerialCatalogue::Change> SerialCatalogue::nextChange()
{
    return std::nullopt;
}

}  // namespace ktm
