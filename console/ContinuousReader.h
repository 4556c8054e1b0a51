#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Timer.h"

namespace ktm {

// Reads the module at an interval until stopped: each interval a round of reads (the
// temperature and whichever fields were ticked), one after the other, each as a click on its
// read button would. A read goes out only while no request waits for its reply or its
// time-out, so the reader never overlaps a request: while another command runs it pauses and
// goes on once that command is done. A round still running when the next is due lets that
// one pass. The reader stops by itself when the port is closed or a read cannot go out (its
// click said why).
//
//   ContinuousReader reader(makeTimer, {busy, portOpen, click});
//   reader.start(1000, {"Command8"});
//   ... commands.onIdle = [&] { reader.idle(); };
class ContinuousReader {
public:
    static constexpr int kMinIntervalMs = 500;
    static constexpr int kMaxIntervalMs = 3'600'000;

    struct Console {
        // A request waits for its reply or its time-out, or the search owns the line.
        std::function<bool()> busy;
        std::function<bool()> portOpen;
        // Clicks the read button of this name.
        std::function<void(const std::string&)> read;
    };

    // The timer is made at the first start.
    ContinuousReader(std::function<std::unique_ptr<Timer>()> makeTimer, Console console);
    ~ContinuousReader();
    ContinuousReader(const ContinuousReader&) = delete;
    ContinuousReader& operator=(const ContinuousReader&) = delete;

    // The first round goes at once. False, and nothing started, for an interval out of range
    // or no reads.
    bool start(int intervalMs, std::vector<std::string> buttons);
    void stop();
    bool running() const { return running_; }
    int intervalMs() const { return intervalMs_; }
    // Told whenever a request is done (answered, or its reply time ran out with nothing).
    void idle();
    // Told when the reader starts or stops.
    std::function<void()> changed;

private:
    void roundDue();
    void next();

    std::function<std::unique_ptr<Timer>()> makeTimer_;
    Console console_;
    std::unique_ptr<Timer> timer_;
    int receiver_ = 0;
    bool running_ = false;
    int intervalMs_ = 1000;
    std::vector<std::string> buttons_;
    // The next read of the round in hand; none while no round runs.
    std::size_t nextRead_ = 0;
    bool inRound_ = false;
    bool issuing_ = false;
};

}  // namespace ktm
