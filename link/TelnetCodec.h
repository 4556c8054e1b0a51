#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "protocol/FrameCodec.h"

namespace ktm {

// The client side of a Telnet connection (RFC 854, 855) as far as a serial device server needs
// it: data with every 0xFF (IAC) doubled, option negotiation answered, sub-negotiations taken
// apart. Pure bytes in, bytes out: the socket is somebody else's.
//
// Options are kept with the loop guard of RFC 854: a request that would not change an
// option's state is not answered, so two parties never answer each other for ever. The
// options this client enables are BINARY (RFC 856) both ways, SUPPRESS-GO-AHEAD (RFC 858) both
// ways and COM-PORT-OPTION (RFC 2217) on its own side; everything else is refused.
class TelnetCodec {
public:
    static constexpr std::uint8_t kIac = 255;
    static constexpr std::uint8_t kDont = 254;
    static constexpr std::uint8_t kDo = 253;
    static constexpr std::uint8_t kWont = 252;
    static constexpr std::uint8_t kWill = 251;
    static constexpr std::uint8_t kSb = 250;
    static constexpr std::uint8_t kSe = 240;

    static constexpr std::uint8_t kBinary = 0;
    static constexpr std::uint8_t kEcho = 1;
    static constexpr std::uint8_t kSuppressGoAhead = 3;
    static constexpr std::uint8_t kComPortOption = 44;

    // Longer sub-negotiations are cut there (a server's signature text, noise).
    static constexpr std::size_t kMaxSubnegotiation = 256;

    struct Subnegotiation {
        std::uint8_t option = 0;
        Bytes value;  // undoubled
    };

    // What the client offers at connect: WILL and DO for what it wants enabled.
    Bytes greeting();

    // Takes received bytes: data goes to data (undoubled), answers to the negotiation gather
    // for takeOutput(), sub-negotiations for takeSubnegotiations(). Any bytes are fine; a
    // command cut between two calls is finished by the next.
    void receive(ByteView in, Bytes& data);
    Bytes takeOutput();
    std::vector<Subnegotiation> takeSubnegotiations();

    // Data to send, every 0xFF doubled.
    static Bytes escape(ByteView data);
    // IAC SB option value IAC SE, 0xFF in the value doubled.
    static Bytes subnegotiation(std::uint8_t option, ByteView value);

    // The server's side of an option (it WILL) and ours (we WILL on its DO).
    bool remoteEnabled(std::uint8_t option) const { return remote_[option].on; }
    bool localEnabled(std::uint8_t option) const { return local_[option].on; }
    // The server answered our offer of the option with DONT.
    bool localRefused(std::uint8_t option) const { return local_[option].refused; }

private:
    struct OptionState {
        bool on = false;
        bool asked = false;  // our request is out, its answer not yet in
        bool refused = false;
    };
    enum class State { Data, Iac, Negotiate, SbOption, SbValue, SbIac };

    void request(std::uint8_t verb, std::uint8_t option);
    void negotiate(std::uint8_t verb, std::uint8_t option);
    void send(std::uint8_t verb, std::uint8_t option);

    State state_ = State::Data;
    std::uint8_t verb_ = 0;
    Subnegotiation sb_;
    bool sbCut_ = false;
    std::array<OptionState, 256> local_{};
    std::array<OptionState, 256> remote_{};
    Bytes output_;
    std::vector<Subnegotiation> subnegotiations_;
};

}  // namespace ktm
