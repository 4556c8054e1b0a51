#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ConsoleReplyPath.h"
#include "RealTimeDriver.h"
#include "console/ReplyRenderer.h"
#include "link/PortMap.h"
#include "link/PosixSerialLibrary.h"
#include "link/cComm.h"
#include "platform/fake/VirtualScheduler.h"
#include "platform/fake/VirtualTimer.h"
#include "tests/support/SimulatorProcess.h"

namespace ktm {

// The link on the termios backend against a running ktm27qx-sim. One port of the port map
// points at the simulator's device (or at a path given instead, such as the simulator's
// --link); the other 99 are unmapped. The poll timer is a VirtualTimer driven in step with
// real time, and replies are taken the console's way.
class SimulatorLinkTest : public ::testing::Test {
protected:
    static constexpr int kPort = 7;

    ::testing::AssertionResult start(std::vector<std::string> simArgs,
                                     int replyDelayMs = ConsoleReplyPath::kConsoleReplyDelayMs,
                                     const std::string& portPath = {})
    {
        sim = std::make_unique<SimulatorProcess>(std::move(simArgs));
        if (!sim->started()) return ::testing::AssertionFailure() << sim->startError();
        PortMap map;
        map.set(kPort, portPath.empty() ? sim->devicePath() : portPath);
        comm = std::make_unique<cComm>(std::make_unique<PosixSerialLibrary>(map), scheduler);
        comm->InitObject(*pollTimer);
        console = std::make_unique<ConsoleReplyPath>(*comm, scheduler, *pollTimer, replyDelayMs);
        return ::testing::AssertionSuccess();
    }

    // A new simulator in place of the old one, for a port path that survives it (--link).
    ::testing::AssertionResult restartSimulator(std::vector<std::string> simArgs)
    {
        sim = std::make_unique<SimulatorProcess>(std::move(simArgs));
        if (!sim->started()) return ::testing::AssertionFailure() << sim->startError();
        return ::testing::AssertionSuccess();
    }

    // Sends right after a poll, so that every exchange meets the poll at the same phase:
    // the reply (some 20 ms later at 9600 baud) is then read by the next poll.
    bool sendAfterPoll(ByteView frame)
    {
        const auto ticks = pollTimer->tickCountDelivered();
        driver.runUntil([&] { return pollTimer->tickCountDelivered() > ticks; },
                        std::chrono::milliseconds(1000));
        return console->send(frame);
    }

    bool runUntilTaken(std::size_t count, std::chrono::milliseconds limit)
    {
        return driver.runUntil([&] { return console->taken().size() >= count; }, limit);
    }

    std::unique_ptr<SimulatorProcess> sim;
    VirtualScheduler scheduler;
    std::unique_ptr<VirtualTimer> pollTimer = scheduler.createTimer();
    RealTimeDriver driver{scheduler};
    std::unique_ptr<cComm> comm;
    std::unique_ptr<ConsoleReplyPath> console;
};

// What the module at address 1 answers to a temperature read at 21.7 degrees (--temperature
// 21.7): 217 tenths, 0x00D9.
inline Bytes temperatureReply()
{
    Bytes reply{0x01, 0x03, 0x02, 0x00, 0xD9};
    AppendCRC(reply);
    return reply;
}

// What the console shows for it: CH1 reads 21.7.
inline std::vector<FieldUpdate> temperatureShown()
{
    return {{Field::CH1, std::string("21.7")}};
}

// The simulator's bytes of one kind (TX, RX, ...), joined in log order.
inline Bytes loggedBytes(const SimulatorProcess& sim, const std::string& mark)
{
    Bytes out;
    for (const auto& e : sim.logEntries()) {
        if (e.mark == mark) out.insert(out.end(), e.bytes.begin(), e.bytes.end());
    }
    return out;
}

}  // namespace ktm
