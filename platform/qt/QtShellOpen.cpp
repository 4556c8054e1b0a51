#include "platform/qt/QtShellOpen.h"

#include <QDesktopServices>
#include <QUrl>

namespace ktm {

bool QtShellOpen::openAddress(const std::string& address)
{
    const QUrl url = QUrl::fromUserInput(QString::fromStdString(address));
    if (!url.isValid()) return false;
    return QDesktopServices::openUrl(url);
}

}  // namespace ktm
