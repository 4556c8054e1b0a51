#pragma once

#include <string>

#include "protocol/FrameCodec.h"

namespace ktm::simtest {

// "01 03 00 00 00 01" -> the frame with its CRC appended.
inline Bytes withCrc(const std::string& hexWithoutCrc)
{
    Bytes f = GetByteArrForHexString(hexWithoutCrc).value();
    AppendCRC(f);
    return f;
}

inline Bytes bytes(const std::string& hex)
{
    return GetByteArrForHexString(hex).value();
}

}  // namespace ktm::simtest
