/*
 * Lets callers ask for the Ctrl state without naming its source.
 */
#pragma once

namespace ktm {

class KeyState {
public:
    virtual ~KeyState() = default;
    virtual bool isCtrlDown() const = 0;
};

}  // namespace ktm
