/*
 * Centres a window on its screen by moving its outer frame; without a screen the window stays
 * where it is.
 */
#include "console/WindowPlacement.h"

#include <QScreen>
#include <QWidget>

namespace ktm {

void WindowPlacement::centreOnScreen(QWidget& window)
{
    const QScreen* screen = window.screen();
    if (screen == nullptr) return;
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
}

}  // namespace ktm
