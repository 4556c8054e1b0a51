#include "platform/qt/QtEventPump.h"

#include <QCoreApplication>

namespace ktm {

void QtEventPump::processPendingEvents()
{
    QCoreApplication::processEvents();
}

}  // namespace ktm
