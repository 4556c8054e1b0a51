#pragma once

#include <QImage>
#include <QSize>

namespace ktm {

// The splash's face: the product name, a drawing of the module on its line and the bytes of
// a temperature read. Drawn here, no image file.
class SplashPicture {
public:
    static QImage render(QSize size, qreal devicePixelRatio = 1.0);
};

}  // namespace ktm
