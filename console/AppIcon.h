#pragma once

#include <QIcon>
#include <QImage>
#include <QString>

namespace ktm {

// The program's icon: a thermometer over a serial square wave on a blue tile. It is drawn
// from one list of shapes, both on screen and as the SVG file the desktop installs.
class AppIcon {
public:
    static QIcon icon();
    static QImage image(int size);
    static QString svg();
};

}  // namespace ktm
