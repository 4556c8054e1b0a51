/*
 * Carries a termination signal out of the handler and into Qt's event loop through a pipe. The
 * constructor readies the pipe and the notifier before the handlers go in, and the destructor
 * takes the handlers out before it closes the pipe. In between, a byte in the pipe wakes
 * deliver(), which calls onSignal_.
 */
#include "startup/TerminationSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

namespace ktm {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The write end for the handler; a plain int, set before the handlers go in.
volatile sig_atomic_t signalWriteFd = -1;

extern "C" void onTerminationSignal(int)
{
    // The handler may interrupt code that is about to read errno, so what write() does to it is
    // undone.
    const int saved = errno;
    const char b = 1;
    [[maybe_unused]] const auto n = write(signalWriteFd, &b, 1);
    errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void()> onSignal)
    : onSignal_(std::move(onSignal))
{
    // Non-blocking, so that a full pipe cannot stall the handler and the read loop in deliver()
    // ends once the pipe is empty.
    if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    signalWriteFd = pipe_[1];
    notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { deliver(); });

    struct sigaction sa {};
    sa.sa_handler = onTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | SA_RESETHAND;
    for (const int s : kSignals) sigaction(s, &sa, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    if (notifier_ == nullptr) return;
    for (const int s : kSignals) signal(s, SIG_DFL);
    signalWriteFd = -1;
    delete notifier_;
    close(pipe_[0]);
    close(pipe_[1]);
}

void TerminationSignals::deliver()
{
    char sink[64];
    // Emptied first, or the notifier would fire again; signals already waiting together lead to
    // one call.
    while (read(pipe_[0], sink, sizeof sink) > 0) {
    }
    if (onSignal_) onSignal_();
}

}  // namespace ktm
