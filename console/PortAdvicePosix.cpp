#include "console/PortAdvice.h"

namespace ktm {

// Serial devices belong to the dialout group on Debian and its relatives; membership takes
// effect at the next login.
std::optional<std::string> PortAdvice::forOpenFailure(SerialError why, const std::string& device)
{
    switch (why) {
        case SerialError::PermissionDenied:
            return "没有权限打开串口 " + device +
                   "。请将当前用户加入 dialout 组（sudo usermod -aG dialout "
                   "$USER），然后重新登录。";
        case SerialError::Busy:
            return "串口 " + device + " 正被其他程序占用。请先关闭使用该串口的程序，然后重试。";
        default:
            return std::nullopt;
    }
}

}  // namespace ktm
