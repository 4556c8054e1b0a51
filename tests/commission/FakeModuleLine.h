#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commission/ModuleLine.h"

namespace ktm {

// A line of simulated modules on virtual time, for the run's tests. Every module on the
// line hears a request when the port runs at its active settings; the first that matches
// the station (any, for a broadcast) answers. Time moves only by requests (their time on the
// wire, or the time-out when nothing answers) and pauses.
//
//   FakeModuleLine line;
//   line.modules.push_back(FakeModule::factory(0x1111));
//   line.modules.back().silentAfterRestart = true;
class FakeModuleLine : public ModuleLine {
public:
    struct FakeModule {
        std::map<RegisterId, std::uint16_t> registers;
        LineParameters active;
        // Echoes every write but keeps what it had.
        bool writesStick = true;
        // Comes back from a restart at settings no port reaches.
        bool silentAfterRestart = false;

        // 9600 8N1, address 1, update time 1 s, offset 0, LED flash mode 1.
        static FakeModule factory(std::uint16_t randomId);
    };
    static constexpr std::int64_t kTimeoutUs = 200000;

    std::vector<FakeModule> modules;
    bool portFails = false;
    // A kill of the run, thrown at the moment numbered killAt. Each request has two: before
    // it goes out, and once the module has acted on it, before its reply is read.
    struct Killed {};
    std::optional<int> killAt;
    int moments = 0;
    // Or right after the module has acted on the first request of calls that reads so.
    std::optional<std::string> killAfter;
    std::vector<std::string> calls;  // "open 9600 8N1", "read 1 address", "write 1 baud 6", ...

    std::optional<std::string> open(const LineParameters& line) override;
    void close() override { open_ = false; }
    LineReply read(std::uint8_t station, RegisterId reg) override;
    LineReply write(std::uint8_t station, RegisterId reg, std::uint16_t bits) override;
    LineReply restart(std::uint8_t station) override;
    std::int64_t nowUs() const override { return nowUs_; }
    void pause(std::chrono::microseconds time) override
    {
        nowUs_ += time.count();
        if (onPause) onPause();
    }
    // Called after each pause: the technician's hands, in unattended runs.
    std::function<void()> onPause;

private:
    FakeModule* hearing(std::uint8_t station);
    void moment();
    LineReply silence();

    bool open_ = false;
    LineParameters line_;
    std::int64_t nowUs_ = 0;
};

}  // namespace ktm
