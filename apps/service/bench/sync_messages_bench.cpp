// A subscription's burst: one Transition with 1,000 query results, about 1 MB of JSON, read
// and decoded, against a bare parse of the same text. For figures:
//   sync_messages_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "convex/messages.hpp"

namespace tessarin::convex {
namespace {

// 1,000 results of about 1 KB each make the roughly 1 MB frame.
constexpr int kResults = 1000;
constexpr int kMembersPerResult = 6;

// One workspace as a query returns it: about 1 KB.
json::Value workspace(int index) {
  // Each workspace carries six member objects, the first with the "owner" role.
  json::Value members = json::Value::array();
  for (int member = 0; member < kMembersPerResult; ++member)
    members.push_back({{"userId", fmt::format("user_{:08}_{}", index, member)},
                       {"email", fmt::format("member{}.of.workspace{}@example.com", member, index)},
                       {"role", member == 0 ? "owner" : "member"},
                       {"joinedAt", 1700000000000.5 + member}});
  // Mixes doubles, strings, an object keyed "$integer", nested arrays and objects, booleans and
  // null, so decoding meets several kinds of value.
  return {{"_creationTime", 1700000000000.25 + index},
          {"_id", fmt::format("k57d{:016}", index)},
          {"name", fmt::format("Workspace number {}", index)},
          {"seats", {{"$integer", "CgAAAAAAAAA="}}},
          {"members", std::move(members)},
          {"settings", {{"notifications", true}, {"theme", "dark"}, {"region", nullptr}}}};
}

const std::string& transition_text() {
  // Built once, on the first call, so building the text stays out of the timed loops and both
  // benchmarks read the identical text.
  static const std::string text = [] {
    json::Value modifications = json::Value::array();
    for (int index = 0; index < kResults; ++index)
      modifications.push_back({{"type", "QueryUpdated"},
                               {"queryId", index},
                               {"value", workspace(index)},
                               {"logLines", json::Value::array()},
                               {"journal", nullptr}});
    // The two versions differ only in querySet and ts.
    const json::Value version0 = {{"querySet", 0}, {"identity", 0}, {"ts", "AAAAAAAAAAA="}};
    const json::Value version1 = {{"querySet", 1}, {"identity", 0}, {"ts", "AQAAAAAAAAA="}};
    return json::to_compact({{"type", "Transition"},
                             {"startVersion", version0},
                             {"endVersion", version1},
                             {"modifications", std::move(modifications)}});
  }();
  return text;
}

// Baseline: parses the text with nlohmann alone, with no message reading or value decoding.
void BM_BareParse(benchmark::State& state) {
  const std::string& text = transition_text();
  for (auto _ : state) {
    nlohmann::json parsed = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(parsed);
  }
  // Bytes processed are iterations times the text size, so both benchmarks report comparable
  // throughput.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_BareParse)->Unit(benchmark::kMillisecond);

// What the connection does with a received frame: the strict parse, then the message read
// and every value decoded.
void BM_ReadTransition(benchmark::State& state) {
  const std::string& text = transition_text();
  for (auto _ : state) {
    Result<json::Value> parsed = json::parse_strict(text);
    if (!parsed) state.SkipWithError(parsed.error().chain().c_str());
    Result<ServerMessage> message = read_server_message(*parsed);
    if (!message) state.SkipWithError(message.error().chain().c_str());
    benchmark::DoNotOptimize(message);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
// Reported in milliseconds, since each iteration handles about 1 MB.
BENCHMARK(BM_ReadTransition)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessarin::convex

BENCHMARK_MAIN();
