#pragma once

#include <optional>
#include <string>

namespace ktm {

enum class MessageIcon { None, Information, Warning };

// A modal box with an OK button. Without a title the application's own title is shown.
class MessageBoxService {
public:
    virtual ~MessageBoxService() = default;
    virtual void show(const std::string& text, MessageIcon icon,
                      const std::optional<std::string>& title = std::nullopt) = 0;
};

}  // namespace ktm
