/*
 * Reads and writes single registers over a serial port and turns what happened into a value or a
 * Failure with its exit status. open() comes first; read() and write() then build a request and
 * hand it to transact(), which sends it through the session and repeats it when another try may
 * help. Each try goes to the trace if there is one, and judge() words the last outcome. Messages
 * about the port also draw on the device path and the link's last error.
 */
#include "cli/ModuleClient.h"

#include <cmath>

#include "cli/FrameTrace.h"
#include "cli/PortMessages.h"
#include "link/PosixSerialLibrary.h"
#include "link/cComm.h"
#include "protocol/ModbusException.h"
#include "protocol/ModbusRequest.h"
#include "protocol/NumberText.h"
#include "protocol/RtuFramer.h"

namespace ktm {

namespace {

// The device is the only port of its own map.
constexpr int kPort = 1;

// Rounds to a tenth of a millisecond: 1234567 us becomes 12345.67, then 12346, then "1.2346 s".
std::string seconds(std::chrono::microseconds t)
{
    return NumberText::shortest(std::round(t.count() / 100.0) / 10000.0) + " s";
}

// Silence, a damaged reply or a reply to something else may pass with another try. An exception is
// the module's own answer, and a request not sent or a failed port ends the tries at once.
bool retryable(SessionOutcome::Kind kind)
{
    using K = SessionOutcome::Kind;
    return kind == K::NoAnswer || kind == K::CrcFailure || kind == K::Unexpected;
}

}  // namespace

ModuleClient::ModuleClient(std::string devicePath, GuardSettings guards, int retries,
                           const FrameTrace* trace)
    : devicePath_(std::move(devicePath)), guards_(guards), retries_(retries), trace_(trace)
{
    PortMap map;
    map.set(kPort, devicePath_);
    link_ = std::make_unique<cComm>(std::make_unique<PosixSerialLibrary>(map), clock_);
    // The session is given the link itself, so the link has to exist first. The guard is fetched
    // through this object at each call of the lambda, not copied when the session is made.
    session_ = std::make_unique<Session>(*link_, [this] { return guards_.resetGuard; });
}

ModuleClient::~ModuleClient()
{
    close();
}

std::optional<Failure> ModuleClient::open(const LineParameters& line)
{
    // Lets go of a port opened earlier, so a client can be opened again with other line
    // parameters. They are stored before the attempt because openFailure() reads them.
    close();
    line_ = line;
    const auto result = link_->Open(kPort, line);
    if (result == cComm::OpenResult::Opened) return std::nullopt;
    // The rate was the caller's choice, so it counts as bad usage and not as a port failure.
    if (result == cComm::OpenResult::RateNotInTable) {
        return Failure{ExitCode::Usage,
                       "a rate the PC cannot use: " + std::to_string(line.baud) + " baud"};
    }
    return openFailure();
}

void ModuleClient::close()
{
    // Does nothing while no port is open, so open() and the destructor can call it without asking.
    if (link_ && link_->PortOpen()) link_->CloseComm();
}

Failure ModuleClient::openFailure() const
{
    return PortMessages::openFailure(devicePath_, link_->lastErrorDetail(), line_);
}

SessionOutcome ModuleClient::attempt(const Bytes& frame, std::chrono::microseconds timeout)
{
    return session_->transact(frame, timeout);
}

SessionOutcome ModuleClient::transact(const Bytes& frame, std::chrono::microseconds timeout)
{
    SessionOutcome outcome;
    // retries_ counts the repeats after the first try: 2 allows three tries, each with the full
    // time-out. It must not be negative, or no request goes out. Only the last outcome is
    // returned; the earlier ones show in the trace alone.
    for (int tries = 0; tries <= retries_; ++tries) {
        outcome = attempt(frame, timeout);
        traceOutcome(outcome);
        if (!retryable(outcome.kind)) break;
    }
    return outcome;
}

void ModuleClient::traceOutcome(const SessionOutcome& outcome) const
{
    if (trace_ == nullptr) return;
    using K = SessionOutcome::Kind;
    // A request that could not be sent is still shown, marked as such, and has no second line.
    trace_->frame(outcome.sentUs, "TX", outcome.request,
                  outcome.kind == K::NotSent ? "not sent" : "");
    switch (outcome.kind) {
        case K::Answered:
            // The delay runs from sending to reply: sent at 1000 and answered at 13500 gives
            // "after 12500 us".
            trace_->frame(outcome.repliedUs, "RX", outcome.reply,
                          "after " + std::to_string(outcome.repliedUs - outcome.sentUs) + " us");
            break;
        case K::Exception:
            trace_->frame(outcome.repliedUs, "RX", outcome.reply, "exception");
            break;
        case K::Unexpected:
            trace_->frame(outcome.repliedUs, "RX", outcome.reply, "does not answer the request");
            break;
        case K::CrcFailure:
            trace_->frame(outcome.repliedUs, "RX", outcome.reply,
                          outcome.overlong ? "more bytes than any reply holds" : "CRC failure");
            break;
        case K::NoAnswer:
            trace_->note("no answer");
            break;
        case K::NotSent:
            break;
        case K::PortFailed:
            trace_->note("the port failed");
            break;
    }
}

std::optional<Failure> ModuleClient::judge(const SessionOutcome& outcome, int station,
                                           std::chrono::microseconds timeout)
{
    using K = SessionOutcome::Kind;
    const std::string who = "station " + std::to_string(station);
    // Tested before the kind, since an overlong outcome can come as a CRC failure and would
    // otherwise be reported as one.
    if (outcome.overlong) {
        return Failure{ExitCode::BadReply,
                       "malformed reply from " + who + ": " +
                           std::to_string(RtuFramer::kMaxFrameBytes) +
                           " bytes and more came without its answer, more than any reply holds; "
                           "something keeps sending on the line"};
    }
    switch (outcome.kind) {
        case K::Answered:
            return std::nullopt;
        case K::Exception: {
            // An exception reply holds the station, the function with its top bit set, then the
            // code. A reply too short to hold the code is reported as 00.
            const std::uint8_t code = outcome.reply.size() > 2 ? outcome.reply[2] : 0;
            char hex[8];
            std::snprintf(hex, sizeof hex, "%02X", code);
            return Failure{ExitCode::Exception, who + " answered with Modbus exception " + hex +
                                                    " (" +
                                                    std::string(ModbusException::name(code)) + ")"};
        }
        case K::Unexpected:
            return Failure{ExitCode::BadReply,
                           "malformed reply from " + who +
                               " (it does not answer the request): " + GetHEXString(outcome.reply)};
        case K::CrcFailure:
            return Failure{ExitCode::BadReply, "CRC failure in the reply from " + who + ": " +
                                                   GetHEXString(outcome.reply)};
        case K::NoAnswer:
            return Failure{ExitCode::NoAnswer,
                           "no answer from " + who + " within " + seconds(timeout)};
        case K::NotSent:
            return Failure{ExitCode::PortFailed, "the request to " + who + " could not be sent"};
        case K::PortFailed:
            return Failure{ExitCode::PortFailed, "the port vanished while waiting for " + who};
    }
    // Reached only by a kind the switch does not name.
    return Failure{ExitCode::Failure, "unknown outcome"};
}

// Call it only once judge() has found no failure: at() throws when bytes 3 and 4 are not there.
// The high byte comes first, so 00 EA gives 234.
std::uint16_t ModuleClient::valueOf(const SessionOutcome& answered)
{
    // A read's answer: station, 03, byte count, value high, value low, CRC.
    return static_cast<std::uint16_t>(answered.reply.at(3) << 8 | answered.reply.at(4));
}

std::variant<std::uint16_t, Failure> ModuleClient::read(std::uint8_t station,
                                                        const RegisterInfo& info,
                                                        std::chrono::microseconds timeout)
{
    const auto outcome = transact(ModbusRequest::read(station, info.address), timeout);
    if (auto failure = judge(outcome, station, timeout)) {
        // The failure is passed itself, not a copy of its message, and the field's name is then
        // put in front of whatever text it holds.
        PortMessages::explainLoss(*failure, devicePath_, link_->lastErrorDetail());
        failure->message = "reading " + std::string(info.name) + ": " + failure->message;
        return *failure;
    }
    return valueOf(outcome);
}

// Succeeds on an accepted answer, or on silence when the station is 0. A broadcast that could not
// be sent or that lost its port still fails. The register is not read back here.
std::optional<Failure> ModuleClient::write(std::uint8_t station, const RegisterInfo& info,
                                           std::uint16_t bits, std::chrono::microseconds timeout)
{
    const auto outcome = transact(ModbusRequest::write(station, info.address, bits), timeout);
    // Nobody answers a broadcast.
    if (station == 0 && outcome.kind == SessionOutcome::Kind::NoAnswer) return std::nullopt;
    if (auto failure = judge(outcome, station, timeout)) {
        PortMessages::explainLoss(*failure, devicePath_, link_->lastErrorDetail());
        failure->message = "writing " + std::string(info.name) + ": " + failure->message;
        return failure;
    }
    return std::nullopt;
}

}  // namespace ktm
