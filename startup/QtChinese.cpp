/*
 * Keeps Qt's Chinese catalogue installed in the application for as long as the object lives.
 */
#include "startup/QtChinese.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>

namespace ktm {

QtChinese::QtChinese()
{
    // Debian's qt6-translations-l10n puts qtbase_zh_CN.qm there.
    loaded_ =
        translator_.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                         QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    // The application keeps the bare pointer, so translator_ must stay alive until the destructor
    // has removed it.
    if (loaded_) QCoreApplication::installTranslator(&translator_);
}

QtChinese::~QtChinese()
{
    if (loaded_) QCoreApplication::removeTranslator(&translator_);
}

}  // namespace ktm
