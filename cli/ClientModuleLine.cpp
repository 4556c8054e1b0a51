#include "cli/ClientModuleLine.h"

#include <time.h>

#include "cli/ModuleClient.h"
#include "protocol/ModbusRequest.h"

namespace ktm {

namespace {

// A read reply of one register: station, function, count, two bytes, CRC; a write's echo.
constexpr std::size_t kReadReplyBytes = 7;
constexpr std::size_t kEchoBytes = 8;

LineReply::Kind kindOf(SessionOutcome::Kind kind)
{
    using K = SessionOutcome::Kind;
    switch (kind) {
        case K::Answered:
            return LineReply::Kind::Answered;
        case K::Exception:
            return LineReply::Kind::Exception;
        case K::NoAnswer:
            return LineReply::Kind::NoAnswer;
        case K::Unexpected:
        case K::CrcFailure:
            return LineReply::Kind::BadReply;
        case K::NotSent:
        case K::PortFailed:
            return LineReply::Kind::PortFailed;
    }
    return LineReply::Kind::BadReply;
}

}  // namespace

ClientModuleLine::ClientModuleLine(ModuleClient& client, std::chrono::microseconds replyTimeout)
    : client_(client), replyTimeout_(replyTimeout)
{
}

std::optional<std::string> ClientModuleLine::open(const LineParameters& line)
{
    if (auto failure = client_.open(line)) {
        return failure->message;
    }
    return std::nullopt;
}

void ClientModuleLine::close()
{
    client_.close();
}

LineReply ClientModuleLine::transact(const Bytes& frame, std::size_t replyBytes)
{
    // The time-out counts from the end of the request; both frames' line time comes on top.
    const auto timeout = replyTimeout_ + client_.line().lineTime(frame.size() + replyBytes);
    const SessionOutcome outcome = client_.transact(frame, timeout);
    LineReply reply;
    reply.kind = kindOf(outcome.kind);
    if (auto failure = ModuleClient::judge(outcome, frame[0], timeout)) {
        reply.reason = failure->message;
    } else if (frame[1] == ModbusRequest::kReadHoldingRegisters) {
        reply.value = ModuleClient::valueOf(outcome);
    } else {
        // A write's echo carries the value in bytes 4 and 5.
        reply.value = static_cast<std::uint16_t>(outcome.reply.at(4) << 8 | outcome.reply.at(5));
    }
    return reply;
}

LineReply ClientModuleLine::read(std::uint8_t station, RegisterId reg)
{
    LineReply reply =
        transact(ModbusRequest::read(station, RegisterMap::info(reg).address), kReadReplyBytes);
    if (reg == RegisterId::RandomId && reply.answered()) lastRandomId_ = reply.value;
    return reply;
}

LineReply ClientModuleLine::write(std::uint8_t station, RegisterId reg, std::uint16_t bits)
{
    // The session takes only an echo of the register and value written as the answer.
    return transact(ModbusRequest::write(station, RegisterMap::info(reg).address, bits),
                    kEchoBytes);
}

LineReply ClientModuleLine::restart(std::uint8_t station)
{
    return write(station, RegisterId::Restart, client_.guards().restartGuard);
}

std::int64_t ClientModuleLine::nowUs() const
{
    return client_.clock().nowUs();
}

void ClientModuleLine::pause(std::chrono::microseconds time)
{
    timespec t{static_cast<time_t>(time.count() / 1000000),
               static_cast<long>(time.count() % 1000000) * 1000};
    // A signal ends the pause early: the run then sees its stop request sooner.
    ::nanosleep(&t, nullptr);
}

}  // namespace ktm
