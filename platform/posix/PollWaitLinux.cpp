#include <time.h>

#include "platform/posix/PollWait.h"

namespace ktm {

int pollFor(pollfd* fds, nfds_t count, std::int64_t timeoutUs)
{
    if (timeoutUs < 0) return ::ppoll(fds, count, nullptr, nullptr);
    const timespec ts{static_cast<time_t>(timeoutUs / 1'000'000),
                      static_cast<long>(timeoutUs % 1'000'000) * 1000};
    return ::ppoll(fds, count, &ts, nullptr);
}

}  // namespace ktm
