#include "platform/qt/QtMessageBox.h"

#include <QMessageBox>

namespace ktm {

namespace {
QMessageBox::Icon toQt(MessageIcon icon)
{
    switch (icon) {
        case MessageIcon::Information:
            return QMessageBox::Information;
        case MessageIcon::Warning:
            return QMessageBox::Warning;
        case MessageIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}
}  // namespace

QtMessageBox::QtMessageBox(QString applicationTitle)
    : applicationTitle_(std::move(applicationTitle))
{
}

void QtMessageBox::show(const std::string& text, MessageIcon icon,
                        const std::optional<std::string>& title)
{
    const QString caption = title ? QString::fromStdString(*title) : applicationTitle_;
    QMessageBox box(toQt(icon), caption, QString::fromStdString(text), QMessageBox::Ok, nullptr);
    box.exec();
}

}  // namespace ktm
