/*
 * Produces the icon in two forms from the one table kShapes: image paints it with QPainter at a
 * given size, and svg writes it as SVG text. Both walk the table from first to last, so its order
 * is the stacking order in either form. paint and svg each switch on the shape's kind, so a new
 * kind or a changed line style has to go into both for the two to look alike. icon collects the
 * output of image at several sizes.
 */
#include "console/AppIcon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <array>
#include <span>

namespace ktm {

namespace {

// All shapes on a 64 × 64 grid.
constexpr double kGrid = 64.0;

// A polyline corner in grid units, with y growing downward.
struct Point {
    double x, y;
};

enum class ShapeKind { RoundedRect, Circle, Polyline };

// Fields a kind does not use are zero, null or empty. A rounded rect or circle must have a fill
// and a polyline a stroke and at least one point, since the drawing code reads these unchecked.
struct Shape {
    ShapeKind kind;
    double x, y, w, h, radius;  // rounded rect: box and corner; circle: centre in x, y
    const char* fill;           // none for strokes
    const char* fillBottom;     // a vertical gradient down to this colour, if given
    const char* stroke;
    double strokeWidth;
    // A view, not a copy: the arrays it points to must outlive the shape, as the static ones below
    // do.
    std::span<const Point> points;
};

// Two pulses, each 4 wide and 7 high: y 53 is the low level and 46 the high one.
constexpr std::array<Point, 10> kWave = {{{37, 53},
                                          {41, 53},
                                          {41, 46},
                                          {45, 46},
                                          {45, 53},
                                          {49, 53},
                                          {49, 46},
                                          {53, 46},
                                          {53, 53},
                                          {57, 53}}};
// Three scale marks, 5 long and 7 apart, just right of the tube, whose edge is at x 34.
constexpr std::array<Point, 2> kTick1 = {{{37, 18}, {42, 18}}};
constexpr std::array<Point, 2> kTick2 = {{{37, 25}, {42, 25}}};
constexpr std::array<Point, 2> kTick3 = {{{37, 32}, {42, 32}}};

// Later entries cover earlier ones: the tile, the white tube and bulb, the red column and bulb
// inside them, the marks, then the wave twice. The 5-wide dark wave shows 1.25 on each side of the
// 2.5-wide light one.
constexpr std::array<Shape, 10> kShapes = {{
    {ShapeKind::RoundedRect, 4, 4, 56, 56, 12, "#2a7fc9", "#123f6b", nullptr, 0, {}},
    {ShapeKind::RoundedRect, 20, 9, 14, 38, 7, "#ffffff", nullptr, nullptr, 0, {}},
    {ShapeKind::Circle, 27, 46, 0, 0, 10, "#ffffff", nullptr, nullptr, 0, {}},
    {ShapeKind::RoundedRect, 24.5, 20, 5, 26, 2.5, "#e53935", nullptr, nullptr, 0, {}},
    {ShapeKind::Circle, 27, 46, 0, 0, 6.5, "#e53935", nullptr, nullptr, 0, {}},
    {ShapeKind::Polyline, 0, 0, 0, 0, 0, nullptr, nullptr, "#ffffff", 2, kTick1},
    {ShapeKind::Polyline, 0, 0, 0, 0, 0, nullptr, nullptr, "#ffffff", 2, kTick2},
    {ShapeKind::Polyline, 0, 0, 0, 0, 0, nullptr, nullptr, "#ffffff", 2, kTick3},
    {ShapeKind::Polyline, 0, 0, 0, 0, 0, nullptr, nullptr, "#0b2540", 5, kWave},
    {ShapeKind::Polyline, 0, 0, 0, 0, 0, nullptr, nullptr, "#7fe3ff", 2.5, kWave},
}};

QBrush brushFor(const Shape& s)
{
    if (s.fillBottom == nullptr) return QColor(QLatin1String(s.fill));
    // The gradient runs from the top to the bottom of the box, for the tile from y 4 to 60. It
    // needs a height, which the circles in the table leave at 0.
    QLinearGradient g(0, s.y, 0, s.y + s.h);
    g.setColorAt(0, QColor(QLatin1String(s.fill)));
    g.setColorAt(1, QColor(QLatin1String(s.fillBottom)));
    return g;
}

void paint(QPainter& p, const Shape& s)
{
    switch (s.kind) {
        case ShapeKind::RoundedRect:
            // One painter serves the whole table, so each case sets both pen and brush; otherwise
            // the settings of the previous shape would carry over.
            p.setPen(Qt::NoPen);
            p.setBrush(brushFor(s));
            p.drawRoundedRect(QRectF(s.x, s.y, s.w, s.h), s.radius, s.radius);
            break;
        case ShapeKind::Circle:
            p.setPen(Qt::NoPen);
            p.setBrush(brushFor(s));
            p.drawEllipse(QPointF(s.x, s.y), s.radius, s.radius);
            break;
        case ShapeKind::Polyline: {
            QPen pen(QColor(QLatin1String(s.stroke)), s.strokeWidth);
            pen.setCapStyle(Qt::RoundCap);
            pen.setJoinStyle(Qt::RoundJoin);
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            // The path starts at the first point, so the loop draws lines from the second on.
            QPainterPath path(QPointF(s.points.front().x, s.points.front().y));
            for (const Point& pt : s.points.subspan(1)) path.lineTo(pt.x, pt.y);
            p.drawPath(path);
            break;
        }
    }
}

QString num(double v)
{
    // Format 'g' drops trailing zeros (7 gives "7", 24.5 gives "24.5"), and QString::number writes
    // a decimal point in any locale, as SVG requires.
    return QString::number(v, 'g', 6);
}

QString svgFill(const Shape& s, int index)
{
    if (s.fillBottom == nullptr) return QStringLiteral("fill=\"%1\"").arg(QLatin1String(s.fill));
    // The index must be the one svg used for the gradient's id, or the reference finds nothing.
    return QStringLiteral("fill=\"url(#g%1)\"").arg(index);
}

}  // namespace

QImage AppIcon::image(int size)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, and the tile does not reach the edges.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Maps the grid to pixels: at size 32 the factor is 0.5, so the 56-unit tile covers 28 pixels.
    p.scale(size / kGrid, size / kGrid);
    for (const Shape& s : kShapes) paint(p, s);
    return img;
}

