#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace ktm {

// SIGTERM, SIGINT and SIGHUP turned into a call on the user-interface thread, so that the
// program can end as it does when its window is closed. The handler only writes a byte to a
// pipe, which a QSocketNotifier watches. A second signal of the same kind ends the program
// at once (SA_RESETHAND), should the first not get through. One object per process.
class TerminationSignals : public QObject {
public:
    explicit TerminationSignals(std::function<void()> onSignal);
    // Puts the default handling back.
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // False when the pipe could not be made; the signals then keep their default handling.
    bool installed() const { return notifier_ != nullptr; }

private:
    void deliver();

    std::function<void()> onSignal_;
    int pipe_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace ktm
