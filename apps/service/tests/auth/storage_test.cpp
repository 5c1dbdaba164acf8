/*
 * Tests SessionFiles, which reads and rewrites the session.toml record in a directory and
 * coordinates with other processes through flock lock files beside it. LockInChild forks a child
 * that holds an exclusive flock, so a test can face a lock held by another process. DelayedRelease
 * lets that lock go after a delay from its own thread and records when. Cases cover which TOML
 * forms the reader accepts, the error chains it gives, and the exact text and mode it writes. They
 * also cover untouched files after failed updates, waiting on and timing out for the locks, and
 * the JSON form of a profile.
 */
#include "auth/storage.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "auth/profile_json.hpp"
#include "json.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"
#include "text.hpp"

namespace tessarin::auth {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using session::Profile;
using storage::SessionFile;
using test::read_file;
using test::write_file;

// Another process that takes an exclusive flock on `path` and holds it until `release`.
class LockInChild {
 public:
  // The child reports holding the lock with one byte on the ready pipe. It exits when a byte
  // arrives on the release pipe or that pipe's write end closes.
  explicit LockInChild(const fs::path& path) {
    int ready[2];
    int release[2];
    // O_CLOEXEC keeps these descriptors out of any program executed later.
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe2 failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    // The child closes its copy of the release write end, so its read sees end of file once the
    // parent's copy is gone.
    if (pid_ == 0) {
      ::close(release[1]);
      hold_lock(path.c_str(), ready[1], release[0]);
    }
    ::close(ready[1]);
    ::close(release[0]);
    // The parent keeps the release write end so the child keeps waiting until release() writes.
    release_ = UniqueFd(release[1]);
    char byte = 0;
    // End of file instead of a byte means the child exited without taking the lock.
    const bool locked = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (!locked) throw std::runtime_error("the child could not lock " + path.string());
  }
  LockInChild(const LockInChild&) = delete;
  LockInChild& operator=(const LockInChild&) = delete;
  // SIGKILL ends the child whether or not it was released, and waitpid reaps it so no zombie is
  // left.
  ~LockInChild() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  // One byte lets the child exit, and the kernel drops its flock with it.
  void release() { (void)::write(release_.get(), "x", 1); }

 private:
  // Runs only in the forked child and ends it with _exit, so nothing of the parent's test state
  // runs or flushes twice.
  [[noreturn]] static void hold_lock(const char* path, int ready, int release) {
    const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // Blocks until the lock is free. On failure the child exits without writing, so the parent
    // reads end of file.
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    (void)::write(ready, "x", 1);
    char byte = 0;
    (void)::read(release, &byte, 1);
    ::_exit(0);
  }

  pid_t pid_ = -1;
  UniqueFd release_;
};

// Releases `holder` after `delay` from a thread of its own; `released_at` is when.
class DelayedRelease {
 public:
  // The thread starts in the constructor. released_at_ is written only by that thread and read
  // only after join, so no mutex is needed.
  DelayedRelease(LockInChild& holder, Clock::duration delay)
      : thread_([this, &holder, delay] {
          std::this_thread::sleep_for(delay);
          released_at_ = Clock::now();
          holder.release();
        }) {}

  // Waits for the release.
  Clock::time_point released_at() {
    // Joining makes the thread's write of released_at_ visible to the caller.
    thread_.join();
    return released_at_;
  }

