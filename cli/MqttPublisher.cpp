/*
 * Carries readings from the caller's thread to an MQTT broker on a poll-loop thread. publish()
 * queues under mutex_ and posts settle(); the timers and socket events lead to settle() too, which
 * notices a closed socket, moves readings from the outbox into libmosquitto and renews the socket
 * watch and the schedule timer. A failed attempt or a lost connection goes through lose(), which
 * reports it and lets the schedule set the next try. libmosquitto's callbacks feed the results
 * back: onConnect() into the schedule, onPublish() into the outbox. finish() waits on changed_ for
 * the outbox to settle, then stops the loop and joins.
 */
#include "cli/MqttPublisher.h"

#include <mosquitto.h>
#include <signal.h>

#include <algorithm>
#include <system_error>

#include "platform/posix/PosixTimer.h"

namespace ktm {

namespace {

constexpr int kKeepAliveS = 30;
// libmosquitto sends its keep-alive pings and notices a silent broker from
// mosquitto_loop_misc(), which wants calling about once a second.
constexpr int kHousekeepingMs = 1000;

// mosquitto_publish() checks the message before it queues it with QoS 1; what it says after
// that (MOSQ_ERR_NO_CONN, MOSQ_ERR_CONN_LOST, MOSQ_ERR_ERRNO: the connection has just gone) leaves
// the message queued, to be sent after reconnecting.
bool refusedOutright(int rc)
{
    switch (rc) {
        case MOSQ_ERR_INVAL:
        case MOSQ_ERR_NOMEM:
        case MOSQ_ERR_PAYLOAD_SIZE:
        case MOSQ_ERR_MALFORMED_UTF8:
        case MOSQ_ERR_OVERSIZE_PACKET:
        case MOSQ_ERR_QOS_NOT_SUPPORTED:
        case MOSQ_ERR_NOT_SUPPORTED:
            return true;
        // Success lands here too: the reading then stays in flight until onPublish() reports it.
        default:
            return false;
    }
}

}  // namespace

// loop_ is declared ahead of schedule_, so its clock exists when the schedule is built from it.
MqttPublisher::MqttPublisher(MqttUrl url, std::size_t queue, std::FILE* notes)
    : url_(std::move(url)), notes_(notes), schedule_(loop_.clock()), outbox_(queue, kWindow)
{
    mosquitto_lib_init();
}

MqttPublisher::~MqttPublisher()
{
    // The thread must have ended before the client is destroyed, since the loop and its timers use
    // client_. After an earlier finish() this returns at once.
    finish(std::chrono::milliseconds(0));
    if (client_ != nullptr) mosquitto_destroy(client_);
    mosquitto_lib_cleanup();
}

std::string MqttPublisher::where() const
{
    return url_.host + ":" + std::to_string(url_.port);
}

bool MqttPublisher::start(std::string& error)
{
    // A random client ID and a clean session: nothing of a former run is resumed.
    client_ = mosquitto_new(nullptr, true, this);
    if (client_ == nullptr) {
        error = "libmosquitto could not make a client";
        return false;
    }
    // Callbacks and timers are set up before the thread exists, so none of this needs a lock.
    mosquitto_connect_callback_set(client_, &MqttPublisher::onConnect);
    mosquitto_publish_callback_set(client_, &MqttPublisher::onPublish);
    scheduleTimer_ = loop_.createTimer();
    scheduleTimer_->connect([this] { onTimer(); });
    keepAliveTimer_ = loop_.createTimer();
    keepAliveTimer_->connect([this] {
        // The call may find the broker silent and close the socket; the settle() after it notices
        // that.
        if (mosquitto_socket(client_) >= 0) mosquitto_loop_misc(client_);
        settle();
    });
    keepAliveTimer_->setInterval(kHousekeepingMs);
    keepAliveTimer_->setEnabled(true);
    // Gives the new thread its first look at the schedule, which starts the first attempt once it
    // is due.
    loop_.post([this] { onTimer(); });
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
        error = std::string("cannot start the MQTT thread: ") + e.what();
        return false;
    }
    return true;
}

void MqttPublisher::run()
{
    // Signals are the readings' business, on the caller's thread.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    loop_.run();
}

