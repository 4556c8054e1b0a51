/*
 * Builds the window titles and the maker's address from the UTF-8 constants in the class.
 */
#include "console/AppIdentity.h"

namespace ktm {

QString AppIdentity::applicationTitle()
{
    return QString::fromUtf8(kProductTitle);
}

QString AppIdentity::mainWindowCaption()
{
    // Only the caption's copy is upper-cased; makerUrl keeps the host as written.
    return applicationTitle() + QLatin1Char(' ') + makerHost().toUpper() + QLatin1Char(' ') +
           QString::fromUtf8(kVersion);
}

QString AppIdentity::makerHost()
{
    return QString::fromUtf8(kMakerHost);
}

QString AppIdentity::makerUrl()
{
    return QStringLiteral("http://") + makerHost();
}

}  // namespace ktm