 private:
  Clock::time_point released_at_;
  // Declared after released_at_ so it is destroyed first, and its joining destructor finishes the
  // thread before the time point goes away.
  std::jthread thread_;
};

bool locked_elsewhere(const fs::path& path) {
  const UniqueFd other(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  // A non-blocking attempt on a separate open file fails with EWOULDBLOCK only while another
  // holder has the lock. If the open itself fails, flock fails with a different errno and this
  // returns false.
  return ::flock(other.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

class SessionStorage : public testing::Test {
 protected:
  fs::path file() const { return dir_.path() / "session.toml"; }
  fs::path lock(std::string_view name) const { return dir_.path() / name; }
  std::string failure(std::string_view verb) const {
    // The expected error prefix: the verb, the path as display renders it, then a colon and space
    // before the underlying message.
    return fmt::format("Failed to {} tessarin session file {}.: ", verb, display(file()));
  }

  test::TempDir dir_;
  const storage::SessionFiles files_{dir_.path()};
};

TEST_F(SessionStorage, ReadsAnyTomlFormOfTheRecordAndRefusesOtherFiles) {
  struct Case {
    std::string_view name;
    std::optional<std::string> content;  // nullopt: no file
    SessionFile expected;
    std::string error;  // the start of the error chain; empty when the read succeeds
  };
  const Profile ada{"user_1", "ada@example.com", "Ada Lovelace"};
  // A missing or empty file reads as an empty record. Unknown keys are ignored, and the user may
  // be a standard or inline table. Wrong types, a user without email and bad TOML fail while
  // parsing, but invalid UTF-8 fails earlier, while reading.
  const Case cases[] = {
      {"missing file", std::nullopt, {}, ""},
      {"empty file", "", {}, ""},
      {"standard table, unknown keys",
       "workspaceId = \"ws-1\"\nsignInError = \"expired\"\nfuture = [1, 2]\n\n[user]\n"
       "id = \"user_1\"\nemail = \"ada@example.com\"\nname = \"Ada Lovelace\"\nrole = \"x\"\n",
       {ada, "ws-1", "expired"},
       ""},
      {"inline table",
       "user = { name = \"Ada Lovelace\", email = \"ada@example.com\", id = \"user_1\" }\n",
       {ada, std::nullopt, std::nullopt},
       ""},
      {"user without email",
       "[user]\nid = \"user_1\"\n",
       {},
       failure("parse") + "missing field `email` for key `user`"},
      {"string as user", "user = \"user_1\"\n", {}, failure("parse") + "invalid type: string"},
      {"array as user",
       "user = [\"u_1\", \"a@b.c\"]\n",
       {},
       failure("parse") + "invalid type: sequence, expected struct Profile for key `user`"},
      {"array of every profile value as user",
       "user = [\"u_1\", \"a@b.c\", \"Ada\"]\n",
       {},
       failure("parse") + "invalid type: sequence, expected struct Profile for key `user`"},
      {"number as workspace", "workspaceId = 7\n", {}, failure("parse") + "invalid type"},
      {"date as error", "signInError = 2024-05-01\n", {}, failure("parse") + "invalid type"},
      {"not TOML", "workspaceId = \n", {}, failure("parse")},
      {"invalid UTF-8",
       "workspaceId = \"\xFF\"\n",
       {},
       failure("read") + "stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed first so the missing-file case really has no file and no earlier case's text carries
    // over.
    fs::remove(file());
    if (c.content) write_file(file(), *c.content);
    const Result<SessionFile> read = files_.read();
    if (c.error.empty()) {
      ASSERT_TRUE(read) << read.error().chain();
      EXPECT_EQ(*read, c.expected);
    } else {
      ASSERT_FALSE(read);
      // Each case fixes only the start of the chain.
      EXPECT_TRUE(read.error().chain().starts_with(c.error)) << read.error().chain();
    }
  }
}

TEST_F(SessionStorage, WritesRootKeysThenTheUserTableAndReadsThemBack) {
  struct Case {
    std::string_view name;
    SessionFile record;
    std::string text;
  };
  const Case cases[] = {
      {"empty session", {}, ""},
      {"workspace only", {std::nullopt, "ws-1", std::nullopt}, "workspaceId = \"ws-1\"\n"},
      {"user only, no name",
       {Profile{"user_1", "a@b.c", std::nullopt}, std::nullopt, std::nullopt},
       "[user]\nid = \"user_1\"\nemail = \"a@b.c\"\n"},
      {"everything, with characters to escape",
       {Profile{"user_1", "zoë@example.com", "Zoë \"Z\" Ångström 日本"}, "C:\\ws\\1",
        "line one\nline two\ttab \x01 \x7F end"},
       "workspaceId = \"C:\\\\ws\\\\1\"\n"
       "signInError = \"line one\\nline two\\ttab \\u0001 \\u007F end\"\n"
       "\n"
       "[user]\n"
       "id = \"user_1\"\n"
       "email = \"zoë@example.com\"\n"
       "name = \"Zoë \\\"Z\\\" Ångström 日本\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The callback replaces the whole record, which update then writes back.
    const Result<void> updated = files_.update([&](SessionFile& record) { record = c.record; });
    ASSERT_TRUE(updated) << updated.error().chain();
    EXPECT_EQ(read_file(file()), c.text);
    EXPECT_EQ(test::file_mode(file()), 0600u);
    const Result<SessionFile> read = files_.read();
    ASSERT_TRUE(read) << read.error().chain();
    EXPECT_EQ(*read, c.record);
  }
}

TEST_F(SessionStorage, UpdateRewritesTheFileEvenUnchangedAndGivesTheChangesValue) {
  write_file(file(), "future = 1\nworkspaceId = \"ws-1\"\n[user]\nid = \"u\"\nemail = \"e\"\n");
  // update passes the callback's return value through, here true because the workspace read from
  // the file is ws-1.
  const Result<bool> answer =
      files_.update([](SessionFile& record) { return record.workspace_id == "ws-1"; });
  ASSERT_TRUE(answer) << answer.error().chain();
  EXPECT_TRUE(*answer);
  // The unknown key is gone: the file was written anew.
  EXPECT_EQ(read_file(file()), "workspaceId = \"ws-1\"\n\n[user]\nid = \"u\"\nemail = \"e\"\n");
}

TEST_F(SessionStorage, AFailedUpdateLeavesTheFileAsItWas) {
  struct Case {
    std::string_view name;
    std::string content;
    std::function<void(SessionFile&)> change;
    std::string error;
  };
  const Case cases[] = {
      {"unreadable file", "[user]\nid = \"u\"\n", [](SessionFile&) { ADD_FAILURE(); },
       failure("parse") + "missing field `email` for key `user`"},
      {"text that is not UTF-8", "workspaceId = \"ws-1\"\n",
       [](SessionFile& record) { record.sign_in_error = "bad \xC3"; },
       "Failed to serialize tessarin session metadata.: text contains invalid UTF-8 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(file(), c.content);
    const Result<void> updated = files_.update(c.change);
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().chain(), c.error);
    EXPECT_EQ(read_file(file()), c.content);
  }
}

TEST_F(SessionStorage, UpdateWaitsForTheSessionLockOfAnotherProcess) {
  // The child holds session.lock, which update must take before it touches the record.
  LockInChild other(lock("session.lock"));
  DelayedRelease release(other, 100ms);
  const Result<void> updated =
      files_.update([](SessionFile& record) { record.workspace_id = "ws-1"; });
  const Clock::time_point done = Clock::now();
  ASSERT_TRUE(updated) << updated.error().chain();
  // Finishing no earlier than the release shows update waited for the lock rather than writing
  // beside it.
  EXPECT_GE(done, release.released_at());
  EXPECT_EQ(read_file(file()), "workspaceId = \"ws-1\"\n");
}

TEST_F(SessionStorage, CredentialsLockWaitsForAnotherProcessAndHoldsUntilClosed) {
  const fs::path path = lock("credentials.lock");
  LockInChild other(path);
  DelayedRelease release(other, 100ms);
  // Default options, which keep retrying until the lock is released.
  Result<UniqueFd> taken = files_.lock_credentials();
  const Clock::time_point done = Clock::now();
  ASSERT_TRUE(taken) << taken.error().chain();
  const Clock::time_point released_at = release.released_at();
  EXPECT_GE(done, released_at);
  EXPECT_LT(done - released_at, 1s);  // a retry every 25 ms, on a busy machine

  // The returned descriptor holds the lock; resetting it releases the lock for others.
  EXPECT_TRUE(locked_elsewhere(path));
  taken->reset();
  EXPECT_FALSE(locked_elsewhere(path));
}

TEST_F(SessionStorage, CredentialsLockHeldPastTheTimeOutFails) {
  const fs::path path = lock("credentials.lock");
  const LockInChild other(path);
  const Clock::time_point start = Clock::now();
  // With a 250 ms time-out and 25 ms retries the attempt gives up after at least 250 ms. The
  // message states the time-out in seconds, 0.25.
  const Result<UniqueFd> taken = files_.lock_credentials({.timeout = 250ms, .retry_every = 25ms});
  ASSERT_FALSE(taken);
  EXPECT_GE(Clock::now() - start, 250ms);
  EXPECT_EQ(taken.error().chain(),
            "Timed out after 0.25 seconds waiting for another tessarin process to finish its "
            "sign-in transaction at " +
                display(path) + ".");
  EXPECT_EQ(taken.error().root_kind(), ErrorKind::Timeout);
}

TEST(ProfileJson, WritesEveryKeyInOrderAndAnAbsentProfileAsNull) {
  const Profile nameless{"user_1", "a@b.c", std::nullopt};
  // Keys come out in the order id, email, name, and a missing name is written as null rather than
  // left out.
  EXPECT_EQ(json::to_compact(json::write(nameless)),
            R"({"id":"user_1","email":"a@b.c","name":null})");
  EXPECT_TRUE(json::write(std::optional<Profile>()).is_null());
}

}  // namespace
}  // namespace tessarin::auth