void MqttPublisher::publish(std::string payload)
{
    bool dropped = false;
    {
        std::lock_guard lock(mutex_);
        dropped = outbox_.push(std::move(payload));
    }
    // Told once in the publisher's life: nothing sets dropTold_ back, so later drops show only in
    // counts().
    if (dropped && !dropTold_) {
        dropTold_ = true;
        tell(std::to_string(outbox_.capacity()) + " readings wait for the MQTT broker at " +
             where() + "; from now on the oldest is dropped for each new one");
    }
    // Posted, not called: settle() works on the client, the schedule and the watch, which belong
    // to the publisher's thread.
    loop_.post([this] { settle(); });
}

void MqttPublisher::finish(std::chrono::milliseconds drain)
{
    // Without a running thread there is nothing to end: before start(), after one that failed, or
    // on a second call.
    if (!thread_.joinable()) return;
    {
        std::unique_lock lock(mutex_);
        // onPublish() and a refusal in handOver() wake this wait. Running out of time is no error:
        // what the broker has not acknowledged by then stays in undelivered().
        changed_.wait_for(lock, drain, [&] { return outbox_.settled(); });
    }
    // closeDown() has to run on the loop's own thread and before quit(), as it works on the watch
    // and the timers.
    loop_.post([this] {
        closeDown();
        loop_.quit();
    });
    thread_.join();
}

MqttPublisher::Counts MqttPublisher::counts() const
{
    // One lock for all three numbers, so that they belong to the same moment.
    std::lock_guard lock(mutex_);
    return Counts{outbox_.taken(), outbox_.delivered(), outbox_.dropped()};
}

void MqttPublisher::onTimer()
{
    // Expiry comes first: lose() reports the failure to the schedule, and due() is then asked
    // about the state after it.
    if (schedule_.expired()) {
        lose("no connection within " +
             std::to_string(ReconnectSchedule::kAttemptTimeout.count() / 1000) + " s");
    }
    if (schedule_.due()) attempt();
    settle();
}

void MqttPublisher::attempt()
{
    // Marked before the connect call, so that a call that fails at once ends an attempt the
    // schedule knows of.
    schedule_.attempted();
    // Both describe the current attempt only; a reason left from the last one would be reported
    // for this one.
    reason_.clear();
    refused_ = false;
    // Both close a socket left from before; the first also stores where to connect to.
    const int rc = attemptedBefore_ ? mosquitto_reconnect_async(client_)
                                    : mosquitto_connect_async(client_, url_.host.c_str(), url_.port,
                                                              kKeepAliveS);
    attemptedBefore_ = true;
    if (rc != MOSQ_ERR_SUCCESS) lose(mosquitto_strerror(rc));
}

void MqttPublisher::onSocket(PollLoop::IoEvents what)
{
    int rc = MOSQ_ERR_SUCCESS;
    // A hang-up is read as well, so that libmosquitto itself meets the end of the connection and
    // closes its socket.
    if ((what & (PollLoop::Readable | PollLoop::HangUp)) != 0) {
        rc = mosquitto_loop_read(client_, 1);
    }
    // The read may have closed the socket, so it is asked for again before writing.
    if (rc == MOSQ_ERR_SUCCESS && (what & PollLoop::Writable) != 0 &&
        mosquitto_socket(client_) >= 0) {
        rc = mosquitto_loop_write(client_, 1);
    }
    // A refused CONNACK has told its reason already.
    if (rc != MOSQ_ERR_SUCCESS && reason_.empty()) reason_ = mosquitto_strerror(rc);
    settle();
}

