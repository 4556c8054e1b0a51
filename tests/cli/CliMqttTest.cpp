// watch --mqtt: the URL's parts, and readings delivered through a real mosquitto broker on
// 127.0.0.1 that is killed and started again in the middle of the watch.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "cli/MqttUrl.h"
#include "tests/cli/CliOnSimulator.h"

namespace ktm {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kMosquitto = "/usr/sbin/mosquitto";

TEST(CliMqttUrl, TakesHostPortAndTopicOnly)
{
    struct Good {
        const char* url;
        const char* host;
        int port;
        const char* topic;
    };
    const Good good[] = {
        {"mqtt://127.0.0.1:1884/plant/line-1", "127.0.0.1", 1884, "plant/line-1"},
        {"mqtt://broker.plant.example/ktm27qx", "broker.plant.example", 1883, "ktm27qx"},
        {"mqtt://[::1]:8883/a//b", "::1", 8883, "a//b"},
        {"mqtt://h:65535/温度", "h", 65535, "温度"},
    };
    for (const auto& g : good) {
        const auto parsed = MqttUrl::parse(g.url);
        ASSERT_TRUE(std::holds_alternative<MqttUrl>(parsed))
            << g.url << ": " << std::get<std::string>(parsed);
        const auto& url = std::get<MqttUrl>(parsed);
        EXPECT_EQ(url.host, g.host);
        EXPECT_EQ(url.port, g.port);
        EXPECT_EQ(url.topic, g.topic);
    }
    const char* bad[] = {
        "http://h/t",       "mqtts://h/t",    "MQTT://h/t",      "mqtt://h",
        "mqtt://h/",        "mqtt:///t",      "mqtt://h:/t",     "mqtt://h:0/t",
        "mqtt://h:65536/t", "mqtt://h:1a/t",  "mqtt://h:-1/t",   "mqtt://u:p@h/t",
        "mqtt://h/a/#",     "mqtt://h/a/+/b", "mqtt://h/t?x=1",  "mqtt://h/a%2Fb",
        "mqtt://h/a b",     "mqtt://h/a\tb",  "mqtt://h h/t",    "mqtt://-h/t",
        "mqtt://[::1/t",    "mqtt://[x]/t",   "mqtt://[::1]x/t", "mqtt://h/\xff\xfe",
        "mqtt://h;rm/t",
    };
    for (const char* text : bad) {
        const auto parsed = MqttUrl::parse(text);
        EXPECT_TRUE(std::holds_alternative<std::string>(parsed)) << text;
    }
}

int freePort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &size);
    close(s);
    return ntohs(a.sin_port);
}

bool listening(int port)
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// mosquitto on 127.0.0.1 with a configuration of the test's own, stopped by its process id.
class Broker {
public:
    explicit Broker(int port) : port_(port)
    {
        config_ = "/tmp/ktm27qx-mosquitto-" + std::to_string(getpid()) + ".conf";
        std::ofstream(config_) << "listener " << port << " 127.0.0.1\nallow_anonymous true\n"
                               << "persistence false\nlog_dest none\n";
    }
    ~Broker() { std::remove(config_.c_str()); }

    bool start()
    {
        process_ =
            std::make_unique<ChildProcess>(kMosquitto, std::vector<std::string>{"-c", config_});
        for (auto until = std::chrono::steady_clock::now() + 5s;
             std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(10ms)) {
            if (listening(port_)) return true;
        }
        return false;
    }
    void kill()
    {
        process_->signal(SIGKILL);
        process_->waitForExit();
        process_.reset();
    }

private:
    int port_;
    std::string config_;
    std::unique_ptr<ChildProcess> process_;
};

// A subscriber through libmosquitto that subscribes again after each reconnection.
class Subscriber {
public:
    Subscriber(int port, std::string topic) : topic_(std::move(topic))
    {
        mosquitto_lib_init();
        client_ = mosquitto_new(nullptr, true, this);
        mosquitto_connect_callback_set(client_, [](mosquitto* m, void* self, int rc) {
            auto* s = static_cast<Subscriber*>(self);
            if (rc == 0) mosquitto_subscribe(m, nullptr, s->topic_.c_str(), 1);
        });
        mosquitto_subscribe_callback_set(client_, [](mosquitto*, void* self, int, int, const int*) {
            auto* s = static_cast<Subscriber*>(self);
            std::lock_guard lock(s->mutex_);
            ++s->subscriptions_;
            s->changed_.notify_all();
        });
        mosquitto_message_callback_set(
            client_, [](mosquitto*, void* self, const mosquitto_message* m) {
                auto* s = static_cast<Subscriber*>(self);
                std::lock_guard lock(s->mutex_);
                const Json message = Json::parse(std::string(
                    static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen)));
                s->received_[message["sequence"].get<int>()] = message;
                s->changed_.notify_all();
            });
        mosquitto_reconnect_delay_set(client_, 1, 1, false);
        mosquitto_connect(client_, "127.0.0.1", port, 30);
        mosquitto_loop_start(client_);
    }
    ~Subscriber()
    {
        mosquitto_disconnect(client_);
        mosquitto_loop_stop(client_, false);
        mosquitto_destroy(client_);
        mosquitto_lib_cleanup();
    }

    bool waitForSubscriptions(int n)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return subscriptions_ >= n; });
    }
    // By sequence number: a message sent again after a reconnection counts once.
    std::map<int, Json> waitForMessages(std::size_t n)
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 10s, [&] { return received_.size() >= n; });
        return received_;
    }

