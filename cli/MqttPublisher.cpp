#include "cli/MqttPublisher.h"

#include <mosquitto.h>

#include <thread>

namespace ktm {

namespace {

constexpr int kKeepAliveS = 30;
constexpr unsigned kReconnectMinS = 1;
constexpr unsigned kReconnectMaxS = 30;

}  // namespace

MqttPublisher::MqttPublisher(MqttUrl url, std::FILE* notes) : url_(std::move(url)), notes_(notes)
{
    mosquitto_lib_init();
}

MqttPublisher::~MqttPublisher()
{
    finish(std::chrono::milliseconds(0));
    if (client_ != nullptr) mosquitto_destroy(client_);
    mosquitto_lib_cleanup();
}

std::string MqttPublisher::where() const
{
    return url_.host + ":" + std::to_string(url_.port);
}

void MqttPublisher::note(const std::string& text) const
{
    if (notes_ != nullptr) std::fprintf(notes_, "ktm27qx: %s\n", text.c_str());
}

bool MqttPublisher::start(std::string& error)
{
    // A random client ID and a clean session: nothing of a former run is resumed.
    client_ = mosquitto_new(nullptr, true, this);
    if (client_ == nullptr) {
        error = "libmosquitto could not make a client";
        return false;
    }
    mosquitto_connect_callback_set(client_, &MqttPublisher::onConnect);
    mosquitto_disconnect_callback_set(client_, &MqttPublisher::onDisconnect);
    mosquitto_publish_callback_set(client_, &MqttPublisher::onPublish);
    mosquitto_reconnect_delay_set(client_, kReconnectMinS, kReconnectMaxS, true);
    const int rc = mosquitto_connect_async(client_, url_.host.c_str(), url_.port, kKeepAliveS);
    if (rc != MOSQ_ERR_SUCCESS) {
        note("the MQTT broker at " + where() + " does not answer (" + mosquitto_strerror(rc) +
             "); readings are kept for it meanwhile");
    }
    const int loop = mosquitto_loop_start(client_);
    if (loop != MOSQ_ERR_SUCCESS) {
        error = std::string("libmosquitto could not start its thread: ") + mosquitto_strerror(loop);
        return false;
    }
    running_ = true;
    return true;
}

void MqttPublisher::publish(const std::string& payload)
{
    if (!running_ || handed_ - acknowledged_ >= kMaxUnacknowledged) {
        ++refused_;
        return;
    }
    // Counted first: the acknowledgement may come on the other thread before the call returns.
    ++handed_;
    const int rc = mosquitto_publish(client_, nullptr, url_.topic.c_str(),
                                     static_cast<int>(payload.size()), payload.data(), 1, false);
    // MOSQ_ERR_NO_CONN: kept for the broker all the same, and sent after reconnecting.
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN) {
        --handed_;
        ++refused_;
    }
}

void MqttPublisher::finish(std::chrono::milliseconds drain)
{
    if (!running_) return;
    const auto until = std::chrono::steady_clock::now() + drain;
    while (acknowledged_ < handed_ && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    running_ = false;
    mosquitto_disconnect(client_);
    // Forced: the thread may sleep in its back-off.
    mosquitto_loop_stop(client_, true);
}

std::uint64_t MqttPublisher::unpublished() const
{
    return refused_ + (handed_ - acknowledged_);
}

void MqttPublisher::onConnect(mosquitto*, void* self, int rc)
{
    auto* p = static_cast<MqttPublisher*>(self);
    if (rc != 0) {
        p->note("the MQTT broker at " + p->where() +
                " refused the connection: " + mosquitto_connack_string(rc));
        return;
    }
    if (p->wasConnected_.exchange(true))
        p->note("connected to the MQTT broker at " + p->where() + " again");
}

void MqttPublisher::onDisconnect(mosquitto*, void* self, int rc)
{
    auto* p = static_cast<MqttPublisher*>(self);
    // 0: asked for at the end.
    if (rc != 0) {
        p->note("lost the MQTT broker at " + p->where() +
                "; reconnecting, readings are kept meanwhile");
    }
}

void MqttPublisher::onPublish(mosquitto*, void* self, int)
{
    ++static_cast<MqttPublisher*>(self)->acknowledged_;
}

}  // namespace ktm
