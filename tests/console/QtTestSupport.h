#pragma once

// Small helpers for the Qt tests: readable GoogleTest output for Qt values, UTF-8 literals
// as QString, a list's entries.
#include <QComboBox>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <ostream>
#include <stdexcept>
#include <string>

inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QRect& r, std::ostream* os)
{
    *os << '(' << r.x() << ", " << r.y() << ", " << r.width() << " x " << r.height() << ')';
}

inline void PrintTo(const QSize& s, std::ostream* os)
{
    *os << s.width() << " x " << s.height();
}

namespace ktm::test {

inline QString qs(const char* text)
{
    return QString::fromUtf8(text);
}

// A control of a window by its object name; a missing one fails the test loudly.
template <typename T = QWidget>
T& child(QWidget& window, const char* name)
{
    auto* w = window.findChild<T*>(QString::fromUtf8(name));
    if (w == nullptr) throw std::runtime_error(std::string("no control ") + name);
    return *w;
}

inline QStringList entries(const QComboBox& list)
{
    QStringList out;
    for (int i = 0; i < list.count(); ++i) out << list.itemText(i);
    return out;
}

}  // namespace ktm::test
