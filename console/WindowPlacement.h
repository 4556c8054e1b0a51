#pragma once

class QWidget;

namespace ktm {

class WindowPlacement {
public:
    // Puts the window, frame included, in the middle of its screen's free area.
    static void centreOnScreen(QWidget& window);
};

}  // namespace ktm
