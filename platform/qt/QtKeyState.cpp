#include "platform/qt/QtKeyState.h"

#include <QGuiApplication>

namespace ktm {

bool QtKeyState::isCtrlDown() const
{
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
}

}  // namespace ktm
