#include "console/LinkWaitPump.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace ktm {

void LinkWaitPump::processPendingEvents()
{
    ++depth_;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    --depth_;
}

}  // namespace ktm
