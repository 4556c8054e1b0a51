#pragma once

#include <poll.h>

#include <cstdint>

namespace ktm {

// poll() with a time-out in microseconds (-1: no time-out), never returning before it has
// passed unless a descriptor is ready or a signal came. Where the system has ppoll() the wait
// ends within the kernel's timer slack (50 us by default on Linux); plain poll() counts whole
// milliseconds, so there the time-out is rounded up and a tick comes up to 1 ms late.
int pollFor(pollfd* fds, nfds_t count, std::int64_t timeoutUs);

}  // namespace ktm
