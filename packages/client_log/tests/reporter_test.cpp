/*
 * Tests the problem reporter against a fake HTTP server and a temporary log directory. Each case
 * builds a Reporter through the fixture's make, which points it at the server's "/v1/reports" URL.
 * The case feeds records through observe and then calls flush, or calls send_pending alone. It
 * then checks the requests the server recorded and the report files left under the reports
 * directory. Stored reports are named from the "s1" argument and a running number, as in
 * "s1-1.jsonl", and are removed once sent.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "client_log/reporter.hpp"
#include "fd.hpp"
#include "support/fake_http_server.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace tessarin::client_log {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using record::Record;
using reporter::Reporter;
using test::FakeHttpServer;
using test::ScriptedReply;

// A record without a fingerprint: it is context for later reports and never makes a report of its
// own.
Record plain(std::string line) {
  return Record{std::move(line) + "\n", std::nullopt};
}

// Records sharing a fingerprint count as one problem. In the first case "c" repeats the
// fingerprint of "b" and makes no third request.
Record critical(std::string line, std::string fingerprint) {
  return Record{std::move(line) + "\n", std::move(fingerprint)};
}

// Errors are ignored, so a missing directory gives an empty set; the tests rely on this to assert
// that every report file is gone.
std::set<std::string> files_in(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(dir, ignored))
    names.insert(entry.path().filename().string());
  return names;
}

class ProblemReporter : public testing::Test {
 protected:
  // Timings default to a default-constructed reporter::Timings; only the timeout cases set
  // upload_timeout and flush_wait.
  Reporter make(std::optional<fs::path> log_dir, reporter::Timings timings = {}) {
    return Reporter(server_.url("/v1/reports"), "tessarin", std::move(log_dir), "s1", timings);
  }
  fs::path reports() const { return logs_.path() / "reports"; }

  FakeHttpServer server_;
  test::TempDir logs_;
};

TEST_F(ProblemReporter, StoresEachDistinctProblemThenSendsAndRemovesIt) {
  // The 300 ms delay keeps the first upload in flight, so its stored file can still be checked
  // before the upload removes it.
  server_.script(ScriptedReply{200, {}, "", 300ms});
  Reporter reporter = make(logs_.path());

  reporter.observe(plain("a"));
  reporter.observe(critical("b", "problem one"));
  // The upload is held back: the stored report is there, under its number.
  EXPECT_EQ(files_in(reports()), std::set<std::string>{"s1-1.jsonl"});
  EXPECT_EQ(test::file_mode(reports()), 0700u);
  EXPECT_EQ(test::file_mode(reports() / "s1-1.jsonl"), 0600u);
  // The first report holds every line seen up to and including its trigger: "a", then "b".
  EXPECT_EQ(test::read_file(reports() / "s1-1.jsonl"), "a\nb\n");
  reporter.observe(critical("c", "problem one"));
  reporter.observe(critical("d", "problem two"));
  reporter.flush();

  ASSERT_TRUE(server_.wait_for_requests(2, 2s));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  std::set<std::string> bodies;
  for (const auto& request : requests) {
    EXPECT_EQ(request.peer, "127.0.0.1");
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/reports?product=tessarin");
    EXPECT_EQ(request.header("content-type"), "text/plain");
    bodies.insert(request.body);
  }
  // The second body also holds "c", a line whose repeated fingerprint made no report but which
  // still belongs to the excerpt.
  EXPECT_EQ(bodies, (std::set<std::string>{"a\nb\n", "a\nb\nc\nd\n"}));
  EXPECT_TRUE(files_in(reports()).empty());
}

TEST_F(ProblemReporter, MakesAtMostTenReportsPerProcess) {
  Reporter reporter = make(logs_.path());
  for (int i = 1; i <= 11; ++i)
    reporter.observe(critical("line " + std::to_string(i), "problem " + std::to_string(i)));
  reporter.flush();

  ASSERT_TRUE(server_.wait_for_requests(10, 2s));
  // The extra 200 ms shows that no eleventh request comes after the tenth.
  EXPECT_FALSE(server_.wait_for_requests(11, 200ms));
  std::set<std::string> last_lines;
  for (const auto& request : server_.requests())
    last_lines.insert(request.body.substr(request.body.rfind("line")));
  EXPECT_EQ(last_lines.count("line 11\n"), 0u);
}

TEST_F(ProblemReporter, ExcerptDropsTheOldestLinesBeyondSixtyThousandBytes) {
  Reporter reporter = make(std::nullopt);
  // Each line is 1,999 letters plus its newline, 2,000 bytes, cycling through the alphabet.
  for (int i = 0; i < 50; ++i) reporter.observe(plain(std::string(1999, 'a' + i % 26)));
  reporter.observe(critical("short", "problem"));
  const std::string huge(70'000, 'h');
  // Thirty old lines plus "short\n" would be 60,006 bytes, over the limit, so 29 remain: 58,006
  // bytes. The 70,001-byte trigger is itself over the limit and is still sent whole, with nothing
  // before it.
  reporter.observe(critical(huge, "huge problem"));
  reporter.flush();

  ASSERT_TRUE(server_.wait_for_requests(2, 2s));
  std::set<std::size_t> sizes;
  for (const auto& request : server_.requests()) sizes.insert(request.body.size());
  // The newest 29 lines of 2,000 bytes and the trigger; the huge line goes alone.
  EXPECT_EQ(sizes, (std::set<std::size_t>{29 * 2000 + 6, huge.size() + 1}));
}

TEST_F(ProblemReporter, WithoutALogDirectoryReportsAreSentButNotStored) {
  Reporter reporter = make(std::nullopt);
  reporter.observe(critical("x", "problem"));
  reporter.flush();
  EXPECT_TRUE(server_.wait_for_requests(1, 2s));
  // Without a log directory the reports directory is never created, not even empty.
  EXPECT_FALSE(fs::exists(reports()));
}

TEST_F(ProblemReporter, AnUploadThatTimesOutIsNotRepeatedAndItsFileIsRemoved) {
  server_.script(ScriptedReply{200, {}, "", 5s});
  // The server answers after 5 s, but the upload gives up after 200 ms. Flush returns well within
  // its 3 s wait.
  Reporter reporter = make(logs_.path(), {.upload_timeout = 200ms, .flush_wait = 3s});
  reporter.observe(critical("x", "problem"));

  const auto start = std::chrono::steady_clock::now();
  reporter.flush();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(files_in(reports()).empty());
  // No second request within 300 ms shows the timed-out upload is not retried.
  EXPECT_FALSE(server_.wait_for_requests(2, 300ms));
}

TEST_F(ProblemReporter, FlushWaitsAtMostItsLimit) {
  server_.script(ScriptedReply{200, {}, "", 5s});
  Reporter reporter = make(logs_.path(), {.upload_timeout = 10s, .flush_wait = 300ms});

  auto start = std::chrono::steady_clock::now();
  reporter.flush();
  // With nothing observed, flush returns at once rather than waiting its limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);

  reporter.observe(critical("x", "problem"));
  start = std::chrono::steady_clock::now();
  // The upload could last up to 10 s, so flush returns on its own 300 ms limit; the bounds allow
  // for scheduling.
  reporter.flush();
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 250ms);
  EXPECT_LT(waited, 1s);
  // The upload is cut short: its report stays for the next process.
  EXPECT_EQ(files_in(reports()), std::set<std::string>{"s1-1.jsonl"});
}

TEST_F(ProblemReporter, SendsWhatEarlierProcessesLeftAndSkipsReportsBeingSent) {
  // Outcomes checked below: only "old-1.jsonl" is sent. The ".tmp" file and the empty ".jsonl" are
  // deleted unsent, the locked file stays, and "notes.txt" is left alone.
  test::write_file(reports() / "old-1.jsonl", "left over\n");
  test::write_file(reports() / "old-2.tmp", "half written\n");
  test::write_file(reports() / "empty-1.jsonl", "");
  test::write_file(reports() / "busy-1.jsonl", "being sent\n");
  test::write_file(reports() / "notes.txt", "not a report\n");
  // Another sender's lock: flock excludes a second open file description, even in-process.
  UniqueFd busy(::open((reports() / "busy-1.jsonl").c_str(), O_RDONLY | O_CLOEXEC));
  // The lock is held by `busy` until the test ends, through the whole send_pending call.
  ASSERT_EQ(::flock(busy.get(), LOCK_EX), 0);

  // A fresh Reporter is built only to send what is already on disk; it observes nothing.
  make(logs_.path()).send_pending();

  ASSERT_TRUE(server_.wait_for_requests(1, 2s));
  EXPECT_FALSE(server_.wait_for_requests(2, 300ms));
  EXPECT_EQ(server_.requests()[0].body, "left over\n");
  EXPECT_EQ(server_.requests()[0].target, "/v1/reports?product=tessarin");
  EXPECT_EQ(files_in(reports()), (std::set<std::string>{"busy-1.jsonl", "notes.txt"}));
}

}  // namespace
}  // namespace tessarin::client_log
