#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace ktm {

// Runs ser2net for a test, in front of one serial device, on 127.0.0.1 only: one raw TCP
// accepter and one Telnet RFC 2217 accepter on free ports, from a configuration file written
// into a fresh temporary directory. Started in the foreground and stopped by its process id
// (SIGTERM, SIGKILL if it is still there after a few seconds); its messages go to a log file.
//
//   Ser2netProcess server(sim.devicePath());
//   ASSERT_TRUE(server.started()) << server.startError();
//   map.set(5, server.rawUrl());
class Ser2netProcess {
public:
    static constexpr const char* kExecutable = "/usr/sbin/ser2net";

    explicit Ser2netProcess(const std::string& device,
                            std::chrono::milliseconds startTimeout = std::chrono::seconds(5));
    ~Ser2netProcess();
    Ser2netProcess(const Ser2netProcess&) = delete;
    Ser2netProcess& operator=(const Ser2netProcess&) = delete;

    static bool installed();

    bool started() const { return pid_ > 0 && startError_.empty(); }
    const std::string& startError() const { return startError_; }
    pid_t pid() const { return pid_; }
    std::uint16_t rawPort() const { return rawPort_; }
    std::uint16_t rfc2217Port() const { return rfcPort_; }
    std::string rawUrl() const;
    std::string rfc2217Url() const;
    std::string log() const;

    // Whether ser2net has the device open: a client is connected, or it is still letting go
    // of the last one. A client that connects meanwhile is turned away (the port is in use),
    // and ser2net takes no lock that a direct open would meet.
    bool holdsDevice() const;
    // Waits until ser2net has closed the device; false when it still holds it at the time-out.
    bool waitUntilDeviceReleased(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    // Sends the signal and reaps it; true when it had ended within the time-out.
    bool stop(int signal, std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // A TCP port on 127.0.0.1 that nothing listens on right now.
    static std::uint16_t freePort();
    // Whether something listens on 127.0.0.1:port (from /proc/net/tcp, without connecting).
    static bool listening(std::uint16_t port);

private:
    std::string device_;
    std::string dir_;
    pid_t pid_ = -1;
    std::uint16_t rawPort_ = 0;
    std::uint16_t rfcPort_ = 0;
    std::string startError_;
};

}  // namespace ktm
