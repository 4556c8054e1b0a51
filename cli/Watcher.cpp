/*
 * Polls the chosen registers of one station on a schedule, prints a row per reading and closes
 * with a summary. In run(), each register goes through transact() and judge(), counts in the
 * summary and, when it was answered, feeds both the row and publish(). Signals only set a flag
 * that is checked between readings, so a reading under way is completed. Once polling has begun,
 * every exit goes through end(), which lets the publisher finish before its counts are read.
 */
#include "cli/Watcher.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <ctime>
#include <string>

#include "cli/FieldText.h"
#include "cli/ModuleClient.h"
#include "cli/MqttPublisher.h"
#include "cli/RecordWriter.h"
#include "link/PcapWriter.h"
#include "platform/posix/PollLoop.h"
#include "protocol/ModbusRequest.h"
#include "protocol/NumberText.h"

namespace ktm {

namespace {

// Microseconds to milliseconds with two decimals: 12346 becomes 1234.6, rounds to 1235 and gives
// 12.35.
std::string ms(double us)
{
    return NumberText::shortest(std::round(us / 10.0) / 100.0);
}

}  // namespace

void Watcher::Summary::add(bool ok, std::int64_t replyUs)
{
    ++sent;
    // A lost request counts as sent only, so whatever reply time the caller passes for it is
    // ignored.
    if (!ok) return;
    // The first answer sets both limits, as the initial 0 would otherwise remain the minimum. That
    // is why answered goes up last.
    minUs = answered == 0 ? replyUs : std::min(minUs, replyUs);
    maxUs = answered == 0 ? replyUs : std::max(maxUs, replyUs);
    totalUs += replyUs;
    ++answered;
}

double Watcher::Summary::lostPercent() const
{
    return sent == 0 ? 0.0 : 100.0 * (sent - answered) / sent;
}

double Watcher::Summary::meanUs() const
{
    return answered == 0 ? 0.0 : static_cast<double>(totalUs) / answered;
}

// The client, options, registers, streams, capture and publisher are borrowed and must outlive the
// watcher. Capture and publisher may be null.
Watcher::Watcher(ModuleClient& client, const CliOptions& options,
                 std::vector<const RegisterInfo*> fields, std::FILE* out, std::FILE* err,
                 PcapWriter* capture, MqttPublisher* mqtt)
    : client_(client),
      o_(options),
      fields_(std::move(fields)),
      out_(out),
      err_(err),
      capture_(capture),
      mqtt_(mqtt)
{
}

int Watcher::run()
{
    PollLoop loop;
    bool interrupted = false;
    if (!loop.onSignal({SIGINT, SIGTERM, SIGHUP}, [&](int) { interrupted = true; })) {
        std::fprintf(err_, "ktm27qx: cannot catch the interrupt signal\n");
        return toStatus(ExitCode::Failure);
    }

    std::vector<std::string> names{"seconds"};
    std::vector<int> widths{10};
    for (const RegisterInfo* info : fields_) {
        names.emplace_back(info->name);
        // At least 14 wide, or the name plus two: a name of 16 characters gets 18.
        widths.push_back(std::max(14, static_cast<int>(info->name.size()) + 2));
    }
    RecordWriter writer(o_.format, out_);
    writer.columns(names, widths);

    const auto timeout = o_.timeout();
    const auto intervalUs = static_cast<std::int64_t>(o_.intervalS * 1e6);
    const auto station = static_cast<std::uint8_t>(o_.address);
    const std::int64_t startUs = loop.clock().nowUs();
    Summary summary;
    summary.mqtt = mqtt_ != nullptr;
    ExitCode lastFailure = ExitCode::Success;
    // Taken once, so a system clock that is set during the run does not shift the published times
    // against each other.
    epochOffsetUs_ = PcapWriter::epochOffsetUs(loop.clock());
    const RegisterInfo& randomId = RegisterMap::info(RegisterId::RandomId);

    // Without a count this runs until interrupted; a count of 0 makes no reading at all.
    for (unsigned reading = 0; !interrupted && (!o_.count || reading < *o_.count); ++reading) {
        // A fixed cadence: a slow reading does not push the later ones back.
        const std::int64_t dueUs = startUs + static_cast<std::int64_t>(reading) * intervalUs;
        // Negative when the previous reading overran. At an interval of 1 s, if reading 1 ends at
        // 2.3 s, reading 2 starts at once and reading 3 is still due at 3 s.
        const std::int64_t waitUs = dueUs - loop.clock().nowUs();
        if (waitUs > 0) {
            // Rounded up to whole milliseconds, 1500 us to 2 ms, so that the wait does not end
            // before the reading is due. An interrupt ends it early.
            loop.runUntil([&] { return interrupted; },
                          std::chrono::milliseconds((waitUs + 999) / 1000));
        }
        // When there was nothing to wait for, the loop has not run, so a pending signal is picked
        // up here.
        loop.processPendingEvents();
        if (interrupted) break;

        // Read once; a station that did not give it at first is asked again.
        if (mqtt_ != nullptr && !randomId_) {
            // This request is not counted in the summary and its failure is not reported; messages
            // carry a null random_id until a later reading gets it.
            auto id = client_.read(station, randomId, timeout);
            if (auto* bits = std::get_if<std::uint16_t>(&id)) randomId_ = *bits;
        }

        std::vector<RecordWriter::Cell> row;
        // Taken before the requests, so the row shows when its reading began, not when it ended.
        const double at = static_cast<double>(loop.clock().nowUs() - startUs) / 1e6;
        const std::string when = NumberText::shortest(std::round(at * 1000) / 1000);
        row.push_back({when, when, std::round(at * 1000) / 1000});
        for (const RegisterInfo* info : fields_) {
            const auto outcome =
                client_.transact(ModbusRequest::read(station, info->address), timeout);
            const auto failure = ModuleClient::judge(outcome, station, timeout);
            summary.add(!failure, outcome.repliedUs - outcome.sentUs);
            if (failure) {
                lastFailure = failure->code;
                if (!o_.quiet) std::fprintf(err_, "ktm27qx: %s\n", failure->message.c_str());
                // Leaves at once: the unfinished row is not printed, but the summary still is.
                if (failure->code == ExitCode::PortFailed)
                    return end(summary, toStatus(failure->code));
                // A failed field keeps its place, so later values stay under their own headings.
                row.push_back({"-", "", nullptr});
                continue;
            }
            const RegisterValue value = RegisterMap::decode(*info, ModuleClient::valueOf(outcome));
            // Each value is handed over as soon as it is read, with the time of its own reply
            // rather than that of the row.
            if (mqtt_ != nullptr) publish(*info, value, outcome.repliedUs);
            row.push_back(FieldText::cell(*info, value));
        }
        // The frames are in the file before the row that shows them is out. Why a flush
        // failed is told once, when the capture is closed (its error stays).
        std::string error;
        if (capture_ != nullptr && !capture_->flush(error)) {
            return end(summary, toStatus(ExitCode::Failure));
        }
        writer.row(row);
        // Lets a signal that came during the requests set the flag before the loop condition tests
        // it.
        loop.processPendingEvents();
    }
    // One answer is enough for success, whatever failed later. A run ended before its first
    // request is a success too.
    const bool any = summary.answered > 0 || summary.sent == 0;
    return end(summary, toStatus(any ? ExitCode::Success : lastFailure));
}

int Watcher::end(Summary& summary, int status)
{
    if (mqtt_ == nullptr) {
        printSummary(summary);
        return status;
    }
    // Must come before counts(): acknowledgements that arrive during this wait still count as
    // delivered.
    mqtt_->finish(kMqttDrain);
    const MqttPublisher::Counts counts = mqtt_->counts();
    summary.published = counts.delivered;
    summary.unpublished = counts.undelivered();
    summary.dropped = counts.dropped;
    printSummary(summary);
    if (counts.taken > 0 && counts.delivered == 0) {
        std::fprintf(
            err_,
            "ktm27qx: no reading reached the MQTT broker at %s: %llu taken, none acknowledged\n",
            mqtt_->where().c_str(), static_cast<unsigned long long>(counts.taken));
        // Only a success is turned into a failure; an earlier failure keeps its more telling
        // status.
        if (status == toStatus(ExitCode::Success)) status = toStatus(ExitCode::Failure);
    }
    return status;
}

void Watcher::publish(const RegisterInfo& info, const RegisterValue& value, std::int64_t hostUs)
{
    // Wall-clock time from the host time, shifted once as in a capture.
    const std::int64_t wallUs = hostUs + epochOffsetUs_;
    // strftime() has no fraction of a second, so the milliseconds are appended by hand. A wallUs
    // of 1500250000 is 1500 s and 250 ms, which gives 1970-01-01T00:25:00.250Z.
    const std::time_t seconds = static_cast<std::time_t>(wallUs / 1'000'000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char time[40];
    const std::size_t n = std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(time + n, sizeof time - n, ".%03dZ", static_cast<int>(wallUs / 1000 % 1000));

    // One message per value, not per row. The sequence starts at 1 and runs across all fields, so
    // a reader can notice a missing message by the gap.
    const nlohmann::ordered_json message{
        {"sequence", ++sequence_},
        {"random_id", randomId_ ? nlohmann::ordered_json(*randomId_) : nlohmann::ordered_json()},
        {"address", o_.address},
        {"field", RecordWriter::key(info.name)},
        {"value", FieldText::json(info, value)},
        {"unit", info.unit.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(info.unit)},
        {"host_time_us", hostUs},
        {"time", time}};
    mqtt_->publish(message.dump());
}

void Watcher::printSummary(const Summary& s) const
{
    if (o_.format == OutputFormat::Json) {
        nlohmann::ordered_json summary{{"sent", s.sent},
                                       {"answered", s.answered},
                                       {"lost_percent", std::round(s.lostPercent() * 10) / 10}};
        if (s.mqtt) {
            summary["mqtt_published"] = s.published;
            summary["mqtt_unpublished"] = s.unpublished;
            summary["mqtt_dropped"] = s.dropped;
        }
        // Without an answer the reply times are left out, as zeros would look like measurements.
        if (s.answered > 0) {
            summary["reply_ms_min"] = s.minUs / 1000.0;
            summary["reply_ms_mean"] = std::round(s.meanUs()) / 1000.0;
            summary["reply_ms_max"] = s.maxUs / 1000.0;
        }
        // The single "summary" key lets a reader of the line stream tell this object from the
        // rows.
        std::fprintf(out_, "%s\n", nlohmann::ordered_json{{"summary", summary}}.dump().c_str());
        std::fflush(out_);
        return;
    }
    std::string text = "sent " + std::to_string(s.sent) + ", answered " +
                       std::to_string(s.answered) + ", lost " +
                       NumberText::shortest(std::round(s.lostPercent() * 10) / 10) + " %";
    if (s.answered > 0) {
        text += "; reply time min " + ms(static_cast<double>(s.minUs)) + " ms, mean " +
                ms(s.meanUs()) + " ms, max " + ms(static_cast<double>(s.maxUs)) + " ms";
    }
    if (s.mqtt) {
        text += "; " + std::to_string(s.published) + " published to the MQTT broker, " +
                std::to_string(s.unpublished) + " not";
        if (s.dropped > 0) {
            text += " (" + std::to_string(s.dropped) + " dropped from the full queue)";
        }
    }
    // CSV stays a clean table on standard output.
    std::FILE* to = o_.format == OutputFormat::Csv ? err_ : out_;
    // Quiet drops the summary only for CSV, where it is a side message; in text and JSON it is
    // part of the output.
    if (o_.format == OutputFormat::Csv && o_.quiet) return;
    std::fprintf(to, "%s\n", text.c_str());
    std::fflush(to);
}

}  // namespace ktm
