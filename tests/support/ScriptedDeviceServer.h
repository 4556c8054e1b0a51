#pragma once

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <map>
#include <string>
#include <thread>

#include "link/NetEndpoint.h"
#include "protocol/FrameCodec.h"

namespace ktm {

// A device server of the tests' own on 127.0.0.1, one client at a time, that answers every
// 8-byte request with one reply and cuts, joins, delays or floods it the way real servers and
// networks do. With Telnet (rfc2217://) it asks for COM-PORT-OPTION, doubles 0xFF in what it
// sends and answers the line settings as the script says, or not at all.
class ScriptedDeviceServer {
public:
    enum class Cut {
        Whole,  // each reply in one send
        Split,  // one byte per send, a millisecond apart
        Join,   // two requests answered together in one send
        Pause,  // each reply in two sends, the pause apart, cut after pauseAfter bytes
    };

    struct Script {
        bool telnet = false;
        Cut cut = Cut::Whole;
        Bytes reply = {0x01, 0x03, 0x02, 0x00, 0xEA, 0x39, 0xCB};  // station 1: 23.4 °C
        std::chrono::milliseconds pause{300};
        std::size_t pauseAfter = 3;
        // From the first request of a connection on, bytes that are no frame instead of replies,
        // up to floodBytes, on the first floodedConnections connections that ask anything (a
        // port list's probe asks nothing); then replies again.
        bool flood = false;
        std::uint64_t floodBytes = UINT64_MAX;
        int floodedConnections = INT_MAX;
        // Telnet: answer each COM-PORT-OPTION setting with the value asked for, but a command
        // in refused with the value given there; otherwise every command is dropped unanswered.
        bool answerSettings = false;
        std::map<std::uint8_t, Bytes> refused;
    };

    // From the first request on, a flood without end instead of replies.
    static Script flooding(bool telnet);
    // RFC 2217 that takes every setting but the command, which it answers with answered.
    static Script refusing(std::uint8_t command, Bytes answered);

    explicit ScriptedDeviceServer(Script script);
    ~ScriptedDeviceServer();
    ScriptedDeviceServer(const ScriptedDeviceServer&) = delete;
    ScriptedDeviceServer& operator=(const ScriptedDeviceServer&) = delete;

    bool listening() const { return listener_ >= 0; }
    // "tcp://127.0.0.1:PORT", or "rfc2217://..." with Telnet.
    std::string url() const;
    const NetEndpoint& endpoint() const { return endpoint_; }
    // Telnet commands taken without an answer.
    int commandsDropped() const { return dropped_; }
    // Flood bytes the sockets took, over all connections; counted after each send, so it may
    // lag behind what a client has read.
    std::uint64_t floodSent() const { return floodSent_; }
    int connections() const { return connections_; }

private:
    void serve();
    void serveClient(int fd);
    // Sends all of it unless the client goes or the server stops; false then.
    bool sendAll(int fd, const Bytes& bytes);
    bool sendReply(int fd);
    bool flood(int fd);
    // Data bytes of what came, with Telnet commands taken out and answered.
    bool takeIn(int fd, const std::uint8_t* p, std::size_t n, Bytes& data);
    bool answerSetting(int fd, const Bytes& value);

    Script script_;
    int listener_ = -1;
    NetEndpoint endpoint_;
    std::atomic<bool> stop_{false};
    std::atomic<int> dropped_{0};
    std::atomic<std::uint64_t> floodSent_{0};
    std::atomic<int> connections_{0};
    int flooded_ = 0;
    // The Telnet reader's state, per connection.
    int state_ = 0;
    Bytes subnegotiation_;
    std::thread thread_;
};

}  // namespace ktm
