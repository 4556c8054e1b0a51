#include <algorithm>
#include <climits>

#include "platform/posix/PollWait.h"

namespace ktm {

int pollFor(pollfd* fds, nfds_t count, std::int64_t timeoutUs)
{
    const int ms =
        timeoutUs < 0 ? -1
                      : static_cast<int>(std::min<std::int64_t>((timeoutUs + 999) / 1000, INT_MAX));
    return ::poll(fds, count, ms);
}

}  // namespace ktm
