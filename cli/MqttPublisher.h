#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "cli/MqttOutbox.h"
#include "cli/MqttUrl.h"
#include "cli/ReconnectSchedule.h"
#include "platform/posix/PollLoop.h"

struct mosquitto;

namespace ktm {

class PosixTimer;

// Hands readings to an MQTT broker with QoS 1 through libmosquitto, driven from a thread and a
// poll loop of its own: it connects in the background and, after a failed attempt or a lost
// connection, tries again on ReconnectSchedule's pauses (at most 4 s apart). publish() never
// waits for the broker: the reading goes into an MqttOutbox, which keeps at most `queue` of
// them while the broker is away (dropping the oldest) and hands them over in order while it
// is connected. libmosquitto keeps what it was handed until the broker acknowledges it, and
// sends it again after a reconnection.
//
// libmosquitto's own thread (mosquitto_loop_start) is not used: when the first connection is
// refused at once it never tries again, so a broker started after the watch never got a
// reading.
class MqttPublisher {
public:
    // Handed to libmosquitto at a time: its own default number of messages in flight.
    static constexpr std::size_t kWindow = 20;

    struct Counts {
        std::uint64_t taken = 0;
        std::uint64_t delivered = 0;  // acknowledged by the broker
        std::uint64_t dropped = 0;    // the oldest, to make room in a full queue
        std::uint64_t undelivered() const { return taken - delivered; }
    };

    // notes: where connection changes are told (nothing when null).
    MqttPublisher(MqttUrl url, std::size_t queue, std::FILE* notes);
    ~MqttPublisher();
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // Starts the thread; false (and why) when libmosquitto or the system cannot. A broker that
    // does not answer yet is no failure: the thread keeps trying.
    bool start(std::string& error);
    void publish(std::string payload);
    // Waits at most drain for the broker to acknowledge everything taken, then disconnects and
    // ends the thread.
    void finish(std::chrono::milliseconds drain);

    Counts counts() const;
    // HOST:PORT, for messages.
    std::string where() const;

private:
    // The rest runs on the publisher's thread.
    void run();
    void onTimer();
    void onSocket(PollLoop::IoEvents what);
    void attempt();
    // After anything that may have changed the connection: notices a closed socket, hands
    // readings over, and watches the socket and the schedule for what comes next.
    void settle();
    void lose(const std::string& reason);
    void handOver();
    void closeDown();
    void tell(const std::string& text) const;
    static void onConnect(mosquitto*, void* self, int rc);
    static void onPublish(mosquitto*, void* self, int mid);

    MqttUrl url_;
    std::FILE* notes_;
    mosquitto* client_ = nullptr;
    PollLoop loop_;
    ReconnectSchedule schedule_;
    std::unique_ptr<PosixTimer> scheduleTimer_;
    std::unique_ptr<PosixTimer> keepAliveTimer_;
    std::optional<std::int64_t> scheduleArmedUs_;
    std::thread thread_;
    bool attemptedBefore_ = false;
    bool wasConnected_ = false;
    int watchId_ = 0;
    int watchedFd_ = -1;
    std::string reason_;       // why the last attempt or connection ended
    bool refused_ = false;     // by the broker's answer (CONNACK)
    bool outageTold_ = false;  // since the last connection
    bool dropTold_ = false;    // on the caller's thread

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    MqttOutbox outbox_;  // shared with the caller's thread, under mutex_
};

}  // namespace ktm
