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
#include "tests/cli/OutputSchema.h"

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
    void signal(int number) { process_->signal(number); }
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
                s->payloads_[message["sequence"].get<int>()] = std::string(
                    static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen));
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

    // The messages as they came, by sequence number.
    std::map<int, std::string> payloads()
    {
        std::lock_guard lock(mutex_);
        return payloads_;
    }

private:
    std::string topic_;
    mosquitto* client_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    int subscriptions_ = 0;
    std::map<int, Json> received_;
    std::map<int, std::string> payloads_;
};

// A watch --format json --mqtt as a child process, its rows read as they come.
class JsonWatch {
public:
    JsonWatch(const SimulatorProcess& sim, const CliRun& run, int brokerPort,
              const std::vector<std::string>& args)
        : process_(KTM_CLI_EXECUTABLE,
                   concat(concat({"-p", sim.devicePath(), "watch", "temperature", "--format",
                                  "json", "--mqtt",
                                  "mqtt://127.0.0.1:" + std::to_string(brokerPort) + "/" + kTopic},
                                 args),
                          {}),
                   {"XDG_CONFIG_HOME=" + run.configHome(), "HOME=" + run.configHome()})
    {
    }
    static constexpr const char* kTopic = "plant/line-1/ktm27qx";

    // Reads until n rows in all have come (the summary is one); false at the end or after
    // ten seconds without a row.
    bool readRows(std::size_t n)
    {
        while (rows_.size() < n) {
            auto line = process_.readLine(10s);
            if (!line) return false;
            rows_.push_back(*line);
        }
        return true;
    }
    const std::vector<std::string>& rows() const { return rows_; }
    Json summary() const { return rows_.empty() ? Json() : Json::parse(rows_.back())["summary"]; }
    ChildProcess& process() { return process_; }

private:
    ChildProcess process_;
    std::vector<std::string> rows_;
};

// The sequence numbers first..last, as a subscriber should have them.
std::vector<int> sequences(int first, int last)
{
    std::vector<int> out;
    for (int i = first; i <= last; ++i) out.push_back(i);
    return out;
}

std::vector<int> keys(const std::map<int, Json>& received)
{
    std::vector<int> out;
    for (const auto& entry : received) out.push_back(entry.first);
    return out;
}

// A watch publishing to a mosquitto of its own on a free port; the broker is started by the
// test, and a subscriber with it.
class CliWatchMqtt : public CliOnSimulator {
protected:
    void SetUp() override
    {
        if (access(kMosquitto, X_OK) != 0) GTEST_SKIP() << "mosquitto is not installed";
        broker_ = std::make_unique<Broker>(port_);
    }
    // Starts the broker and waits for the subscriber's n-th subscription (one a broker start).
    bool startBroker(int subscriptions)
    {
        if (!broker_->start()) return false;
        if (!subscriber_) subscriber_ = std::make_unique<Subscriber>(port_, JsonWatch::kTopic);
        return subscriber_->waitForSubscriptions(subscriptions);
    }
    // Starts the broker while the watch is held, so that the subscriber is in before the
    // watch can connect.
    bool startBrokerBehind(JsonWatch& watch, int subscriptions)
    {
        watch.process().signal(SIGSTOP);
        const bool started = startBroker(subscriptions);
        watch.process().signal(SIGCONT);
        return started;
    }
    std::unique_ptr<JsonWatch> watch(const Args& args)
    {
        return std::make_unique<JsonWatch>(*sim_, run_, port_, args);
    }
    // Ends the watch of count readings: its status, its summary; received() then has what the
    // broker passed on of the readings it acknowledged.
    std::optional<int> finish(JsonWatch& watch, int count)
    {
        EXPECT_TRUE(watch.readRows(static_cast<std::size_t>(count) + 1));
        const auto status = watch.process().waitForExit(30s);
        summary_ = watch.summary();
        if (summary_.contains("mqtt_published") && subscriber_) {
            received_ = subscriber_->waitForMessages(summary_["mqtt_published"].get<std::size_t>());
        }
        return status;
    }
    // A watch of count readings started while the broker is down, which comes after `before`
    // of them.
    std::optional<int> runBeforeTheBroker(const Args& args, std::size_t before, int count)
    {
        start({});
        auto w = watch(concat({"-n", std::to_string(count)}, args));
        if (!w->readRows(before) || !startBrokerBehind(*w, 1)) return std::nullopt;
        return finish(*w, count);
    }
    void expectEveryReadingDelivered(int count) const
    {
        EXPECT_EQ(summary_["answered"], count) << summary_.dump();
        EXPECT_EQ(summary_["mqtt_published"], count) << summary_.dump();
        EXPECT_EQ(summary_["mqtt_unpublished"], 0) << summary_.dump();
        EXPECT_EQ(summary_["mqtt_dropped"], 0) << summary_.dump();
        EXPECT_EQ(keys(received_), sequences(1, count));
    }

    const int port_ = freePort();
    std::unique_ptr<Broker> broker_;
    std::unique_ptr<Subscriber> subscriber_;
    Json summary_;
    std::map<int, Json> received_;  // by sequence
};

