/*
 * Checks the Unix-domain socket wrapper. address builds a sockaddr_un from a path, and Stream
 * connects, writes and reads, with each call bounded by a Deadline; connect also takes an optional
 * stop_token. Tests run against a scripted local API server, or against a silent listener that can
 * fill its backlog so that connects block. They pin down path length limits, close-on-exec,
 * deadline and cancellation errors, a stream that is still usable after a read timeout, and a
 * write error once the peer has closed.
 */
#include "unix_socket.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include <array>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "support/local_api_server.hpp"
#include "support/temp_home.hpp"

namespace tessarin::unix_socket {
namespace {

using namespace std::chrono_literals;
using test::LocalApiServer;
using test::Script;

// Turns a relative wait into the absolute Deadline that the Stream calls take.
Deadline in(std::chrono::milliseconds duration) {
  return Clock::now() + duration;
}

// Connect helper for tests whose socket path is valid; the error chain is printed if connecting
// fails.
Stream connect_to(const std::filesystem::path& path, Deadline deadline = kNoDeadline) {
  auto stream = Stream::connect(*address(path), deadline);
  EXPECT_TRUE(stream.has_value()) << stream.error().chain();
  return std::move(*stream);
}

TEST(UnixSocketAddress, HoldsPathsUpToItsSizeAndNeverShortensOne) {
  struct Case {
    std::string path;
    int error;  // 0: accepted
  };
  // sun_path must also hold the terminating zero, so a slash plus size minus 2 letters is the
  // longest path that fits; one byte more must be refused with ENAMETOOLONG, not cut short.
  const std::string longest = "/" + std::string(sizeof(sockaddr_un::sun_path) - 2, 'a');
  const std::array<Case, 3> cases{{
      {longest, 0},
      {longest + "b", ENAMETOOLONG},
      {std::string("/tmp/a\0b", 8), EINVAL},
  }};
  for (const Case& c : cases) {
    auto result = address(c.path);
    if (c.error == 0) {
      ASSERT_TRUE(result.has_value()) << c.path.size();
      // Reading sun_path as a C string also checks that the terminator is in place.
      EXPECT_EQ(std::string(result->sun_path), c.path);
    } else {
      ASSERT_FALSE(result.has_value()) << c.path.size();
      EXPECT_TRUE(result.error().has_io(std::errc(c.error))) << result.error().chain();
    }
  }
}

TEST(UnixSocketStream, IsCloseOnExec) {
  LocalApiServer server;
  const Stream stream = connect_to(server.socket_path());
  // FD_CLOEXEC keeps the descriptor from being inherited across exec.
  EXPECT_NE(::fcntl(stream.fd(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST(UnixSocketStream, ConnectGivesUpAtTheDeadlineWhenTheListenerNeverAccepts) {
  test::TempDir dir;
  test::SilentListener listener(dir.path() / "full.sock");
  // With the backlog full, a further connect cannot complete, so only the deadline ends it.
  listener.fill_queue();
  const sockaddr_un where = *address(dir.path() / "full.sock");
  // A connect that a stop could end waits in slices, and still only until its deadline.
  const std::stop_source never_stopped;
  // The empty token reports stop_possible() as false, while never_stopped's token reports true but
  // is never requested, so both cases are covered.
  for (const std::stop_token& stop : {std::stop_token(), never_stopped.get_token()}) {
    SCOPED_TRACE(stop.stop_possible() ? "stoppable" : "not stoppable");
    const auto started = Clock::now();
    const Result<Stream> next = Stream::connect(where, in(250ms), stop);
    ASSERT_FALSE(next.has_value());
    EXPECT_TRUE(is_deadline_passed(next.error())) << next.error().chain();
    // Elapsed time is at least the deadline, so the connect did not give up early.
    EXPECT_GE(Clock::now() - started, 250ms);
  }
}

TEST(UnixSocketStream, AStopRequestEndsAWaitLongBeforeItsDeadline) {
  test::TempDir dir;
  test::SilentListener listener(dir.path() / "silent.sock");
  const sockaddr_un where = *address(dir.path() / "silent.sock");
  using Wait = std::function<Result<void>(std::stop_token)>;
  const std::pair<std::string, Wait> rows[] = {
      {"reading a reply that never comes",
       [&](std::stop_token stop) -> Result<void> {
         Stream stream = TRY(Stream::connect(where, in(1s), stop));
         TRY(stream.write_all("{\"command\":\"activity\"}\n", in(1s)));
         std::array<char, 16> buffer;
         // The silent listener never replies, and the 60 s deadline is far past the 600 ms bound
         // below, so only the stop can end this wait in time.
         TRY(stream.read_some(buffer, in(60s)));
         return {};
       }},
      {"connecting to a full queue",
       [&](std::stop_token stop) -> Result<void> {
         listener.fill_queue();
         TRY(Stream::connect(where, in(60s), stop));
         return {};
       }},
  };
  for (const auto& [name, wait] : rows) {
    SCOPED_TRACE(name);
    std::stop_source stop;
    // jthread joins at the end of each loop pass, so the stopper finishes before that pass's
    // stop_source is destroyed.
    const std::jthread stopper([&] {
      std::this_thread::sleep_for(100ms);
      stop.request_stop();
    });
    const auto started = Clock::now();
    const Result<void> outcome = wait(stop.get_token());
    ASSERT_FALSE(outcome.has_value());
    EXPECT_TRUE(outcome.error().has_io(std::errc::operation_canceled)) << outcome.error().chain();
    // The stop comes at 100 ms; 600 ms leaves room for scheduling while staying far below every
    // deadline.
    EXPECT_LT(Clock::now() - started, 600ms);
  }
}

TEST(UnixSocketStream, ReadWaitsUntilTheDeadlineAndKeepsTheStreamUsable) {
  LocalApiServer server;
  // The server waits 300 ms before replying, so the 50 ms read below times out first.
  server.on("slow", Script().pause(300ms).send("late"));
  Stream stream = connect_to(server.socket_path());
  ASSERT_TRUE(stream.write_all("{\"command\":\"slow\"}\n", kNoDeadline).has_value());
  std::array<char, 16> buffer;

  const auto started = Clock::now();
  auto early = stream.read_some(buffer, in(50ms));
  ASSERT_FALSE(early.has_value());
  EXPECT_TRUE(is_deadline_passed(early.error()));
  EXPECT_GE(Clock::now() - started, 50ms);

  // The same stream then receives the late reply, so a timed-out read neither closes nor corrupts
  // it.
  auto late = stream.read_some(buffer, kNoDeadline);
  ASSERT_TRUE(late.has_value()) << late.error().chain();
  EXPECT_EQ(std::string(buffer.data(), *late), "late");
  // A zero-byte read means the server closed the connection; value_or(99) turns an error into a
  // mismatch.
  EXPECT_EQ(stream.read_some(buffer, kNoDeadline).value_or(99), 0u);
}

TEST(UnixSocketStream, WritingToAPeerThatWentAwayFailsWithoutASignal) {
  LocalApiServer server;
  // The empty script sends nothing back, and the zero-byte read below shows the server closed the
  // connection.
  server.on("bye", Script());
  Stream stream = connect_to(server.socket_path());
  ASSERT_TRUE(stream.write_all("{\"command\":\"bye\"}\n", kNoDeadline).has_value());
  std::array<char, 16> buffer;
  ASSERT_EQ(stream.read_some(buffer, kNoDeadline).value_or(99), 0u);

  // The first write after the peer closed may still be taken; a later one must fail.
  Result<void> written;
  // Up to four 64 KiB writes, stopping at the first failure; if SIGPIPE were raised with its
  // default action the process would end, so getting an error back shows no signal was delivered.
  for (int i = 0; i < 4 && written.has_value(); ++i)
    written = stream.write_all(std::string(65536, 'x'), in(1s));
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().has_io(std::errc::broken_pipe) ||
              written.error().has_io(std::errc::connection_reset))
      << written.error().chain();
}

}  // namespace
}  // namespace tessarin::unix_socket
