/*
 * Splits the byte stream from a Telnet server into plain data, option answers and
 * sub-negotiations, and builds the escaped bytes for the other direction. Received bytes run
 * through a state machine whose state outlives the call, so a command may arrive in pieces.
 * Requests and answers share one output queue and one pair of option tables; the asked flag there
 * tells a reply from a new demand. Nothing queued leaves by itself: the caller has to collect it
 * after receiving.
 */
#include "link/TelnetCodec.h"

namespace ktm {

namespace {

// Options we agree to perform ourselves. The greeting offers the same three, so a new one belongs
// in both places.
bool wantedLocal(std::uint8_t option)
{
    return option == TelnetCodec::kBinary || option == TelnetCodec::kSuppressGoAhead ||
           option == TelnetCodec::kComPortOption;
}

// The server's ECHO is refused: an echo of requests would read as a reply.
bool wantedRemote(std::uint8_t option)
{
    return option == TelnetCodec::kBinary || option == TelnetCodec::kSuppressGoAhead;
}

}  // namespace

// On a fresh codec this gives five requests of three bytes, 15 in all, plus whatever answers were
// already queued.
Bytes TelnetCodec::greeting()
{
    for (const std::uint8_t option : {kBinary, kSuppressGoAhead, kComPortOption}) {
        request(kWill, option);
    }
    for (const std::uint8_t option : {kBinary, kSuppressGoAhead}) request(kDo, option);
    return takeOutput();
}

void TelnetCodec::send(std::uint8_t verb, std::uint8_t option)
{
    output_.insert(output_.end(), {kIac, verb, option});
}

void TelnetCodec::request(std::uint8_t verb, std::uint8_t option)
{
    OptionState& s = verb == kWill ? local_[option] : remote_[option];
    // An option already on, or with its request still unanswered, is not asked for again.
    if (s.on || s.asked) return;
    s.asked = true;
    send(verb, option);
}

// DO and DONT concern our side, WILL and WONT the server's. After our WILL 44, a DO 44 only
// switches the option on; an unasked DO 0 is also answered with WILL 0, and WILL 1 gets DONT 1.
void TelnetCodec::negotiate(std::uint8_t verb, std::uint8_t option)
{
    const bool forLocal = verb == kDo || verb == kDont;
    OptionState& s = forLocal ? local_[option] : remote_[option];
    const bool enable = verb == kDo || verb == kWill;
    const bool wanted = forLocal ? wantedLocal(option) : wantedRemote(option);
    const std::uint8_t yes = forLocal ? kWill : kDo;
    const std::uint8_t no = forLocal ? kWont : kDont;
    // Read before the flag is cleared, since whatever comes now settles the request.
    const bool answered = s.asked;
    s.asked = false;
    if (enable) {
        if (s.on) return;
        if (wanted) {
            s.on = true;
            s.refused = false;
            if (!answered) send(yes, option);
        } else {
            send(no, option);
        }
        return;
    }
    // Only a DONT that meets a pending offer counts as refusal, not one that ends an option in
    // use.
    if (forLocal && answered) s.refused = true;
    if (!s.on) return;
    s.on = false;
    send(no, option);
}

void TelnetCodec::receive(ByteView in, Bytes& data)
{
    for (const std::uint8_t b : in) {
        switch (state_) {
            case State::Data:
                if (b == kIac) {
                    state_ = State::Iac;
                } else {
                    data.push_back(b);
                }
                break;
            case State::Iac:
                if (b == kIac) {
                    data.push_back(b);
                    state_ = State::Data;
                } else if (b >= kWill && b <= kDont) {
                    // Kept in a member because the option byte may come only with the next call.
                    verb_ = b;
                    state_ = State::Negotiate;
                } else if (b == kSb) {
                    state_ = State::SbOption;
                } else {
                    // NOP, GA, DM, AYT and the other one-byte commands mean nothing here.
                    state_ = State::Data;
                }
                break;
            case State::Negotiate:
                negotiate(verb_, b);
                state_ = State::Data;
                break;
            case State::SbOption:
                sb_ = Subnegotiation{b, {}};
                sbCut_ = false;
                state_ = State::SbValue;
                break;
            case State::SbValue:
                if (b == kIac) {
                    state_ = State::SbIac;
                } else if (sb_.value.size() < kMaxSubnegotiation) {
                    sb_.value.push_back(b);
                } else {
                    // A value with bytes beyond the limit is not handed out at all, not even its
                    // start.
                    sbCut_ = true;
                }
                break;
            case State::SbIac:
                if (b == kIac) {
                    if (sb_.value.size() < kMaxSubnegotiation) sb_.value.push_back(b);
                    state_ = State::SbValue;
                    break;
                }
                // IAC SE ends it; any other command after IAC ends it too (a server that
                // forgot SE), and is dropped with it.
                if (!sbCut_) subnegotiations_.push_back(std::move(sb_));
                sb_ = {};
                state_ = State::Data;
                break;
        }
    }
}

Bytes TelnetCodec::takeOutput()
{
    Bytes out;
    // The swap empties the queue, so no answer is sent twice.
    out.swap(output_);
    return out;
}

std::vector<TelnetCodec::Subnegotiation> TelnetCodec::takeSubnegotiations()
{
    std::vector<Subnegotiation> out;
    out.swap(subnegotiations_);
    return out;
}

Bytes TelnetCodec::escape(ByteView data)
{
    Bytes out;
    out.reserve(data.size() + 8);
    for (const std::uint8_t b : data) {
        out.push_back(b);
        if (b == kIac) out.push_back(b);
    }
    return out;
}

// Option 44 with value 01 FF becomes FF FA 2C 01 FF FF FF F0.
Bytes TelnetCodec::subnegotiation(std::uint8_t option, ByteView value)
{
    Bytes out{kIac, kSb, option};
    const Bytes escaped = escape(value);
    out.insert(out.end(), escaped.begin(), escaped.end());
    out.insert(out.end(), {kIac, kSe});
    return out;
}

}  // namespace ktm
