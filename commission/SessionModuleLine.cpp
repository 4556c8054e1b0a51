/*
 * Turns register reads, writes and restarts into Modbus frames and their outcomes into LineReply
 * values. Each of them ends in transact, which gives the frame to the session, waits for the
 * outcome and adds up wire time. The constructor builds the link over a one-entry port map and the
 * session over that link, but opens nothing: open has to succeed before a request can reach the
 * device, and the line parameters it stores set how long later requests wait.
 */
#include "commission/SessionModuleLine.h"

#include <time.h>

#include "link/PortMap.h"
#include "link/PosixSerialLibrary.h"
#include "link/Session.h"
#include "link/cComm.h"
#include "protocol/ModbusException.h"
#include "protocol/ModbusRequest.h"

namespace ktm {

namespace {

// The device is the only port of its own map.
constexpr int kPort = 1;
// A read reply of one register: station, function, count, two bytes, CRC.
constexpr std::size_t kReadReplyBytes = 7;
// A write is answered by an echo: station, function, two address bytes, two value bytes, CRC.
constexpr std::size_t kEchoBytes = 8;

}  // namespace

SessionModuleLine::SessionModuleLine(std::string devicePath, GuardSettings guards,
                                     std::chrono::microseconds replyTimeout)
    : devicePath_(std::move(devicePath)), guards_(guards), replyTimeout_(replyTimeout)
{
    PortMap map;
    map.set(kPort, devicePath_);
    // The link comes first because the session is built on it; members are destroyed in reverse
    // order, so the session also goes first.
    link_ = std::make_unique<cComm>(std::make_unique<PosixSerialLibrary>(map), clock_);
    session_ = std::make_unique<Session>(*link_, [this] { return guards_.resetGuard; });
}

SessionModuleLine::~SessionModuleLine()
{
    close();
}

std::optional<std::string> SessionModuleLine::open(const LineParameters& line)
{
    // Closing first lets a caller open again at another rate without a close of its own.
    close();
    line_ = line;
    const auto result = link_->Open(kPort, line);
    if (result == cComm::OpenResult::Opened) return std::nullopt;
    if (result == cComm::OpenResult::RateNotInTable) {
        return "the PC cannot run " + devicePath_ + " at " + std::to_string(line.baud) + " baud";
    }
    return "cannot open " + devicePath_ + " at " + line.text() + ": " +
           link_->lastErrorDetail().message();
}

void SessionModuleLine::close()
{
    if (link_ && link_->PortOpen()) link_->CloseComm();
}

LineReply SessionModuleLine::transact(const Bytes& frame, std::size_t replyBytes)
{
    using K = SessionOutcome::Kind;
    // A read sends 8 bytes and expects 7, so it waits replyTimeout_ plus the line time of 15
    // bytes.
    const auto onWire = line_.lineTime(frame.size() + replyBytes);
    const SessionOutcome outcome = session_->transact(frame, replyTimeout_ + onWire);
    LineReply reply;
    switch (outcome.kind) {
        case K::Answered:
            lineTime_ += onWire;
            reply.kind = LineReply::Kind::Answered;
            // A read's value is bytes 3 and 4; a write's echoed value bytes 4 and 5.
            reply.value =
                frame[1] == ModbusRequest::kReadHoldingRegisters
                    ? static_cast<std::uint16_t>(outcome.reply[3] << 8 | outcome.reply[4])
                    : static_cast<std::uint16_t>(outcome.reply[4] << 8 | outcome.reply[5]);
            break;
        case K::Exception:
            // An exception reply has 5 bytes (station, function, code, CRC), fewer than onWire
            // counted for the expected reply.
            lineTime_ += line_.lineTime(frame.size() + 5);
            reply.kind = LineReply::Kind::Exception;
            reply.reason = "exception " + std::to_string(outcome.reply[2]) + " (" +
                           std::string(ModbusException::name(outcome.reply[2])) + ")";
            break;
        case K::NoAnswer:
            reply.kind = LineReply::Kind::NoAnswer;
            reply.reason = "no answer";
            break;
        case K::Unexpected:
            reply.kind = LineReply::Kind::BadReply;
            reply.reason = "a reply that does not answer the request";
            break;
        case K::CrcFailure:
            reply.kind = LineReply::Kind::BadReply;
            reply.reason = "a reply with a bad CRC or cut short";
            break;
        case K::NotSent:
        case K::PortFailed:
            reply.kind = LineReply::Kind::PortFailed;
            reply.reason = "the port failed: " + link_->lastErrorDetail().message();
            break;
    }
    return reply;
}

LineReply SessionModuleLine::read(std::uint8_t station, RegisterId reg)
{
    return transact(ModbusRequest::read(station, RegisterMap::info(reg).address), kReadReplyBytes);
}

LineReply SessionModuleLine::write(std::uint8_t station, RegisterId reg, std::uint16_t bits)
{
    return transact(ModbusRequest::write(station, RegisterMap::info(reg).address, bits),
                    kEchoBytes);
}

LineReply SessionModuleLine::restart(std::uint8_t station)
{
    // A restart is an ordinary register write whose value is the restart guard given at
    // construction.
    return write(station, RegisterId::Restart, guards_.restartGuard);
}

std::int64_t SessionModuleLine::nowUs() const
{
    return clock_.nowUs();
}

void SessionModuleLine::pause(std::chrono::microseconds time)
{
    // The nanosecond field must stay below one second, hence the split: 1500000 µs becomes 1 s and
    // 500000000 ns.
    timespec t{static_cast<time_t>(time.count() / 1000000),
               static_cast<long>(time.count() % 1000000) * 1000};
    // A signal can end the sleep early; nanosleep then leaves the remaining time in t, so the next
    // turn sleeps only the rest.
    while (::nanosleep(&t, &t) != 0) {
    }
}

}  // namespace ktm
