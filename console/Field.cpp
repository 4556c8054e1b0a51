#include "console/Field.h"

#include <array>

namespace ktm {

namespace {

constexpr std::array<FieldInfo, 15> kFields{{
    {Field::None, "", FieldKind::None, 0},
    {Field::CH1, "CH1", FieldKind::Text, 0},
    {Field::fhGPRSaddr, "fhGPRSaddr", FieldKind::Text, 0},
    {Field::zhsj, "zhsj", FieldKind::Text, 0},
    {Field::bt, "bt", FieldKind::List, 12},
    {Field::just1, "just1", FieldKind::Text, 0},
    {Field::LEDEN, "LEDEN", FieldKind::Shape, 0},
    {Field::LEDMS, "LEDMS", FieldKind::List, 3},
    {Field::usart_stop, "usart_stop", FieldKind::List, 2},
    {Field::usart_PS, "usart_PS", FieldKind::List, 3},
    {Field::autosenden, "autosenden", FieldKind::Shape, 0},
    {Field::SNEDTIME, "SNEDTIME", FieldKind::Text, 0},
    {Field::protocol, "protocol", FieldKind::List, 2},
    {Field::sensor_TYPE, "sensor_TYPE", FieldKind::List, 4},
    {Field::random_ID, "random_ID", FieldKind::Text, 0},
}};

}  // namespace

const FieldInfo& InfoOf(Field field)
{
    return kFields.at(static_cast<std::size_t>(field));
}

}  // namespace ktm
