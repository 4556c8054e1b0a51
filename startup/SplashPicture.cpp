/*
 * Paints the splash in code, in the coordinates of a fixed grid. render() makes the image, sets
 * one scale from the grid to the size asked for and calls the drawing functions from back to
 * front, so a later one covers an earlier one. They share the painter and may leave pen, brush and
 * font changed, so each sets what it needs before it draws.
 */
#include "startup/SplashPicture.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "console/ConsoleFont.h"

namespace ktm {

namespace {

// Drawn on the splash's own grid of 801 × 712 and scaled to whatever size is asked for.
constexpr qreal kWidth = 801;
constexpr qreal kHeight = 712;
// The copyright frame sits on a light band at the foot, so its black text stays readable.
constexpr qreal kBandTop = 632;

QFont pixelFont(int pixels, bool bold = false)
{
    QFont f = ConsoleFont::font(9, bold);
    // Replaces the 9 given above. The size is in grid units, so text grows with the drawing and
    // not with the screen's DPI.
    f.setPixelSize(pixels);
    return f;
}

void drawBackground(QPainter& p)
{
    QLinearGradient sky(0, 0, 0, kBandTop);
    sky.setColorAt(0, QColor("#0b2444"));
    sky.setColorAt(1, QColor("#1f67a6"));
    p.fillRect(QRectF(0, 0, kWidth, kBandTop), sky);
    p.setPen(QPen(QColor(255, 255, 255, 18), 1));
    // Every 40 units: x runs from 0 to 800 and y from 0 to 600, the last step above the band.
    for (qreal x = 0; x < kWidth; x += 40) p.drawLine(QPointF(x, 0), QPointF(x, kBandTop));
    for (qreal y = 0; y < kBandTop; y += 40) p.drawLine(QPointF(0, y), QPointF(kWidth, y));
    p.fillRect(QRectF(0, kBandTop, kWidth, kHeight - kBandTop), QColor("#eef2f6"));
    // Drawn last, so this strip from y 628 to 632 covers the feet of the gradient and of the
    // vertical lines.
    p.fillRect(QRectF(0, kBandTop - 4, kWidth, 4), QColor("#7fe3ff"));
}

void drawTitle(QPainter& p)
{
    p.setPen(Qt::white);
    p.setFont(pixelFont(76, true));
    p.drawText(QPointF(58, 128), QStringLiteral("KTM27QX"));
    p.setPen(QColor("#cfe6ff"));
    p.setFont(pixelFont(34));
    p.drawText(QPointF(62, 184), QString::fromUtf8("温度变送模块调试软件"));
    p.setPen(QColor("#8fc3ef"));
    p.setFont(pixelFont(20));
    p.drawText(QPointF(64, 224), QStringLiteral("Modbus RTU  ·  RS-485"));
}

// y is the row's centre line. The first centre lies 22 right of x and the others 40 apart: x = 512
// with five gives 534, 574, 614, 654 and 694.
void drawTerminalRow(QPainter& p, qreal x, qreal y, int count)
{
    for (int i = 0; i < count; ++i) {
        const QPointF c(x + 22 + i * 40, y);
        p.setPen(QPen(QColor("#5b6570"), 1.5));
        p.setBrush(QColor("#c9d0d6"));
        p.drawEllipse(c, 12, 12);
        p.setPen(QPen(QColor("#5b6570"), 3));
        p.drawLine(c + QPointF(-7, 7), c + QPointF(7, -7));
    }
}

void drawModule(QPainter& p)
{
    const QRectF body(492, 236, 236, 300);
    // The shadow comes first; the body then covers all of it but a rim at the right and the foot.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 70));
    p.drawRoundedRect(body.translated(8, 10), 14, 14);
    QLinearGradient shade(body.topLeft(), body.topRight());
    shade.setColorAt(0, QColor("#f4f6f8"));
    shade.setColorAt(1, QColor("#cfd6dc"));
    p.setBrush(shade);
    p.setPen(QPen(QColor("#8a949e"), 2));
    p.drawRoundedRect(body, 14, 14);
    drawTerminalRow(p, body.left() + 20, body.top() + 34, 5);
    drawTerminalRow(p, body.left() + 20, body.bottom() - 34, 5);
    // Runs from y 308 to 458, which leaves room for the terminal rows at y 270 and 502.
    const QRectF face(body.left() + 24, body.top() + 72, body.width() - 48, 150);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#1b3a5c"));
    p.drawRoundedRect(face, 8, 8);
    p.setPen(Qt::white);
    p.setFont(pixelFont(30, true));
    p.drawText(face.adjusted(0, 16, 0, 0), Qt::AlignHCenter | Qt::AlignTop,
               QStringLiteral("KTM27QX"));
    p.setPen(QColor("#9fd0f5"));
    p.setFont(pixelFont(18));
    p.drawText(face.adjusted(0, 62, 0, 0), Qt::AlignHCenter | Qt::AlignTop,
               QString::fromUtf8("温度变送器"));
    // The communication LED, lit.
    const QPointF led(face.right() - 26, face.bottom() - 24);
    p.setBrush(QColor(80, 255, 120, 90));
    p.drawEllipse(led, 11, 11);
    p.setBrush(QColor("#38e26a"));
    p.drawEllipse(led, 6, 6);
    p.setPen(QColor("#cfe6ff"));
    p.setFont(pixelFont(14));
    p.drawText(QPointF(face.left() + 14, face.bottom() - 18), QStringLiteral("RS-485  A  B"));
}

void drawProbe(QPainter& p)
{
    // Leaves the module's lower edge at y 536 and arrives level at y 572, so it meets the probe
    // straight on.
    QPainterPath cable(QPointF(552, 536));
    cable.cubicTo(QPointF(552, 600), QPointF(470, 572), QPointF(410, 572));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor("#20262c"), 9, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(cable);
    // Saved because the axes are moved to the cable's end and turned by 180°: the sleeve, drawn
    // towards positive x, then reaches left from 410 to 300. Without the restore, drawTraffic()
    // would come out turned as well.
    p.save();
    p.translate(410, 572);
    p.rotate(180);
    QLinearGradient steel(0, -9, 0, 9);
    steel.setColorAt(0, QColor("#f5f7f9"));
    steel.setColorAt(0.5, QColor("#a9b3bc"));
    steel.setColorAt(1, QColor("#6d7780"));
    p.setPen(QPen(QColor("#56606a"), 1));
    p.setBrush(steel);
    p.drawRoundedRect(QRectF(0, -9, 110, 18), 9, 9);
    p.restore();
}

void drawTraffic(QPainter& p)
{
    // y grows downwards, so the high level has the smaller number.
    const qreal low = 380;
    const qreal high = 350;
    QPainterPath wave(QPointF(60, high));
    // The bit pattern of 0x01 on the wire: start bit, LSB first, stop bit, then idle.
    const int bits[] = {0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1};
    qreal x = 60;
    bool level = true;
    for (int b : bits) {
        const bool bitHigh = b == 1;
        // A vertical edge is added where the level changes; equal neighbours run on as one flat
        // line. As level starts high, the first start bit gives a falling edge at x = 60.
        if (bitHigh != level) {
            wave.lineTo(x, level ? high : low);
            wave.lineTo(x, bitHigh ? high : low);
            level = bitHigh;
        }
        x += 17;
        wave.lineTo(x, level ? high : low);
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor("#7fe3ff"), 3, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.drawPath(wave);
    QFont mono = pixelFont(18);
    mono.setStyleHint(QFont::Monospace);
    p.setFont(mono);
    p.setPen(QColor("#cfe6ff"));
    p.drawText(QPointF(60, 430), QString::fromUtf8("发送: 01 03 00 00 00 01 84 0A"));
    p.drawText(QPointF(60, 462), QString::fromUtf8("接收: 01 03 02 00 EA 39 CB"));
    p.setPen(Qt::white);
    p.setFont(pixelFont(46, true));
    // Matches the reply drawn above, whose data bytes 00 EA are 234, or 23.4 in tenths. Changing
    // one means changing the other, and the reply's CRC with it.
    p.drawText(QPointF(60, 548), QString::fromUtf8("23.4 ℃"));
}

}  // namespace

QImage SplashPicture::render(QSize size, qreal devicePixelRatio)
{
    // The buffer is in device pixels: 801 × 712 at a ratio of 1.5 makes 1202 × 1068. With the
    // ratio set before the painter starts, drawing still counts in units of size.
    QImage img(size * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(devicePixelRatio);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Width and height scale separately, so a size of other proportions stretches the picture.
    p.scale(size.width() / kWidth, size.height() / kHeight);
    drawBackground(p);
    drawTitle(p);
    drawModule(p);
    drawProbe(p);
    drawTraffic(p);
    return img;
}

}  // namespace ktm
