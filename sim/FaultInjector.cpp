#include "sim/FaultInjector.h"

#include <algorithm>
#include <charconv>

namespace ktm {

namespace {

struct Named {
    std::string_view name;
    FaultInjector::Kind kind;
    bool takesValue;
    bool needsValue;
};

constexpr Named kNames[] = {
    {"silent", FaultInjector::Kind::Silent, false, false},
    {"corrupt-byte", FaultInjector::Kind::CorruptByte, false, false},
    {"truncate", FaultInjector::Kind::Truncate, false, false},
    {"double", FaultInjector::Kind::Double, false, false},
    {"split", FaultInjector::Kind::Split, true, true},
    {"noise", FaultInjector::Kind::Noise, true, false},
    {"flood", FaultInjector::Kind::Flood, true, true},
    {"delay", FaultInjector::Kind::Delay, true, true},
    {"exit-mid-reply", FaultInjector::Kind::ExitMidReply, false, false},
};

std::optional<int> parseCount(std::string_view text, int min, int max)
{
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

// The first half of a reply, at least one byte.
std::size_t halfOf(const Bytes& reply)
{
    return std::max<std::size_t>(1, reply.size() / 2);
}

}  // namespace

std::optional<FaultInjector::Fault> FaultInjector::parse(std::string_view text)
{
    const auto colon = text.find(':');
    const std::string_view word = text.substr(0, colon);
    for (const Named& n : kNames) {
        if (word != n.name) continue;
        Fault fault{n.kind, n.kind == Kind::Noise ? kDefaultNoiseGapMs : 0};
        if (colon == std::string_view::npos) {
            if (n.needsValue) return std::nullopt;
            return fault;
        }
        if (!n.takesValue) return std::nullopt;
        const auto value = n.kind == Kind::Flood ? parseCount(text.substr(colon + 1), 1, kMaxFlood)
                                                 : parseCount(text.substr(colon + 1), 0, kMaxMs);
        if (!value) return std::nullopt;
        fault.value = *value;
        return fault;
    }
    return std::nullopt;
}

std::string FaultInjector::name(const Fault& fault)
{
    for (const Named& n : kNames) {
        if (n.kind != fault.kind) continue;
        std::string out(n.name);
        if (n.takesValue) out += ":" + std::to_string(fault.value);
        return out;
    }
    return "none";
}

FaultInjector::FaultInjector(Fault fault, std::optional<unsigned> count, std::uint32_t seed,
                             unsigned after)
    : fault_(fault), remaining_(count), untouched_(after), random_(seed)
{
}

Bytes FaultInjector::randomBytes(std::size_t n)
{
    Bytes out(n);
    std::uniform_int_distribution<int> byte(0, 255);
    for (auto& b : out) b = static_cast<std::uint8_t>(byte(random_));
    return out;
}

FaultInjector::Shaped FaultInjector::shape(const Bytes& reply, int transmissionMs)
{
    Shaped out;
    bool active = fault_.kind != Kind::None && (!remaining_ || *remaining_ > 0);
    if (active && !reply.empty() && untouched_ > 0) {
        --untouched_;
        active = false;
    }
    if (!active || reply.empty()) {
        out.bursts.push_back({0, reply, false});
        return out;
    }
    if (remaining_) --*remaining_;
    out.note = "fault " + name(fault_);

    const auto half = static_cast<std::ptrdiff_t>(halfOf(reply));
    switch (fault_.kind) {
        case Kind::Silent:
            break;
        case Kind::CorruptByte: {
            Bytes damaged = reply;
            damaged[damaged.size() / 2] ^= 0xFF;
            out.bursts.push_back({0, std::move(damaged), false});
            break;
        }
        case Kind::Truncate:
            out.bursts.push_back({0, Bytes(reply.begin(), reply.begin() + half), false});
            break;
        case Kind::Double:
            out.bursts.push_back({0, reply, false});
            out.bursts.push_back({transmissionMs, reply, false});
            break;
        case Kind::Split:
            out.bursts.push_back({0, Bytes(reply.begin(), reply.begin() + half), false});
            out.bursts.push_back({fault_.value, Bytes(reply.begin() + half, reply.end()), false});
            break;
        case Kind::Noise: {
            std::uniform_int_distribution<std::size_t> length(1, kMaxNoiseBytes);
            out.bursts.push_back({0, reply, false});
            out.bursts.push_back(
                {transmissionMs + fault_.value, randomBytes(length(random_)), false});
            break;
        }
        case Kind::Flood:
            out.bursts.push_back({0, randomBytes(static_cast<std::size_t>(fault_.value)), false});
            break;
        case Kind::Delay:
            out.bursts.push_back({fault_.value, reply, false});
            break;
        case Kind::ExitMidReply:
            out.bursts.push_back({0, Bytes(reply.begin(), reply.begin() + half), true});
            break;
        case Kind::None:
            break;
    }
    return out;
}

}  // namespace ktm
