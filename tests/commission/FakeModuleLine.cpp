/*
 * Simulates modules on a serial line in memory. A request is logged in calls, passes a kill moment
 * and the port check, looks for a module that hears it, acts, passes a second kill moment, and
 * then advances the virtual clock with its reply. Writes change only the registers; a restart
 * derives the active line settings from them.
 */
#include "FakeModuleLine.h"

#include "commission/Commissioner.h"
#include "link/SerialCodes.h"

namespace ktm {

// The active settings keep their default and aren't computed from these registers, so changing a
// line register here alone doesn't move the module to another line until a restart.
FakeModuleLine::FakeModule FakeModuleLine::FakeModule::factory(std::uint16_t randomId)
{
    FakeModule m;
    m.registers = {
        {RegisterId::Address, 1},    {RegisterId::Baud, 5},
        {RegisterId::Parity, 0},     {RegisterId::StopBits, 0},
        {RegisterId::UpdateTime, 1}, {RegisterId::Offset, 0},
        {RegisterId::LedMode, 1},    {RegisterId::RandomId, randomId},
    };
    return m;
}

std::optional<std::string> FakeModuleLine::open(const LineParameters& line)
{
    // Logged first, so failed attempts show in calls too. A failure leaves open_ and line_ as an
    // earlier open set them.
    calls.push_back("open " + line.text());
    if (portFails) return "cannot open /dev/fake: no such device";
    // As the real lines: the serial library has no code for some of the module's rates.
    if (!sio::hasBaudRate(line.baud)) return "the PC cannot run /dev/fake at " + line.text();
    open_ = true;
    line_ = line;
    return std::nullopt;
}

// With two modules at address 1 on the same line settings, the earlier one in modules takes the
// request.
FakeModuleLine::FakeModule* FakeModuleLine::hearing(std::uint8_t station)
{
    for (auto& m : modules) {
        if (m.active == line_ && (station == 0 || m.registers[RegisterId::Address] == station)) {
            return &m;
        }
    }
    return nullptr;
}

void FakeModuleLine::moment()
{
    // With an open port, killAt 3 strikes the second request before the module acts, and 4 strikes
    // it afterwards.
    if (++moments == killAt) throw Killed{};
    // Even moments follow the module's action.
    if (moments % 2 == 0 && killAfter == calls.back()) {
        // Cleared before the throw, so that a resumed run can repeat the same request without
        // being killed again.
        killAfter.reset();
        throw Killed{};
    }
}

LineReply FakeModuleLine::silence()
{
    nowUs_ += kTimeoutUs;
    return {LineReply::Kind::NoAnswer, 0, "no answer"};
}

LineReply FakeModuleLine::read(std::uint8_t station, RegisterId reg)
{
    calls.push_back("read " + std::to_string(station) + " " +
                    std::string(RegisterMap::info(reg).name));
    moment();
    if (!open_) return {LineReply::Kind::PortFailed, 0, "the port is closed"};
    FakeModule* m = hearing(station);
    moment();
    if (m == nullptr) return silence();
    nowUs_ += line_.lineTime(15).count();
    return {LineReply::Kind::Answered, m->registers[reg], {}};
}

LineReply FakeModuleLine::write(std::uint8_t station, RegisterId reg, std::uint16_t bits)
{
    calls.push_back("write " + std::to_string(station) + " " +
                    std::string(RegisterMap::info(reg).name) + " " + std::to_string(bits));
    moment();
    if (!open_) return {LineReply::Kind::PortFailed, 0, "the port is closed"};
    FakeModule* m = hearing(station);
    // A new address counts at once, because hearing() reads the register: the next request has to
    // use the new station.
    if (m != nullptr && m->writesStick) m->registers[reg] = bits;
    moment();
    if (m == nullptr) return silence();
    nowUs_ += line_.lineTime(16).count();
    return {LineReply::Kind::Answered, bits, {}};
}

LineReply FakeModuleLine::restart(std::uint8_t station)
{
    calls.push_back("restart " + std::to_string(station));
    moment();
    if (!open_) return {LineReply::Kind::PortFailed, 0, "the port is closed"};
    FakeModule* m = hearing(station);
    if (m != nullptr) {
        m->active = m->silentAfterRestart ? LineParameters{300, 0, 1}
                                          : Commissioner::lineOf(m->registers, m->active);
    }
    moment();
    if (m == nullptr) return silence();
    // Timed at the port's settings, even if the module has just moved to others.
    nowUs_ += line_.lineTime(16).count();
    return {LineReply::Kind::Answered, 0x5AA5, {}};
}

}  // namespace ktm
