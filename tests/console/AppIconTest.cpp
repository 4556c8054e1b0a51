/*
 * Checks the icon twice, first as SVG markup by walking its start tags, then as a rendered image
 * by sampling single pixels.
 */
#include <gtest/gtest.h>

#include <QXmlStreamReader>

#include "console/AppIcon.h"

namespace ktm {
namespace {

TEST(AppIcon, SvgIsWellFormedAndDrawsWhatTheWindowShows)
{
    QXmlStreamReader xml(AppIcon::svg());
    int shapes = 0;
    bool sawRoot = false;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        const auto name = xml.name();
        if (name == QLatin1String("svg")) {
            sawRoot = true;
            EXPECT_EQ(xml.attributes().value("viewBox"), QLatin1String("0 0 64 64"));
        }
        if (name == QLatin1String("rect") || name == QLatin1String("circle") ||
            name == QLatin1String("polyline")) {
            ++shapes;
        }
    }
    // atEnd() also turns true on a parse error, so the loop ends on broken markup too and this
    // check tells the two endings apart.
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_TRUE(sawRoot);
    EXPECT_EQ(shapes, 10);

    // The same drawing as pixels: transparent corners, the tile inside, the red bulb.
    const QImage image = AppIcon::image(64);
    // At 64 pixels the image matches the 64-unit viewBox, so pixel coordinates and SVG units are
    // the same.
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(image.pixel(8, 32)), 255);
    EXPECT_EQ(QColor(image.pixel(27, 46)), QColor("#e53935"));
    EXPECT_FALSE(AppIcon::icon().isNull());
}

}  // namespace
}  // namespace ktm
