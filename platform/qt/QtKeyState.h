#pragma once

#include "platform/KeyState.h"

namespace ktm {

// The keyboard's state at the moment of the call, not as of the last input event.
class QtKeyState : public KeyState {
public:
    bool isCtrlDown() const override;
};

}  // namespace ktm
