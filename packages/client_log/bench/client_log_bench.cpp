// Costs of the client log on the logging path. For figures:
//   client_log_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "client_log/file.hpp"
#include "client_log/record.hpp"
#include "support/temp_home.hpp"

namespace tessarin::client_log {
namespace {

// A typical message of 200 bytes: no secrets, some numbers and names.
const std::string kMessage =
    "Backend request workspaces:listMine failed after 1532 ms on attempt 3 of 5: connection "
    "reset by peer while reading the reply; the client will retry in 2000 ms with backoff (pool "
    "of 4, 2 idle, queued).";

// 4 KiB of log text holding every kind of secret the redactions look for.
std::string secrets_text() {
  const std::string chunk =
      "GET https://api.example.com/v1/items?code=abc123&state=xyz HTTP/1.1\n"
      "Authorization: Bearer "
      "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w\n"
      "config: {\"apiKey\": \"sk-live-0123456789abcdef\", \"password\": \"hunter2\"}\n"
      "user jane.doe@example.com opened /home/jane/projects/app/src/main.cpp and "
      "/Users/jane/Library/Logs; proxy wss://bob:pw@proxy.example.net/socket\n"
      "plain text that carries nothing secret at all, only words and numbers 42 and 7.\n";
  std::string text;
  while (text.size() + chunk.size() <= 4096) text += chunk;
  text.append(4096 - text.size(), 'x');
  return text;
}

void redact_bytes(benchmark::State& state, const std::string& text, std::size_t limit) {
  for (auto _ : state) benchmark::DoNotOptimize(record::redact(text, limit));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_RedactMessage(benchmark::State& state) {
  redact_bytes(state, kMessage, fields::kMessageLimit);
}
BENCHMARK(BM_RedactMessage);

void BM_RedactSecrets4KiB(benchmark::State& state) {
  redact_bytes(state, secrets_text(), fields::kStackLimit);
}
BENCHMARK(BM_RedactSecrets4KiB);

// 256 KiB of one piece over and over: a match may begin at every piece and runs on to the
// end of the text before it fails, so matching at each possible start would be quadratic.
void BM_RedactHostile(benchmark::State& state, std::string_view piece) {
  std::string text;
  while (text.size() + piece.size() <= 256 * 1024) text += piece;
  redact_bytes(state, text, fields::kStackLimit);
}
BENCHMARK_CAPTURE(BM_RedactHostile, url, std::string_view("http://"));
BENCHMARK_CAPTURE(BM_RedactHostile, jwt, std::string_view("eyJ-"));
BENCHMARK_CAPTURE(BM_RedactHostile, url_user, std::string_view("https://u:p@"));

record::Record sample_record() {
  record::Fields fields;
  fields["durationMs"] = 1532;
  fields["path"] = "/home/jane/.local/share/tessarin/session.toml";
  fields["attempt"] = 3;
  return record::record(record::kWarning, "tessarin.net", kMessage, "main src/net.cpp:88",
                        std::move(fields), "0.14.0+5b724db", "0123456789abcdef0123456789abcdef");
}

void BM_Record(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(sample_record());
}
BENCHMARK(BM_Record);

void BM_Append(benchmark::State& state) {
  const test::TempDir dir;
  std::optional<file::LogFile> log = file::LogFile::open(dir.path() / "logs/bench.jsonl");
  if (!log) return state.SkipWithError("cannot open the log");
  const std::string line = sample_record().line;
  for (auto _ : state) log->append(line);
}
BENCHMARK(BM_Append);

// Builds, redacts and appends one record, as every log call does.
void BM_RecordAndAppend(benchmark::State& state) {
  const test::TempDir dir;
  std::optional<file::LogFile> log = file::LogFile::open(dir.path() / "logs/bench.jsonl");
  if (!log) return state.SkipWithError("cannot open the log");
  for (auto _ : state) log->append(sample_record().line);
}
BENCHMARK(BM_RecordAndAppend);

// The baseline: one write(2) of the same line to a file that stays open.
void BM_BareWrite(benchmark::State& state) {
  const test::TempDir dir;
  const std::string line = sample_record().line;
  const std::string path = (dir.path() / "bare.jsonl").string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return state.SkipWithError("cannot open the file");
  for (auto _ : state) benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
  ::close(fd);
}
BENCHMARK(BM_BareWrite);

}  // namespace
}  // namespace tessarin::client_log

BENCHMARK_MAIN();
