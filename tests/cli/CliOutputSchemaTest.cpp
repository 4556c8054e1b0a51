// Every command's JSON as the built ktm27qx prints it against ktm27qx-sim, checked against
// docs/ktm27qx-output.schema.json by a JSON Schema validator; the schema against the register
// map; and CSV headers against the JSON keys.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "cli/FieldText.h"
#include "cli/RecordWriter.h"
#include "tests/cli/CliOnSimulator.h"
#include "tests/cli/OutputSchema.h"
#include "tests/commission/TempDir.h"

namespace ktm {
namespace {

using Json = nlohmann::json;

// What the lines of an output are, in order: {"watch_row", 3} is three rows.
struct Expected {
    std::string definition;
    std::size_t count;
};

// The output's lines paired with the definitions they are to meet; a wrong number of lines
// fails the test here.
std::vector<OutputSchema::Line> linesAs(const std::string& output,
                                        const std::vector<Expected>& expected)
{
    const auto printed = lines(output);
    std::vector<OutputSchema::Line> paired;
    for (const auto& e : expected) {
        for (std::size_t i = 0; i < e.count && paired.size() < printed.size(); ++i) {
            paired.push_back({e.definition, printed[paired.size()]});
        }
    }
    std::size_t total = 0;
    for (const auto& e : expected) total += e.count;
    EXPECT_EQ(printed.size(), total) << output;
    return paired;
}

// The JSON lines among a command's words on standard error.
std::string jsonLinesOf(const std::string& err)
{
    std::string out;
    for (const auto& line : lines(err)) {
        if (line.rfind('{', 0) == 0) out += line + "\n";
    }
    return out;
}

Json schema()
{
    std::ifstream in(OutputSchema::path());
    return Json::parse(in);
}

struct CommandCase {
    const char* name;
    Args sim;
    Args cli;
    std::vector<Expected> out;
    std::vector<Expected> err;  // its JSON lines only
};

TEST_F(CliOnSimulator, EveryCommandsJsonHoldsToTheSchema)
{
    const Args json{"--format", "json"};
    const CommandCase cases[] = {
        {"read all", {"--random-id", "4660"}, {"read", "all"}, {{"read", 1}}, {}},
        {"read all at 19200 baud, two stop bits",
         {"--baud", "19200", "--stop-bits", "2", "--parity", "odd"},
         {"-b", "19200", "-s", "2", "-P", "odd", "read", "all"},
         {{"read", 1}},
         {}},
        {"read a failed temperature with --stats",
         {"--sensor-failure"},
         {"--stats", "read", "temperature"},
         {{"read", 1}, {"statistics", 1}},
         {}},
        {"write",
         {},
         {"write", "offset=-1.5", "parity=even", "led-mode=2", "sensor=SHT30", "update-time=300",
          "led=on", "auto-protocol=2", "stop-bits=2", "baud=19200", "address=9"},
         {{"write", 1}},
         {}},
        {"scan",
         {"--modules", "2,5"},
         {"scan", "--to", "6", "--rates", "9600"},
         {{"scan_row", 2}},
         {{"statistics", 1}}},
        {"watch",
         {},
         {"watch", "temperature", "offset", "led-mode", "sensor", "baud", "-n", "3", "-i", "0.05"},
         {{"watch_row", 3}, {"watch_summary", 1}},
         {{"statistics", 1}}},
        {"watch with a lost reading and --stats",
         {"--fault", "silent", "--fault-after", "1", "--fault-count", "1"},
         {"-o", "0.5", "--stats", "watch", "temperature", "random-id", "-n", "2", "-i", "0.05"},
         {{"watch_row", 2}, {"watch_summary", 1}, {"statistics", 1}},
         {}},
        {"a refused write's statistics",
         {},
         {"--stats", "write", "update-time=5000"},
         {{"statistics", 1}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.sim);
        const auto r = ktm(concat(json, c.cli));
        auto checked = linesAs(r.out, c.out);
        const auto err = linesAs(jsonLinesOf(r.err), c.err);
        checked.insert(checked.end(), err.begin(), err.end());
        EXPECT_EQ(OutputSchema::violations(checked), "") << r.err;
    }
}

TEST_F(CliOnSimulator, ALostReadingIsNullAndANameIsLowerCase)
{
    // The schema's nulls and names met in earnest: a lost reading, a failed sensor, a name in
    // lower case and stop bits as a number.
    start({"--fault", "silent", "--fault-after", "1", "--fault-count", "1", "--sensor-failure"});
    const auto watch = lines(
        ktm({"--format", "json", "-o", "0.5", "watch", "temperature", "random-id", "-n", "2"}).out);
    ASSERT_EQ(watch.size(), 3u);
    const Json row = Json::parse(watch[0]);
    EXPECT_TRUE(row["temperature"].is_null()) << watch[0];
    EXPECT_TRUE(row["random_id"].is_null()) << watch[0];
    const auto written = ktm({"--format", "json", "write", "sensor=sht40", "stop-bits=2"});
    EXPECT_EQ(Json::parse(written.out), Json::parse(R"({"sensor":"sht40","stop_bits":2})"))
        << written.err;
}

// A commissioning run that passes and one that fails at the read-back, each with the history
// it leaves.
TEST(CliOutputSchema, CommissionAndHistoryHoldToTheSchema)
{
    struct Run {
        const char* name;
        Args sim;
        const char* plan;
        std::vector<Expected> out;
    };
    const Run runs[] = {
        {"passes",
         {"--random-id", "4660"},
         "address,baud,parity,stop-bits,offset,led-mode,update-time\n10,19200,even,2,-1.5,2,30\n",
         {{"commission_row", 1}, {"commission_summary", 1}}},
        {"read-back differs",
         {"--keeps-factory-settings", "--random-id", "22"},
         "offset\n0.5\n",
         {{"commission_row", 1}, {"commission_summary", 1}}},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        TempDir dir;
        CliRun cli;
        SimulatorProcess sim(concat(run.sim, {"--turnaround", "1"}));
        ASSERT_TRUE(sim.started()) << sim.startError();
        TempDir::write(dir.file("plan.csv"), run.plan);
        const Args where{"-p", sim.devicePath(), "--format", "json"};
        const Args db{"--db", dir.file("modules.db")};
        const auto commissioned = cli(concat(
            where, concat({"commission", "--plan", dir.file("plan.csv"), "--report",
                           dir.file("report.csv"), "--yes", "--module-wait", "0.5", "-o", "1"},
                          db)));
        auto checked = linesAs(commissioned.out, run.out);
        const auto statistics = linesAs(jsonLinesOf(commissioned.err), {{"statistics", 1}});
        checked.insert(checked.end(), statistics.begin(), statistics.end());
        for (const Args& history : {Args{"history"}, Args{"history", run.sim.back()}}) {
            const auto listed = cli(concat(where, concat(history, db)));
            EXPECT_EQ(listed.status, 0) << listed.err;
            const auto some = linesAs(listed.out, {{"history", 1}});
            checked.insert(checked.end(), some.begin(), some.end());
        }
        EXPECT_EQ(OutputSchema::violations(checked), "") << commissioned.err;
    }
}

// What each command printed before the schema, and what a validator that lets anything pass
// would miss.
TEST(CliOutputSchema, RefusesTheShapesItReplaced)
{
    const OutputSchema::Line refused[] = {
        {"read", R"({"baud":"9600"})"},
        {"read", R"({"stop-bits":"1"})"},
        {"read", R"({"random-id":4660})"},
        {"read", R"({"sensor":"DS18B20"})"},
        {"read", R"({"parity":9})"},
        {"read", "{}"},
        {"write", R"({"temperature":23.4})"},
        {"scan_row",
         R"({"address":1,"baud":9600,"parity":"none","stop-bits":"1","random-id":1,"temperature":23.4})"},
        {"watch_row", R"({"seconds":0.0,"update-time":1})"},
        {"statistics",
         R"({"statistics":{"time":"host","stations":[],"total":{"requests":1,"answers":0,"no_answer":0,"crc_failures":0,"malformed":0,"unexpected":0,"exceptions":{"03":1},"reply_time_us":{"count":0,"min":null,"mean":null,"max":null,"histogram":[{"up_to_us":null,"count":0}]}}}})"},
        {"history",
         R"({"modules":[{"random-id":1,"address":"10","baud":"19200","parity":"even","stop-bits":"1","update-time":"1","offset":"0","led-mode":"1","first-seen":"2026-12-31T10:25:15+00:00","last-seen":"2026-12-31T10:25:15+00:00"}],"steps":[]})"},
        {"commission_row",
         R"({"plan-row":2,"random-id":1,"result":"passed","step":"","reason":""})"},
        {"ports_device",
         R"({"port":[],"device":"/dev/ttyS0","by-id":null,"vendor-id":null,"product-id":null,"vendor":null,"product":null,"serial":null})"},
        {"mqtt_message",
         R"({"sequence":1,"random_id":1,"address":1,"field":"update-time","value":1,"unit":"s","host_time_us":1,"time":"2026-12-31T10:31:01.264Z"})"},
        {"mqtt_message",
         R"({"sequence":1,"random_id":1,"address":1,"field":"baud","value":"9600","unit":null,"host_time_us":1,"time":"2026-12-31T10:31:01.264Z"})"},
    };
    const std::string said = OutputSchema::violations({std::begin(refused), std::end(refused)});
    for (std::size_t i = 0; i < std::size(refused); ++i) {
        EXPECT_NE(said.find("line " + std::to_string(i + 1) + " ("), std::string::npos)
            << refused[i].definition << ": " << refused[i].json << "\n"
            << said;
    }
    // And the same kinds of line as they are now.
    EXPECT_EQ(
        OutputSchema::violations({
            {"read", R"({"baud":9600,"stop_bits":1,"random_id":4660,"sensor":"ds18b20"})"},
            {"watch_row", R"({"seconds":0.0,"update_time":1,"temperature":null})"},
            {"mqtt_message",
             R"({"sequence":1,"random_id":null,"address":1,"field":"update_time","value":1,"unit":"s","host_time_us":1,"time":"2026-12-31T10:31:01.264Z"})"},
        }),
        "");
}

// Each readable field has its key in the schema, and a name field's values are the ones
// FieldText gives for the register map's entries, so that neither can change alone.
TEST(CliOutputSchema, NamesEveryFieldWithTheValuesItCanHave)
{
    const Json doc = schema();
    const Json& defs = doc["$defs"];
    Json keys = Json::array();
    for (const RegisterInfo& info : RegisterMap::all()) {
        if (!info.readable()) continue;
        const std::string key = RecordWriter::key(info.name);
        keys.push_back(key);
        SCOPED_TRACE(key);
        ASSERT_TRUE(defs.contains(key));
        EXPECT_TRUE(defs["fields"]["properties"].contains(key));
        EXPECT_TRUE(defs["readings"]["properties"].contains(key));
        Json values = Json::array();
        if (info.kind == ValueKind::ListPosition) {
            for (int i = 0; i < static_cast<int>(info.entries.size()); ++i) {
                const Json value = FieldText::json(info, ListEntry{i});
                if (!value.is_null()) values.push_back(value);
            }
        } else if (info.kind == ValueKind::OnOff) {
            values = {"on", "off"};
        } else {
            EXPECT_FALSE(defs[key].contains("enum"));
            continue;
        }
        values.push_back(nullptr);
        EXPECT_EQ(defs[key]["enum"], values);
    }
    EXPECT_EQ(defs["field"]["enum"], keys);
}

TEST_F(CliOnSimulator, CsvHeadersAreTheJsonKeys)
{
    start({"--modules", "1,2"});
    const Args commands[] = {
        {"read", "all"},
        {"write", "offset=0.5", "led-mode=2"},
        {"scan", "--to", "2", "--rates", "9600"},
        {"watch", "update-time", "stop-bits", "random-id", "-n", "1"},
    };
    for (const Args& command : commands) {
        SCOPED_TRACE(command[0]);
        const auto csv = lines(ktm(concat({"-q", "--format", "csv"}, command)).out);
        const auto json = lines(ktm(concat({"-q", "--format", "json"}, command)).out);
        ASSERT_FALSE(csv.empty());
        ASSERT_FALSE(json.empty());
        const auto first = nlohmann::ordered_json::parse(json[0]);
        std::string keys;
        for (const auto& item : first.items()) {
            keys += (keys.empty() ? "" : ",") + item.key();
        }
        EXPECT_EQ(csv[0], keys);
    }
}

}  // namespace
}  // namespace ktm