private:
    std::string topic_;
    mosquitto* client_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    int subscriptions_ = 0;
    std::map<int, Json> received_;
};

TEST_F(CliOnSimulator, WatchDeliversEveryReadingThroughABrokerRestart)
{
    if (access(kMosquitto, X_OK) != 0) GTEST_SKIP() << "mosquitto is not installed";
    start({"--random-id", "4660"});
    const int port = freePort();
    Broker broker(port);
    ASSERT_TRUE(broker.start());
    Subscriber subscriber(port, "plant/line-1/ktm27qx");
    ASSERT_TRUE(subscriber.waitForSubscriptions(1));

    ChildProcess watch(
        KTM_CLI_EXECUTABLE,
        {"-p", sim_->devicePath(), "watch", "temperature", "-n", "50", "-i", "0.1", "--format",
         "json", "--mqtt", "mqtt://127.0.0.1:" + std::to_string(port) + "/plant/line-1/ktm27qx"},
        {"XDG_CONFIG_HOME=" + run_.configHome(), "HOME=" + run_.configHome()});
    std::vector<std::string> rows;
    const auto readRows = [&](std::size_t n) {
        while (rows.size() < n) {
            auto line = watch.readLine(10s);
            if (!line) return;
            rows.push_back(*line);
        }
    };
    readRows(15);
    // Stopped while the broker goes and comes back, so that nothing is in flight when it is
    // killed and the subscriber is back before the watch reconnects; the watch goes on
    // reading without a broker in between.
    watch.signal(SIGSTOP);
    std::this_thread::sleep_for(200ms);
    broker.kill();
    watch.signal(SIGCONT);
    readRows(25);
    watch.signal(SIGSTOP);
    ASSERT_TRUE(broker.start());
    EXPECT_TRUE(subscriber.waitForSubscriptions(2));
    watch.signal(SIGCONT);
    readRows(51);
    EXPECT_EQ(watch.waitForExit(30s), 0);

    ASSERT_EQ(rows.size(), 51u);
    const Json summary = Json::parse(rows.back())["summary"];
    const int answered = summary["answered"].get<int>();
    const int published = summary["mqtt_published"].get<int>();
    const int unpublished = summary["mqtt_unpublished"].get<int>();
    EXPECT_EQ(answered, 50) << summary.dump();
    EXPECT_EQ(published + unpublished, answered) << summary.dump();
    // Every reading the broker took reaches the subscriber, in order of the readings.
    const auto received = subscriber.waitForMessages(static_cast<std::size_t>(published));
    EXPECT_EQ(static_cast<int>(received.size()), answered - unpublished);
    EXPECT_EQ(unpublished, 0);
    int expected = 1;
    for (const auto& [sequence, message] : received) {
        EXPECT_EQ(sequence, expected++);
        EXPECT_EQ(message["random_id"], 4660);
        EXPECT_EQ(message["address"], 1);
        EXPECT_EQ(message["field"], "temperature");
        EXPECT_DOUBLE_EQ(message["value"].get<double>(), 23.4);
        EXPECT_EQ(message["unit"], "°C");
        EXPECT_GT(message["host_time_us"].get<std::int64_t>(), 0);
        EXPECT_EQ(message["time"].get<std::string>().size(), 24u) << message["time"];
    }
}

TEST_F(CliOnSimulator, ReadingsNoBrokerTookAreCountedAsUnpublished)
{
    start({});
    const int port = freePort();  // nothing listens there
    const auto r = ktm({"watch", "temperature", "-n", "4", "-i", "0.02", "--mqtt",
                        "mqtt://127.0.0.1:" + std::to_string(port) + "/t"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("; 0 published to the MQTT broker, 4 not"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("does not answer"), std::string::npos) << r.err;

    // A URL of anything else is refused before anything is sent.
    const auto bad = ktm({"watch", "temperature", "--mqtt", "mqtt://user:secret@127.0.0.1/t"});
    EXPECT_EQ(bad.status, 2) << bad.err;
    EXPECT_NE(bad.err.find("a user or password does not belong in it"), std::string::npos);
    ASSERT_TRUE(sim_->waitForLog([](const auto& log) { return log.size() >= 10; }));
    // The random ID and four readings.
    EXPECT_EQ(requestsHeard(), 5u);
}

}  // namespace
}  // namespace ktm
