#pragma once

#include <functional>
#include <vector>

#include "platform/MessageBoxService.h"

namespace ktm {

// Records every box instead of showing it; a test may also act while the "box is open".
class RecordingMessageBox : public MessageBoxService {
public:
    struct Shown {
        std::string text;
        MessageIcon icon;
        std::optional<std::string> title;
    };

    void show(const std::string& text, MessageIcon icon,
              const std::optional<std::string>& title = std::nullopt) override
    {
        shown.push_back({text, icon, title});
        if (whileOpen) whileOpen();
    }

    std::vector<Shown> shown;
    std::function<void()> whileOpen;
};

}  // namespace ktm
