/*
 * Answers isCtrlDown() from a public flag that can be flipped between calls.
 */
#pragma once

#include "platform/KeyState.h"

namespace ktm {

class FakeKeyState : public KeyState {
public:
    explicit FakeKeyState(bool ctrl = false) : ctrl(ctrl) {}
    bool isCtrlDown() const override { return ctrl; }
    bool ctrl;
};

}  // namespace ktm
