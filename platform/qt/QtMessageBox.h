#pragma once

#include <QString>

#include "platform/MessageBoxService.h"

namespace ktm {

// Modal QMessageBox with an OK button. A box without a title of its own carries the
// application's title given here. It has no parent window: a window that goes away while the
// box is open (the splash closing on its timer) must not take the box with it.
class QtMessageBox : public MessageBoxService {
public:
    explicit QtMessageBox(QString applicationTitle);

    void show(const std::string& text, MessageIcon icon,
              const std::optional<std::string>& title = std::nullopt) override;

private:
    QString applicationTitle_;
};

}  // namespace ktm
