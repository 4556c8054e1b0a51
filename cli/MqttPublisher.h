#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/MqttUrl.h"

struct mosquitto;

namespace ktm {

// Hands messages to an MQTT broker with QoS 1 through libmosquitto, whose own thread connects,
// sends and reconnects with back-off (1 s doubling to 30 s) when the broker goes away.
// publish() never waits for the broker: libmosquitto keeps every QoS 1 message it was given
// until the broker acknowledged it, also while disconnected (it then says MOSQ_ERR_NO_CONN),
// and sends it after reconnecting. At most kMaxUnacknowledged are kept; what comes beyond
// them, or what libmosquitto refuses, is counted as not handed over.
class MqttPublisher {
public:
    static constexpr std::uint64_t kMaxUnacknowledged = 10000;

    // notes: where connection changes are told (nothing when null).
    MqttPublisher(MqttUrl url, std::FILE* notes);
    ~MqttPublisher();
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // Starts the connection thread; false (and why) when libmosquitto cannot. A broker that
    // does not answer yet is no failure: the thread keeps trying.
    bool start(std::string& error);
    void publish(const std::string& payload);
    // Waits at most drain for the broker to acknowledge what it was given, then disconnects.
    void finish(std::chrono::milliseconds drain);

    // Acknowledged by the broker.
    std::uint64_t published() const { return acknowledged_; }
    // Not handed over, or handed over and never acknowledged.
    std::uint64_t unpublished() const;
    const MqttUrl& url() const { return url_; }

private:
    static void onConnect(mosquitto*, void* self, int rc);
    static void onDisconnect(mosquitto*, void* self, int rc);
    static void onPublish(mosquitto*, void* self, int mid);
    void note(const std::string& text) const;
    std::string where() const;

    MqttUrl url_;
    std::FILE* notes_;
    mosquitto* client_ = nullptr;
    bool running_ = false;
    std::atomic<std::uint64_t> handed_{0};
    std::atomic<std::uint64_t> acknowledged_{0};
    std::atomic<std::uint64_t> refused_{0};
    std::atomic<bool> wasConnected_{false};
};

}  // namespace ktm