TEST_F(CliWatchMqtt, WatchDeliversEveryReadingThroughABrokerRestart)
{
    start({"--random-id", "4660"});
    ASSERT_TRUE(startBroker(1));
    auto w = watch({"-n", "50", "-i", "0.1"});
    w->readRows(15);
    // Stopped while the broker goes, so that nothing is in flight when it is killed; the watch
    // goes on reading without a broker in between.
    w->process().signal(SIGSTOP);
    std::this_thread::sleep_for(200ms);
    broker_->kill();
    w->process().signal(SIGCONT);
    w->readRows(25);
    ASSERT_TRUE(startBrokerBehind(*w, 2));
    EXPECT_EQ(finish(*w, 50), 0);

    ASSERT_EQ(w->rows().size(), 51u);
    const int answered = summary_["answered"].get<int>();
    const int published = summary_["mqtt_published"].get<int>();
    const int unpublished = summary_["mqtt_unpublished"].get<int>();
    EXPECT_EQ(answered, 50) << summary_.dump();
    EXPECT_EQ(published + unpublished, answered) << summary_.dump();
    // Every reading the broker took reaches the subscriber, in order of the readings.
    EXPECT_EQ(static_cast<int>(received_.size()), answered - unpublished);
    EXPECT_EQ(unpublished, 0);
    int expected = 1;
    for (const auto& [sequence, message] : received_) {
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

TEST_F(CliWatchMqtt, MessagesAndRowsHoldToTheOutputSchema)
{
    start({"--random-id", "4660"});
    ASSERT_TRUE(startBroker(1));
    auto w = watch(
        {"update-time", "led-mode", "sensor", "offset", "random-id", "-n", "2", "-i", "0.05"});
    EXPECT_EQ(finish(*w, 2), 0);
    expectEveryReadingDelivered(12);
    std::vector<OutputSchema::Line> checked;
    for (const auto& [sequence, payload] : subscriber_->payloads()) {
        checked.push_back({"mqtt_message", payload});
    }
    ASSERT_EQ(w->rows().size(), 3u);
    checked.push_back({"watch_row", w->rows()[0]});
    checked.push_back({"watch_row", w->rows()[1]});
    checked.push_back({"watch_summary", w->rows()[2]});
    EXPECT_EQ(OutputSchema::violations(checked), "");
    // A field by its key, as read's JSON names it.
    EXPECT_EQ(received_.at(2)["field"], "update_time");
    EXPECT_EQ(received_.at(3)["value"], "1");
}

TEST_F(CliWatchMqtt, StartedBeforeItsBrokerDeliversTheReadingsOfTheWait)
{
    EXPECT_EQ(runBeforeTheBroker({"-i", "0.1"}, 10, 30), 0);
    expectEveryReadingDelivered(30);
}

TEST_F(CliWatchMqtt, FullQueueDropsTheOldestReadingsAndCountsThem)
{
    EXPECT_EQ(runBeforeTheBroker({"-i", "0.05", "--mqtt-queue", "5"}, 20, 40), 0);
    // At least 15 of the 20 read before the broker came were dropped (more while the watch
    // waited for its next attempt); the rest, the newest, all reached the subscriber.
    ASSERT_TRUE(summary_.contains("mqtt_dropped")) << summary_.dump();
    const int dropped = summary_["mqtt_dropped"].get<int>();
    EXPECT_GE(dropped, 15) << summary_.dump();
    EXPECT_EQ(summary_["mqtt_unpublished"], dropped) << summary_.dump();
    EXPECT_EQ(summary_["mqtt_published"], 40 - dropped) << summary_.dump();
    EXPECT_EQ(keys(received_), sequences(dropped + 1, 40));
}

TEST_F(CliWatchMqtt, ReconnectsWithinSecondsAfterALongOutage)
{
    start({});
    ASSERT_TRUE(startBroker(1));
    auto w = watch({"-n", "100", "-i", "0.1"});
    ASSERT_TRUE(w->readRows(10));
    // A broker that hangs takes readings it never acknowledges, and dies with them unread.
    broker_->signal(SIGSTOP);
    ASSERT_TRUE(w->readRows(20));
    broker_->kill();
    // Six seconds of readings without a broker: the pause between attempts reaches its cap.
    ASSERT_TRUE(w->readRows(80));
    ASSERT_TRUE(startBrokerBehind(*w, 2));
    // Two more seconds of readings and the wait at the end: time enough for an attempt.
    EXPECT_EQ(finish(*w, 100), 0);
    expectEveryReadingDelivered(100);
}

TEST_F(CliOnSimulator, ReadingsNoBrokerTookAreCountedAsUnpublished)
{
    start({});
    const int port = freePort();  // nothing listens there
    const std::string where = "127.0.0.1:" + std::to_string(port);
    const auto r = ktm({"watch", "temperature", "-n", "4", "-i", "0.02", "--mqtt-queue", "2",
                        "--mqtt", "mqtt://" + where + "/t"});
    // Readings that went nowhere are no success.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("; 0 published to the MQTT broker, 4 not (2 dropped from the full queue)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("does not answer"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no reading reached the MQTT broker at " + where +
                         ": 4 taken, none acknowledged"),
              std::string::npos)
        << r.err;
    // A URL of anything else is refused before anything is sent.
    const auto bad = ktm({"watch", "temperature", "--mqtt", "mqtt://user:secret@127.0.0.1/t"});
    EXPECT_EQ(bad.status, 2) << bad.err;
    EXPECT_NE(bad.err.find("a user or password does not belong in it"), std::string::npos);
    for (const Args& args :
         {Args{"--mqtt-queue", "5"}, Args{"--mqtt-queue", "0", "--mqtt", "mqtt://127.0.0.1/t"}}) {
        const auto refused = ktm(concat({"watch", "temperature"}, args));
        EXPECT_EQ(refused.status, 2) << args[1] << ": " << refused.err;
    }
    ASSERT_TRUE(sim_->waitForLog([](const auto& log) { return log.size() >= 10; }));
    // The random ID and four readings.
    EXPECT_EQ(requestsHeard(), 5u);
}

}  // namespace
}  // namespace ktm
