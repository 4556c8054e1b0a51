/*
 * Paints one centred circle as wide as the widget's shorter side; the setters store a colour and
 * schedule a repaint.
 */
#include "console/CircleShape.h"

#include <QPainter>

namespace ktm {

CircleShape::CircleShape(QWidget* parent) : QWidget(parent) {}

QColor CircleShape::fillColor() const
{
    // Looked up on each call, so an unset colour follows palette changes.
    return fill_.value_or(palette().color(QPalette::ButtonText));
}

void CircleShape::setFillColor(const QColor& color)
{
    fill_ = color;
    update();
}

QColor CircleShape::borderColor() const
{
    return border_.value_or(palette().color(QPalette::Window));
}

void CircleShape::setBorderColor(const QColor& color)
{
    border_ = color;
    update();
}

void CircleShape::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(borderColor(), 1.0));
    p.setBrush(fillColor());
    const int side = std::min(width(), height());
    QRectF circle(0, 0, side, side);
    circle.moveCenter(QRectF(rect()).center());
    // The 1-pixel border straddles the outline, so half a pixel inward keeps it inside the widget.
    p.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
}

}  // namespace ktm
