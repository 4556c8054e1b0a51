#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "cli/ExitCode.h"
#include "link/Session.h"
#include "platform/posix/MonotonicClock.h"
#include "protocol/GuardSettings.h"
#include "protocol/LineParameters.h"
#include "protocol/RegisterMap.h"

namespace ktm {

class cComm;
class FrameTrace;

// Why a command stopped, with the exit status it ends with.
struct Failure {
    ExitCode code;
    std::string message;
};

// One device path driven at line speed: requests go out through the link's session and a reply
// counts as soon as its length and CRC say it is whole. Failed transactions are repeated up to
// the retries given (not an exception, nor a port that failed).
class ModuleClient {
public:
    ModuleClient(std::string devicePath, GuardSettings guards, int retries,
                 const FrameTrace* trace);
    ~ModuleClient();
    ModuleClient(const ModuleClient&) = delete;
    ModuleClient& operator=(const ModuleClient&) = delete;

    std::optional<Failure> open(const LineParameters& line);
    void close();
    const LineParameters& line() const { return line_; }
    const GuardSettings& guards() const { return guards_; }
    // The one session of every open(): its statistics and frames span the whole run.
    Session& session() { return *session_; }
    const TickClock& clock() const { return clock_; }

    // One transaction with the retries; the outcome of the last attempt.
    SessionOutcome transact(const Bytes& frame, std::chrono::microseconds timeout);
    // A single attempt, no retries, no trace.
    SessionOutcome attempt(const Bytes& frame, std::chrono::microseconds timeout);

    std::variant<std::uint16_t, Failure> read(std::uint8_t station, const RegisterInfo& info,
                                              std::chrono::microseconds timeout);
    std::optional<Failure> write(std::uint8_t station, const RegisterInfo& info, std::uint16_t bits,
                                 std::chrono::microseconds timeout);

    // What went wrong in words, and the exit status for it; nothing for Answered.
    static std::optional<Failure> judge(const SessionOutcome& outcome, int station,
                                        std::chrono::microseconds timeout);
    // The register value of a read's answer.
    static std::uint16_t valueOf(const SessionOutcome& answered);

private:
    Failure openFailure() const;
    void traceOutcome(const SessionOutcome& outcome) const;

    std::string devicePath_;
    GuardSettings guards_;
    int retries_;
    const FrameTrace* trace_;
    MonotonicClock clock_;
    std::unique_ptr<cComm> link_;
    std::unique_ptr<Session> session_;
    LineParameters line_;
};

}  // namespace ktm
