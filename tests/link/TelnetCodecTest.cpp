// The Telnet layer and the network port paths on plain bytes: negotiation answered without
// loops, 0xFF doubled and undoubled in data and in sub-negotiation values, commands cut
// between two receives, and the paths the port map may hold.
#include <gtest/gtest.h>

#include "link/NetEndpoint.h"
#include "link/TelnetCodec.h"

namespace ktm {
namespace {

using T = TelnetCodec;

// Returns just the data bytes of this one call. Answers and sub-negotiations stay in the codec
// until takeOutput or takeSubnegotiations fetches them.
Bytes receive(TelnetCodec& codec, const Bytes& in)
{
    Bytes data;
    codec.receive(in, data);
    return data;
}

TEST(TelnetCodec, GreetingOffersWhatItWantsAndTheServersAgreementIsNotAnsweredAgain)
{
    TelnetCodec codec;
    EXPECT_EQ(codec.greeting(), (Bytes{T::kIac, T::kWill, 0, T::kIac, T::kWill, 3, T::kIac,
                                       T::kWill, 44, T::kIac, T::kDo, 0, T::kIac, T::kDo, 3}));
    // ser2net's own opening: its agreement to our offers, and ECHO, which is refused.
    receive(codec,
            {T::kIac, T::kWill, 3, T::kIac, T::kDo,   3, T::kIac, T::kWill, 1, T::kIac, T::kDont, 1,
             T::kIac, T::kDo,   0, T::kIac, T::kWill, 0, T::kIac, T::kDo,   44});
    // The greeting was handed back by greeting() and is not queued here as well. DO and WILL for
    // options already offered settle them without an answer, and DONT 1 changes nothing because
    // that option is off, so WILL 1 alone draws a reply. Answering agreements too could keep two
    // peers replying to each other for ever.
    EXPECT_EQ(codec.takeOutput(), (Bytes{T::kIac, T::kDont, 1}));
    EXPECT_TRUE(codec.localEnabled(T::kComPortOption));
    EXPECT_TRUE(codec.remoteEnabled(T::kBinary));
    EXPECT_FALSE(codec.remoteEnabled(T::kEcho));
}

struct NegotiationCase {
    const char* name;
    Bytes received;
    Bytes answer;
};

// Each case starts from a fresh codec that has sent no greeting, so every option is off and a DO
// or WILL counts as the peer's own request.
class Negotiation : public ::testing::TestWithParam<NegotiationCase> {};

TEST_P(Negotiation, IsAnsweredOnceAndOnlyWhenTheStateChanges)
{
    TelnetCodec codec;
    receive(codec, GetParam().received);
    EXPECT_EQ(codec.takeOutput(), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Negotiation,
    ::testing::Values(
        NegotiationCase{"UnsolicitedDoComPort", {T::kIac, T::kDo, 44}, {T::kIac, T::kWill, 44}},
        NegotiationCase{"DoUnknown", {T::kIac, T::kDo, 24}, {T::kIac, T::kWont, 24}},
        NegotiationCase{"WillUnknown", {T::kIac, T::kWill, 31}, {T::kIac, T::kDont, 31}},
        NegotiationCase{"WontWhatIsOff", {T::kIac, T::kWont, 0}, {}},
        NegotiationCase{"DontWhatIsOff", {T::kIac, T::kDont, 44}, {}},
        NegotiationCase{
            "DoTwice", {T::kIac, T::kDo, 0, T::kIac, T::kDo, 0}, {T::kIac, T::kWill, 0}},
        NegotiationCase{"DoThenDont",
                        {T::kIac, T::kDo, 3, T::kIac, T::kDont, 3},
                        {T::kIac, T::kWill, 3, T::kIac, T::kWont, 3}},
        NegotiationCase{"OneByteCommandsIgnored", {T::kIac, 241, T::kIac, 249, T::kIac, 246}, {}}),
    [](const auto& info) { return info.param.name; });

// DONT answers the offer made in the greeting. The option was not on yet, so no WONT goes back,
// but the refusal is kept so that a caller can tell it from an answer still to come.
TEST(TelnetCodec, ARefusedComPortOfferIsRemembered)
{
    TelnetCodec codec;
    codec.greeting();
    receive(codec, {T::kIac, T::kDont, 44});
    EXPECT_TRUE(codec.localRefused(T::kComPortOption));
    EXPECT_TRUE(codec.takeOutput().empty());
}

TEST(TelnetCodec, DoubledFfIsOneDataByteEvenWhenCutBetweenReceives)
{
    TelnetCodec codec;
    // 01 03 02 FF E4 F9 FF: 0xFF in the value and in the CRC, one byte per receive.
    const Bytes frame{0x01, 0x03, 0x02, 0xFF, 0xE4, 0xF9, 0xFF};
    const Bytes wire = T::escape(frame);
    // The frame holds two 0xFF bytes, so 7 bytes become 9 on the wire.
    EXPECT_EQ(wire.size(), frame.size() + 2);
    Bytes data;
    // With one byte per call, the first 0xFF of a pair ends a receive. The codec has to hold it
    // back until the next byte shows whether it is data or a command.
    for (const std::uint8_t b : wire) codec.receive(Bytes{b}, data);
    EXPECT_EQ(data, frame);
}

TEST(TelnetCodec, SubnegotiationValuesAreUndoubledAndCommandsInsideDataAreTakenOut)
{
    TelnetCodec codec;
    // NOTIFY-MODEMSTATE with every line on (0xFF), in the middle of data, cut in the middle.
    const Bytes sb = T::subnegotiation(44, Bytes{107, 0xFF});
    EXPECT_EQ(sb, (Bytes{T::kIac, T::kSb, 44, 107, 0xFF, 0xFF, T::kIac, T::kSe}));
    Bytes wire{0x11, 0x22};
    wire.insert(wire.end(), sb.begin(), sb.end());
    wire.push_back(0x33);
    Bytes data;
    // The first five bytes are 11 22 IAC SB 44, so the cut falls right after the option number.
    // The rest has three 0xFF in a row: two are the doubled value byte, and the third opens IAC
    // SE. Both calls append to the same data.
    codec.receive(ByteView(wire).first(5), data);
    codec.receive(ByteView(wire).subspan(5), data);
    EXPECT_EQ(data, (Bytes{0x11, 0x22, 0x33}));
    const auto got = codec.takeSubnegotiations();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].option, 44);
    EXPECT_EQ(got[0].value, (Bytes{107, 0xFF}));
}

// A sub-negotiation with no end in sight must not grow the buffer without limit. It is dropped
// whole, not handed over shortened, yet its bytes are still followed up to IAC SE so that 0x42 is
// seen as data again.
TEST(TelnetCodec, AnOverlongSubnegotiationIsDroppedAndDataAfterItStillComes)
{
    TelnetCodec codec;
    Bytes wire{T::kIac, T::kSb, 44, 100};
    wire.insert(wire.end(), 1000, 'x');
    wire.insert(wire.end(), {T::kIac, T::kSe, 0x42});
    EXPECT_EQ(receive(codec, wire), Bytes{0x42});
    EXPECT_TRUE(codec.takeSubnegotiations().empty());
}

// For a path that is not valid, scheme, host and port are mere fillers: the test returns before it
// compares them.
struct PathCase {
    const char* path;
    bool valid;
    NetEndpoint::Scheme scheme;
    const char* host;
    std::uint16_t port;
};

class NetworkPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(NetworkPath, ParsesOnlyWhatIsWrittenRight)
{
    const PathCase& c = GetParam();
    // Holds for the malformed rows too: the scheme alone makes a path a network path, and parse
    // then decides whether the remainder can be used.
    EXPECT_TRUE(NetEndpoint::isNetworkPath(c.path));
    const auto e = NetEndpoint::parse(c.path);
    ASSERT_EQ(e.has_value(), c.valid) << c.path;
    if (!e) return;
    EXPECT_EQ(e->scheme, c.scheme);
    EXPECT_EQ(e->host, c.host);
    EXPECT_EQ(e->port, c.port);
}

using S = NetEndpoint::Scheme;
// Ports run from 1 to 65535 in plain digits, and an IPv6 host needs its brackets, since in
// ::1:4001 the port cannot be told from the address. User names, paths, queries and spaces are
// refused, not skipped.
INSTANTIATE_TEST_SUITE_P(
    Cases, NetworkPath,
    ::testing::Values(PathCase{"tcp://127.0.0.1:4001", true, S::Tcp, "127.0.0.1", 4001},
                      PathCase{"rfc2217://server.local:2217", true, S::Rfc2217, "server.local",
                               2217},
                      PathCase{"tcp://[::1]:65535", true, S::Tcp, "::1", 65535},
                      PathCase{"tcp://::1:4001", false, S::Tcp, "", 0},
                      PathCase{"tcp://host:0", false, S::Tcp, "", 0},
                      PathCase{"tcp://host:65536", false, S::Tcp, "", 0},
                      PathCase{"tcp://host:40a1", false, S::Tcp, "", 0},
                      PathCase{"tcp://:4001", false, S::Tcp, "", 0},
                      PathCase{"tcp://host", false, S::Tcp, "", 0},
                      PathCase{"tcp://host/x:4001", false, S::Tcp, "", 0},
                      PathCase{"tcp://user@host:4001", false, S::Tcp, "", 0},
                      PathCase{"rfc2217://user:secret@[::1]:4001", false, S::Rfc2217, "", 0},
                      PathCase{"tcp://host?x=1:4001", false, S::Tcp, "", 0},
                      PathCase{"rfc2217://a b:1", false, S::Rfc2217, "", 0}));

TEST(NetworkPathText, DevicePathsAreNoNetworkPathsAndAddressesAreWrittenBack)
{
    EXPECT_FALSE(NetEndpoint::isNetworkPath("/dev/ttyUSB0"));
    EXPECT_FALSE(NetEndpoint::isNetworkPath("telnet://host:23"));
    // The host is stored without brackets, so they have to be put back when an IPv6 address is
    // written with its port.
    EXPECT_EQ(NetEndpoint::parse("tcp://[::1]:4001")->hostAndPort(), "[::1]:4001");
    EXPECT_EQ(NetEndpoint::parse("rfc2217://10.0.0.7:2217")->hostAndPort(), "10.0.0.7:2217");
}

}  // namespace
}  // namespace ktm
