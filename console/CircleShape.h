#pragma once

#include <QColor>
#include <QWidget>
#include <optional>

namespace ktm {

// A filled circle that fits the widget, the console's indicator lamp. Until a colour is set,
// it is filled with the system button-text colour and bordered in the system window colour.
class CircleShape : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor fillColor READ fillColor WRITE setFillColor)
    Q_PROPERTY(QColor borderColor READ borderColor WRITE setBorderColor)

public:
    explicit CircleShape(QWidget* parent = nullptr);

    QColor fillColor() const;
    void setFillColor(const QColor& color);
    QColor borderColor() const;
    void setBorderColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QColor> fill_;
    std::optional<QColor> border_;
};

}  // namespace ktm
