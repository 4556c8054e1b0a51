/*
 * Produces a repeatable stream of console requests and works out what should come back for them.
 * Reads and writes both go through consoleRequest(), which lets the console's own table and
 * builder make the bytes. expectedReply() runs a request on a model, so a caller comparing a whole
 * run has to pass the requests in the order they were sent. expectedUpdates() then turns a
 * register value into the field change of that read.
 */
#include "ExchangePlan.h"

#include <cstdlib>
#include <string>

#include "console/CommandOutcome.h"
#include "console/CommandTable.h"

namespace ktm {

namespace {

// Tenths as the console shows them: 217 -> "21.7", 230 -> "23", -5 -> "-0.5".
std::string tenthsText(int tenths)
{
    // The sign is put in front separately because -5 / 10 is 0 in integers and would lose the
    // minus.
    const int whole = std::abs(tenths) / 10;
    const int fraction = std::abs(tenths) % 10;
    std::string text = tenths < 0 ? "-" : "";
    text += std::to_string(whole);
    if (fraction != 0) text += "." + std::to_string(fraction);
    return text;
}

// Both bounds can be drawn. Commands that take no value have a draw as well, which nextWrite()
// drops.
struct WriteRange {
    std::string_view button;
    int min;  // value (value writes, in the unit of the box) or list position
    int max;
};

// Inside the module's ranges, so that every write is taken (the update time's 0 aside).
constexpr WriteRange kWrites[] = {
    {"Command13", 0, 0}, {"Command3", -128, 127}, {"Command10", 0, 2},    {"Command16", 1, 3600},
    {"Command31", 0, 0}, {"Command17", 0, 3},     {"Command27", 0, 3600}, {"Command32", 0, 0},
    {"Command25", 0, 1}, {"Command6", 2, 11},     {"Command14", 0, 0},    {"Command64", 0, 1},
    {"Command60", 0, 2},
};

}  // namespace

std::optional<PlannedExchange> consoleRequest(std::string_view button, std::string_view sourceText,
                                              int listPosition)
{
    const CommandEntry* command = CommandTable::find(button);
    if (command == nullptr) return std::nullopt;
    CommandInput input;
    input.stationAddress = "1";
    input.sourceText = sourceText;
    input.listPosition = listPosition;
    const CommandOutcome outcome = CommandOutcome::of(*command, input);
    if (!outcome.request || !outcome.pendingRequest) return std::nullopt;
    return PlannedExchange{command, codeOf(*outcome.pendingRequest), *outcome.request};
}

ExchangePlan::ExchangePlan(std::uint32_t seed) : random_(seed)
{
    // The plan keeps pointers into the table, so its entries must outlive the plan.
    for (const CommandEntry& c : CommandTable::all()) {
        if (c.reads()) reads_.push_back(&c);
    }
}

PlannedExchange ExchangePlan::next()
{
    // Counts 0, 1 and 2 give reads, 3 a write, 4 to 6 reads again, 7 the next write.
    if (count_++ % 4 == 3) return nextWrite();
    const CommandEntry* read = reads_[readIndex_++ % reads_.size()];
    // value() throws if the builder refuses the command, so a broken table entry cannot pass
    // unnoticed.
    return consoleRequest(read->button).value();
}

PlannedExchange ExchangePlan::nextWrite()
{
    const WriteRange& w = kWrites[writeIndex_++ % std::size(kWrites)];
    const CommandEntry* command = CommandTable::find(w.button);
    int value = std::uniform_int_distribution<int>(w.min, w.max)(random_);
    // Zero lies outside the entry's 1 to 3600 and comes up about once in eight turns. Only this
    // command takes the extra draw.
    if (w.button == "Command16" && random_() % 8 == 0) value = 0;  // refused by the module
    switch (command->sends->kind) {
        case CommandKind::ListWrite:
            return consoleRequest(w.button, {}, value).value();
        case CommandKind::ValueWrite: {
            // The builder gets text as typed in the box: a drawn 25 becomes "2.5" for a register
            // in tenths and "25" for others.
            const std::string text =
                RegisterMap::info(command->sends->reg).kind == ValueKind::Tenths
                    ? tenthsText(value)
                    : std::to_string(value);
            return consoleRequest(w.button, text).value();
        }
        default:
            return consoleRequest(w.button).value();
    }
}

Bytes expectedReply(ModuleModel& model, ByteView request)
{
    // address | PDU | CRC
    Bytes reply{request[0]};
    // Drops the address in front and the two CRC bytes behind: 8 bytes leave the 5 from index 1.
    // Fewer than 3 bytes would make the length wrap round.
    const Bytes pdu = model.execute(request.subspan(1, request.size() - 3));
    reply.insert(reply.end(), pdu.begin(), pdu.end());
    AppendCRC(reply);
    return reply;
}

std::vector<FieldUpdate> expectedUpdates(const CommandEntry& read, std::uint16_t value)
{
    const auto low = static_cast<std::uint8_t>(value & 0xFF);  // lamps and lists
    const auto asSigned = static_cast<std::int16_t>(value);
    switch (read.field) {
        case Field::CH1:
            // The signed view matters here: 0xFFEA is -22 and shows as "-2.2". The failed reading
            // is compared before it could be shown as a number.
            return {{read.field, asSigned == ModuleModel::kFailedReading ? std::string("错误")
                                                                         : tenthsText(asSigned)}};
        case Field::just1:
            return {{read.field, tenthsText(asSigned)}};
        case Field::fhGPRSaddr:
        case Field::random_ID:
            return {{read.field, std::to_string(value)}};
        case Field::zhsj:
        case Field::SNEDTIME:
            return {{read.field, std::to_string(value)}};
        case Field::LEDEN:
        case Field::autosenden: {
            // The level times 255 as 0x00BBGGRR: 1 pure red.
            const unsigned bgr = low * 255u;
            // A level of 2 gives 510, 0x01FE: red 0xFE, green 0x01. The largest, 255 * 255, still
            // fits 16 bits, so blue stays 0.
            return {{read.field, FillColour{Rgb{static_cast<std::uint8_t>(bgr & 0xFF),
                                                static_cast<std::uint8_t>(bgr >> 8), 0}}}};
        }
        default:
            // A value past the end of the list changes nothing, rather than selecting a wrong
            // entry.
            if (low >= InfoOf(read.field).listEntries) return {};
            return {{read.field, ListPosition{low}}};
    }
}

}  // namespace ktm
