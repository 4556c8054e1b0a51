#pragma once

#include <QTranslator>

namespace ktm {

// Qt's own texts (standard buttons, the text boxes' context menus, file dialogs) in
// Simplified Chinese like the console's: Qt's zh_CN catalogue for qtbase, from Qt's own
// translations path. Made before any window, so that every window is built with it; removed
// again when this goes.
class QtChinese {
public:
    // Needs the application made first.
    QtChinese();
    ~QtChinese();
    QtChinese(const QtChinese&) = delete;
    QtChinese& operator=(const QtChinese&) = delete;

    // False when the catalogue is not installed: Qt's texts stay English then.
    bool loaded() const { return loaded_; }

private:
    QTranslator translator_;
    bool loaded_ = false;
};

}  // namespace ktm
