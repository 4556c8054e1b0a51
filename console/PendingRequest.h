#pragma once

namespace ktm {

// The console's code of the request in flight, which tells the reply path how to decode the
// answer. The numbers are the console's own and stay as they are: the console stores and
// compares them as int.
enum class PendingRequest : int {
    Search = -1,  // the search engine owns the replies
    Write = 0,    // the reply is only shown
    Temperature = 2,
    Reset = 7,
    RandomId = 8,
    Address = 9,
    Baud = 10,
    Offset = 31,
    UpdateTime = 32,
    Led = 33,
    LedMode = 34,
    AutoSend = 35,
    AutoProtocol = 36,
    AutoInterval = 37,
    StopBits = 50,
    Parity = 51,
    Sensor = 52,
};

constexpr int codeOf(PendingRequest request)
{
    return static_cast<int>(request);
}

}  // namespace ktm
