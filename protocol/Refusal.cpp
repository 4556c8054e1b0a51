/*
 * Words a refusal as one English sentence, taking the name and unit from the register map and the
 * range from the refusal itself.
 */
#include "protocol/Refusal.h"

#include "protocol/NumberText.h"

namespace ktm {

std::string Refusal::english() const
{
    // A refusal without a register must not be looked up in the map.
    const std::string name = reg ? std::string(RegisterMap::info(*reg).name) : "value";
    const std::string range = NumberText::shortest(min) + " to " + NumberText::shortest(max);
    switch (reason) {
        case RefusalReason::NoSelection:
            return "choose a " + name + " entry first";
        case RefusalReason::BadStationAddress:
            return "the station address must be a whole number from " + range +
                   " (0 addresses every module)";
        case RefusalReason::ValueOutOfRange: {
            std::string text = name + " must be a number from " + range;
            // An offset refused with -12.8 and 12.7 ends in "from -12.8 to 12.7 °C"; registers
            // without a unit end at the range.
            if (reg && !RegisterMap::info(*reg).unit.empty()) {
                text += " ";
                text += RegisterMap::info(*reg).unit;
            }
            return text;
        }
    }
    return name + " refused";
}

}  // namespace ktm