void MqttPublisher::settle()
{
    const auto noticeClosed = [this] {
        // A missing socket counts only while the schedule believes in a connection or an attempt.
        // Otherwise every settle() during a pause would report one more failure.
        if (mosquitto_socket(client_) < 0 &&
            (schedule_.isConnected() || schedule_.isAttempting())) {
            lose(reason_.empty() ? "the connection was closed" : reason_);
        }
    };
    noticeClosed();
    handOver();
    // Asked again because mosquitto_publish() in handOver() may itself find the connection gone.
    noticeClosed();

    const int fd = mosquitto_socket(client_);
    // Writable is watched only while libmosquitto has something to send: an idle socket is nearly
    // always writable and would keep waking the loop.
    const PollLoop::IoEvents events =
        PollLoop::Readable | (mosquitto_want_write(client_) ? PollLoop::Writable : 0u);
    if (fd != watchedFd_ && watchId_ != 0) {
        loop_.unwatch(watchId_);
        watchId_ = 0;
    }
    watchedFd_ = fd;
    if (fd >= 0 && watchId_ == 0) {
        watchId_ = loop_.watch(fd, events, [this](PollLoop::IoEvents what) { onSocket(what); });
    } else if (fd >= 0) {
        loop_.setEvents(watchId_, events);
    }

    // Re-armed only when the moment changes: a stream of acknowledgements must not keep
    // pushing the timer back.
    const auto next = schedule_.nextUs();
    if (next != scheduleArmedUs_) {
        scheduleArmedUs_ = next;
        scheduleTimer_->setEnabled(false);
        if (next) {
            // Rounded up to whole milliseconds so that the timer does not fire ahead of the
            // moment: 1500 us gives (1500 + 999) / 1000 = 2 ms. A moment already past gives 1 ms,
            // and the cap of one hour, 3600000 ms, keeps the value within an int.
            const std::int64_t waitUs = *next - loop_.clock().nowUs();
            scheduleTimer_->setInterval(static_cast<int>(std::max<std::int64_t>(
                1, (std::min<std::int64_t>(waitUs, 3'600'000'000) + 999) / 1000)));
            scheduleTimer_->setEnabled(true);
        }
    }
}

void MqttPublisher::lose(const std::string& reason)
{
    // An outage is told once, not at every attempt.
    if (schedule_.isConnected()) {
        tell("lost the MQTT broker at " + where() + " (" + reason +
             "); reconnecting, readings are kept meanwhile");
    } else if (!outageTold_) {
        tell("the MQTT broker at " + where() +
             (refused_ ? " refused the connection (" : " does not answer (") + reason +
             "); readings are kept for it meanwhile");
    }
    // Silences the attempts that fail after this one and makes onConnect() announce the recovery.
    outageTold_ = true;
    // Comes last, because the choice of words above needs the state from before the failure.
    schedule_.failed();
}

void MqttPublisher::handOver()
{
    if (!schedule_.isConnected()) return;
    for (;;) {
        std::optional<std::string> payload;
        {
            // Held for the take alone, so a caller in publish() does not wait while libmosquitto
            // works.
            std::lock_guard lock(mutex_);
            payload = outbox_.take();
        }
        if (!payload) return;
        const int rc =
            mosquitto_publish(client_, nullptr, url_.topic.c_str(),
                              static_cast<int>(payload->size()), payload->data(), 1, false);
        // No onPublish() will come for a message that was never queued, so its window slot is
        // given back here, and finish() is woken in case it was the last.
        if (refusedOutright(rc)) {
            tell(std::string("libmosquitto would not take a reading: ") + mosquitto_strerror(rc));
            std::lock_guard lock(mutex_);
            outbox_.refused();
            changed_.notify_all();
        }
    }
}

void MqttPublisher::closeDown()
{
    // Written at once where the socket takes it: the broker then knows the end was meant.
    if (schedule_.isConnected()) mosquitto_disconnect(client_);
    if (watchId_ != 0) loop_.unwatch(watchId_);
    watchId_ = 0;
    scheduleTimer_->setEnabled(false);
    keepAliveTimer_->setEnabled(false);
}

void MqttPublisher::tell(const std::string& text) const
{
    if (notes_ != nullptr) std::fprintf(notes_, "ktm27qx: %s\n", text.c_str());
}

void MqttPublisher::onConnect(mosquitto*, void* self, int rc)
{
    auto* p = static_cast<MqttPublisher*>(self);
    if (rc != 0) {
        // libmosquitto closes the socket; settle() then counts the attempt as failed.
        p->reason_ = mosquitto_connack_string(rc);
        p->refused_ = true;
        return;
    }
    p->schedule_.connected();
    // Only lose() sets outageTold_, so a first connection made without trouble is not announced.
    if (p->outageTold_) {
        p->tell("connected to the MQTT broker at " + p->where() +
                (p->wasConnected_ ? " again" : ""));
    }
    p->outageTold_ = false;
    p->wasConnected_ = true;
}

// With QoS 1 libmosquitto calls this when the broker's acknowledgement has arrived. That frees a
// window slot, which the settle() at the end of onSocket() fills with the next waiting reading.
void MqttPublisher::onPublish(mosquitto*, void* self, int)
{
    auto* p = static_cast<MqttPublisher*>(self);
    std::lock_guard lock(p->mutex_);
    p->outbox_.acknowledged();
    p->changed_.notify_all();
}

}  // namespace ktm
