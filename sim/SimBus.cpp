/*
 * Takes a received frame through length and CRC checks, finds the addressed modules, and lets
 * those that listen at the current line settings execute it. handle() returns either a complete
 * reply frame with the settings to send it at, or a note saying why there is none. The modules
 * keep their state between calls, so one request can change how the next is received.
 */
#include "sim/SimBus.h"

namespace ktm {

namespace {

constexpr std::uint8_t kBroadcast = 0;
// Modbus over Serial Line V1.02, 2.5.1: an RTU frame is at most 256 bytes.
constexpr std::size_t kMaxFrame = 256;

bool hasFixedLength(std::uint8_t function)
{
    return function == 0x03 || function == 0x06;
}

SimBus::Outcome silent(SimBus::Outcome::Kind kind, std::string note)
{
    SimBus::Outcome out;
    out.kind = kind;
    out.note = std::move(note);
    return out;
}

}  // namespace

SimBus::SimBus(std::vector<ModuleModel> modules) : modules_(std::move(modules)) {}

SimBus::Outcome SimBus::handle(ByteView frame, const LineSettings& line)
{
    using Kind = Outcome::Kind;
    if (frame.size() < 4) return silent(Kind::Ignored, "too short");
    if (frame.size() > kMaxFrame) return silent(Kind::Ignored, "longer than a Modbus frame");
    // The length check above keeps the size within the 16-bit parameter.
    if (!CheckCRC(frame, static_cast<std::int16_t>(frame.size()))) {
        return silent(Kind::Ignored, "bad CRC");
    }
    const std::uint8_t target = frame[0];
    const std::uint8_t function = frame[1];
    if (hasFixedLength(function) && frame.size() != 8) {
        return silent(Kind::Ignored, "bad length for function " + std::to_string(function));
    }

    // Modules that share an address are all addressed, even by a unicast frame; the first that
    // hears it replies.
    std::vector<ModuleModel*> addressed;
    for (auto& m : modules_) {
        if (target == kBroadcast || m.address() == target) addressed.push_back(&m);
    }
    if (addressed.empty()) {
        return silent(Kind::NoReply, "no module at address " + std::to_string(target));
    }

    // Drops the address in front and the two CRC bytes at the end: an 8-byte frame leaves a PDU of
    // 5.
    const ByteView pdu = frame.subspan(1, frame.size() - 3);
    Outcome out;
    bool heard = false;
    for (ModuleModel* m : addressed) {
        if (!m->hears(line)) continue;
        // Captured before executing: the request may change the address or line settings.
        const std::uint8_t ownAddress = m->address();
        const LineSettings ownLine = m->activeLine();
        const int ownBits = m->activeBitsPerCharacter();
        Bytes replyPdu = m->execute(pdu);
        // Later modules have executed the request by now, but their replies are dropped.
        if (heard) continue;
        heard = true;
        out.kind = Kind::Reply;
        out.reply.reserve(replyPdu.size() + 3);
        out.reply.push_back(target == kBroadcast ? ownAddress : target);
        out.reply.insert(out.reply.end(), replyPdu.begin(), replyPdu.end());
        AppendCRC(out.reply);
        out.line = ownLine;
        out.bitsPerCharacter = ownBits;
    }
    if (!heard) {
        // There is at least one addressed module here, since an empty list returned earlier. The
        // note describes only the first.
        const ModuleModel& first = *addressed.front();
        return silent(Kind::Ignored, "line " + line.describe() + "; module " +
                                         std::to_string(first.address()) + " expects " +
                                         first.activeLine().describe());
    }
    return out;
}

}  // namespace ktm