QIcon AppIcon::icon()
{
    QIcon icon;
    // Each size is drawn afresh from the shapes, not scaled from another. QPixmap needs the
    // QGuiApplication to exist by now.
    for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(QPixmap::fromImage(image(size)));
    return icon;
}

QString AppIcon::svg()
{
    QString defs;
    QString body;
    int index = 0;
    for (const Shape& s : kShapes) {
        // Counts every shape, with or without a gradient, from 1: the tile's gradient is g1.
        ++index;
        if (s.fillBottom != nullptr) {
            defs += QStringLiteral(
                        "<linearGradient id=\"g%1\" gradientUnits=\"userSpaceOnUse\" "
                        "x1=\"0\" y1=\"%2\" x2=\"0\" y2=\"%3\"><stop offset=\"0\" "
                        "stop-color=\"%4\"/><stop offset=\"1\" stop-color=\"%5\"/>"
                        "</linearGradient>")
                        .arg(index)
                        .arg(num(s.y), num(s.y + s.h), QLatin1String(s.fill),
                             QLatin1String(s.fillBottom));
        }
        switch (s.kind) {
            case ShapeKind::RoundedRect:
                // With rx alone given, SVG uses the same radius for ry, which matches the equal
                // radii in paint.
                body += QStringLiteral(
                            "<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" rx=\"%5\" %6/>\n")
                            .arg(num(s.x), num(s.y), num(s.w), num(s.h), num(s.radius),
                                 svgFill(s, index));
                break;
            case ShapeKind::Circle:
                body += QStringLiteral("<circle cx=\"%1\" cy=\"%2\" r=\"%3\" %4/>\n")
                            .arg(num(s.x), num(s.y), num(s.radius), svgFill(s, index));
                break;
            case ShapeKind::Polyline: {
                QStringList pts;
                for (const Point& pt : s.points) pts << num(pt.x) + QLatin1Char(',') + num(pt.y);
                body += QStringLiteral(
                            "<polyline points=\"%1\" fill=\"none\" stroke=\"%2\" "
                            "stroke-width=\"%3\" stroke-linecap=\"round\" "
                            "stroke-linejoin=\"round\"/>\n")
                            .arg(pts.join(QLatin1Char(' ')), QLatin1String(s.stroke),
                                 num(s.strokeWidth));
                break;
            }
        }
    }
    // The two-argument arg fills both places in one pass, so nothing inside defs can be taken for
    // a placeholder.
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" "
               "viewBox=\"0 0 64 64\">\n<defs>%1</defs>\n%2</svg>\n")
        .arg(defs, body);
}

}  // namespace ktm
