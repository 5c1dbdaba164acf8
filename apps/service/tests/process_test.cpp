/*
 * Drives the child-process runner through real shell scripts written into a temporary directory.
 * run_captured collects both output streams under a time limit, while spawn returns a Child that
 * is waited on, polled or killed by hand. The tests check how an ending is reported and that a
 * timed-out child is killed and reaped. They also check that a busy executable is retried only
 * within the limit, that start failures carry the operating system's error alone, and that the
 * child inherits no stray descriptor, ignored signal or blocked signal. Helpers poll with signal 0
 * to tell a reaped process from a running or zombie one.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/process.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace tessarin {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using runtime::process::Child;
using runtime::process::Command;
using runtime::process::run_captured;
using runtime::process::spawn;
using runtime::process::Stdio;
using Clock = std::chrono::steady_clock;

// Reaped, not merely ended: a zombie still accepts signal 0.
bool reaped(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Polls every 5ms until the process is gone or the limit passes. A false result means it was still
// present at the deadline.
bool reaped_within(pid_t pid, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  while (!reaped(pid)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The scripts write their own shell pid ($$) to a file. std::stol throws if the file holds no
// number.
pid_t read_pid(const fs::path& file) {
  return static_cast<pid_t>(std::stol(test::read_file(file)));
}

class ProcessRunner : public testing::Test {
 protected:
  // Each script is written as an executable into the fixture's temporary directory, under the
  // given name.
  fs::path script(std::string_view body, std::string_view name = "tool") {
    const fs::path path = dir_.path() / name;
    test::write_fake_executable(path, body);
    return path;
  }

  test::TempDir dir_;
};

TEST_F(ProcessRunner, CapturesBothStreamsTogetherWithArguments) {
  // The child fills standard error far beyond a pipe's buffer before writing standard output:
  // reading one stream after the other would stall it until the time limit.
  Command command{
      script("head -c 300000 /dev/zero | tr '\\0' e >&2\n"
             "printf '[%s]' \"$@\"\n"
             "echo done >&2")};
  // The arguments reach the child unchanged: the empty argument stays a separate empty bracket,
  // and "$HOME" arrives literally rather than expanded.
  command.arguments = {"two words", "", "$HOME"};
  const auto output = run_captured(command, 10s);
  ASSERT_TRUE(output.has_value()) << output.error().chain();
  EXPECT_TRUE(output->status.success());
  EXPECT_EQ(output->standard_output, "[two words][][$HOME]");
  EXPECT_EQ(output->standard_error, std::string(300000, 'e') + "done\n");
}

TEST_F(ProcessRunner, ReportsHowTheChildEnded) {
  struct Row {
    const char* body;
    const char* text;
    std::optional<int> code;
    std::optional<int> signal;
  };
  // Each row fixes the text form and which one of exit code or signal is present. success holds
  // only for exit code 0.
  const Row rows[] = {
      {"echo 0.14.0", "exit code 0", 0, std::nullopt},
      {"echo 0.14.0; exit 2", "exit code 2", 2, std::nullopt},
      {"kill -TERM $$", "signal 15 (SIGTERM)", std::nullopt, SIGTERM},
      {"kill -KILL $$", "signal 9 (SIGKILL)", std::nullopt, SIGKILL},
  };
  for (const Row& row : rows) {
    const auto output = run_captured(Command{script(row.body)}, 10s);
    ASSERT_TRUE(output.has_value()) << row.body << ": " << output.error().chain();
    EXPECT_EQ(output->status.text(), row.text);
    EXPECT_EQ(output->status.code(), row.code) << row.body;
    EXPECT_EQ(output->status.signal(), row.signal) << row.body;
    EXPECT_EQ(output->status.success(), row.code == 0) << row.body;
  }
}

// The first body keeps the output pipes open until it is killed. The second closes them, so the
// end of output cannot stand in for the child's end, and the limit alone must stop it.
TEST_F(ProcessRunner, TimeOutKillsAndReapsTheChild) {
  // One child keeps its output open; the other closes it and goes on running.
  const char* const bodies[] = {
      "echo $$ > \"$1\"; exec sleep 30",
      "echo $$ > \"$1\"; exec sleep 30 >&- 2>&-",
  };
  for (const char* body : bodies) {
    const fs::path pid_file = dir_.path() / "pid";
    Command command{script(body)};
    command.arguments = {pid_file.string()};
    const auto started = Clock::now();
    const auto output = run_captured(command, 300ms);
    ASSERT_FALSE(output.has_value()) << body;
    EXPECT_EQ(output.error().root_kind(), ErrorKind::Timeout);
    // Five seconds is far above the 300ms limit, so the run must not have waited for the 30-second
    // sleep.
    EXPECT_LT(Clock::now() - started, 5s) << body;
    // exec keeps the shell's pid for sleep, so the recorded pid is the process that had to be
    // killed.
    EXPECT_TRUE(reaped(read_pid(pid_file))) << body;
  }
}

TEST_F(ProcessRunner, RetriesWhileTheProgramIsBusyWithinTheLimit) {
  struct Row {
    std::optional<Clock::duration> writer_closes_after;
    Clock::duration limit;
    const char* outcome;
  };
  // With the writer closed after 40ms, a retry runs the tool. Kept open, every retry meets the
  // busy error and the last one stands. With a 50ms limit, the time limit ends the retries first.
  const Row rows[] = {
      {40ms, 5s, "ran"},
      {std::nullopt, 5s, "busy"},  // the last of the retries stands
      {std::nullopt, 50ms, "timed out"},
  };
  const fs::path tool = script("echo ran");
  for (const Row& row : rows) {
    // Open for writing, the file cannot be executed.
    UniqueFd writer(::open(tool.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(writer);
    std::thread closer;
    if (row.writer_closes_after)
      closer = std::thread([&writer, delay = *row.writer_closes_after] {
        std::this_thread::sleep_for(delay);
        writer.reset();
      });
    const auto started = Clock::now();
    const auto output = run_captured(Command{tool}, row.limit);
    const auto elapsed = Clock::now() - started;
    // The closer thread touches writer, so it is joined before writer is reset here. The reset
    // also closes the writer in rows that have no closer.
    if (closer.joinable()) closer.join();
    writer.reset();

    // Reduces the result to one word. The root timeout is checked first, so a run whose root is a
    // timeout counts as timed out whatever else its chain holds.
    const std::string outcome = output.has_value()                                 ? "ran"
                                : output.error().root_kind() == ErrorKind::Timeout ? "timed out"
                                : output.error().has_io(std::errc::text_file_busy) ? "busy"
                                                                                   : "other";
    EXPECT_EQ(outcome, row.outcome) << (output ? "" : output.error().chain());
    if (output.has_value()) {
      EXPECT_EQ(output->standard_output, "ran\n");
      EXPECT_GE(elapsed, 40ms);
    }
    if (outcome == "busy") {
      // A final busy error means every retry and its delay ran first, so the elapsed time is at
      // least their product.
      EXPECT_GE(elapsed, runtime::process::kBusyRetries * runtime::process::kBusyRetryDelay);
    }
  }
}

TEST_F(ProcessRunner, StartFailuresAreTheOperatingSystemsErrorAlone) {
  // Only the third row uses this script. It makes the program valid, so the working directory
  // alone causes that failure.
  script("exit 0");
  test::write_file(dir_.path() / "plain-file", "");
  struct Row {
    fs::path program;
    std::optional<fs::path> working_directory;
    std::errc error;
  };
  // A missing file, a directory given as the program, and a regular file given as the working
  // directory each fail at start with their own error code.
  const Row rows[] = {
      {dir_.path() / "missing", std::nullopt, std::errc::no_such_file_or_directory},
      {dir_.path(), std::nullopt, std::errc::permission_denied},
      {dir_.path() / "tool", dir_.path() / "plain-file", std::errc::not_a_directory},
  };
  for (const Row& row : rows) {
    Command command{row.program};
    command.working_directory = row.working_directory;
    command.standard_output = Stdio::pipe();
    const auto child = spawn(command);
    ASSERT_FALSE(child.has_value()) << row.program;
    EXPECT_TRUE(child.error().has_io(row.error)) << child.error().chain();
    // Exactly one link means the error is the bare system error, with no context wrapped around
    // it.
    EXPECT_EQ(child.error().links().size(), 1u) << child.error().chain();
  }
}

TEST_F(ProcessRunner, StartsADetachedChildWithItsLogAppendedTo) {
  const test::EnvGuard inherited("TESSARIN_TEST_INHERITED", "kept");
  // The variable is set to 0 in this process, so the command's own environment entry must override
  // it. The other variable shows that inheritance still works.
  const test::EnvGuard replaced("TESSARIN_DAEMON_DETACHED", "0");
  const fs::path state = dir_.path() / "state";
  fs::create_directories(state);
  const fs::path log = dir_.path() / "daemon.log";
  test::write_file(log, "earlier\n");
  const UniqueFd log_fd(::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  ASSERT_TRUE(log_fd);
  // Standard output and standard error get separate descriptors that share one append-mode file.
  // Both streams land in the log after the earlier line, in the order written.
  const UniqueFd second(::fcntl(log_fd.get(), F_DUPFD_CLOEXEC, 0));

  Command command{
      script("echo \"args=$* cwd=$(pwd) inherited=$TESSARIN_TEST_INHERITED\"\n"
             "env | grep '^TESSARIN_DAEMON_DETACHED='\n"
             "echo to-stderr >&2\n"
             "if read line; then echo \"stdin: $line\"; else echo stdin-empty; fi")};
  command.arguments = {"daemon"};
  command.environment = {{"TESSARIN_DAEMON_DETACHED", "1"}};
  command.working_directory = state;
  // With standard input null, read meets end of input and the script prints stdin-empty.
  command.standard_input = Stdio::null();
  command.standard_output = Stdio::file(log_fd.get());
  command.standard_error = Stdio::file(second.get());
  command.own_process_group = true;
  auto child = spawn(command);
  ASSERT_TRUE(child.has_value()) << child.error().chain();
  const auto status = child->wait();
  ASSERT_TRUE(status.has_value()) << status.error().chain();
  EXPECT_EQ(status->text(), "exit code 0");
  EXPECT_EQ(test::read_file(log), "earlier\nargs=daemon cwd=" + state.string() +
                                      " inherited=kept\nTESSARIN_DAEMON_DETACHED=1\n"
                                      "to-stderr\nstdin-empty\n");
}

TEST_F(ProcessRunner, OwnProcessGroupOnlyWhenAsked) {
  const fs::path tool = script("exec sleep 30");
  for (const bool own : {true, false}) {
    Command command{tool};
    command.own_process_group = own;
    auto child = spawn(command);
    ASSERT_TRUE(child.has_value()) << child.error().chain();
    // A child in its own group has a group id equal to its pid. Otherwise it stays in this
    // process's group.
    EXPECT_EQ(::getpgid(child->pid()), own ? child->pid() : ::getpgrp());
    ASSERT_TRUE(child->kill().has_value());
    // The reported ending shows that kill sends SIGKILL.
    EXPECT_EQ(child->wait()->text(), "signal 9 (SIGKILL)");
  }
}

// Restores a signal's action and the thread's signal mask.
class SignalStateGuard {
 public:
  // Saves the SIGPIPE action and the calling thread's signal mask. The destructor puts both back,
  // so the test's changes do not reach later tests.
  SignalStateGuard() {
    ::sigaction(SIGPIPE, nullptr, &pipe_action_);
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask_);
  }
  ~SignalStateGuard() {
    ::sigaction(SIGPIPE, &pipe_action_, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
  }

 private:
  struct sigaction pipe_action_ {};
  sigset_t mask_{};
};

// Whether `signal` is in the hexadecimal mask of the line that starts with `field`.
bool in_mask(const std::string& status, const std::string& field, int signal) {
  const std::size_t at = status.find(field);
  // A missing line counts as set, so an absent field makes the EXPECT_FALSE checks fail rather
  // than pass.
  if (at == std::string::npos) return true;
  const unsigned long long mask = std::stoull(status.substr(at + field.size()), nullptr, 16);
  // Bit n-1 of the mask stands for signal n. For example, signal 1 is bit 0, value 1.
  return (mask >> (signal - 1)) & 1;
}

TEST_F(ProcessRunner, NothingOfOursIsInherited) {
  // A descriptor some library opened without close-on-exec, an ignored and a blocked signal.
  const UniqueFd leaked(::open("/dev/null", O_RDONLY));
  // dup2 yields a descriptor without close-on-exec, so fd 57 survives exec unless the spawner
  // closes it.
  const UniqueFd leaked_high(::dup2(leaked.get(), 57));
  ASSERT_TRUE(leaked_high);
  const SignalStateGuard restore;
  ::signal(SIGPIPE, SIG_IGN);
  // Blocks SIGUSR1 for this thread only. The child must not start with it blocked.
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

  // The shell looks for the descriptor itself, then becomes the program that reads its own
  // signal state (the shell's own mask changes while it waits for a command).
  const auto output =
      run_captured(Command{script("[ -e /proc/$$/fd/57 ] && echo leaked-descriptor\n"
                                  "exec grep -E '^Sig(Blk|Ign):' /proc/self/status")},
                   10s);
  ASSERT_TRUE(output.has_value()) << output.error().chain();
  EXPECT_EQ(output->standard_output.find("leaked-descriptor"), std::string::npos);
  EXPECT_FALSE(in_mask(output->standard_output, "SigIgn:", SIGPIPE)) << output->standard_output;
  EXPECT_FALSE(in_mask(output->standard_output, "SigBlk:", SIGUSR1)) << output->standard_output;
}

TEST_F(ProcessRunner, ChildIsReapedExactlyOnce) {
  auto child = spawn(Command{script("exec sleep 30")});
  ASSERT_TRUE(child.has_value()) << child.error().chain();
  // try_wait and wait_until give an empty optional while the child still runs, and the 20ms
  // deadline passes without an ending.
  EXPECT_FALSE(child->try_wait()->has_value());
  EXPECT_FALSE(child->wait_until(Clock::now() + 20ms)->has_value());
  ASSERT_TRUE(child->kill().has_value());
  EXPECT_EQ(child->wait_until(Clock::now() + 5s)->value().text(), "signal 9 (SIGKILL)");
  EXPECT_TRUE(reaped(child->pid()));
  // Once reaped, the id is no longer ours to wait for or to signal.
  EXPECT_TRUE(child->wait().error().has_io(std::errc::no_child_process));
  EXPECT_TRUE(child->try_wait().error().has_io(std::errc::no_child_process));
  // Killing after the child has been reaped still reports success.
  EXPECT_TRUE(child->kill().has_value());
}

TEST_F(ProcessRunner, DroppedChildRunsOnAndIsReapedInTheBackground) {
  pid_t pid = -1;
  {
    auto child = spawn(Command{script("exec sleep 0.5")});
    ASSERT_TRUE(child.has_value()) << child.error().chain();
    pid = child->pid();
  }
  // This is checked right after the Child goes out of scope, while the half-second sleep is still
  // running. So dropping a Child neither kills it nor waits for it.
  EXPECT_FALSE(reaped(pid)) << "a dropped child is not killed";
  // The process must be reaped within five seconds, though nothing here waits on it.
  EXPECT_TRUE(reaped_within(pid, 5s));
}

// Changes the working directory of the whole process for one test.
class WorkingDirectoryGuard {
 public:
  // Records the current directory and switches to the given one. The destructor switches back,
  // even when a failed assertion returns from the test early.
  explicit WorkingDirectoryGuard(const fs::path& path) : previous_(fs::current_path()) {
    fs::current_path(path);
  }
  ~WorkingDirectoryGuard() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

TEST_F(ProcessRunner, RelativeProgramIsOursEvenWithAnotherWorkingDirectory) {
  script("pwd");
  fs::create_directories(dir_.path() / "elsewhere");
  const WorkingDirectoryGuard in_dir(dir_.path());
  // "./tool" is resolved from this process's directory, not from the child's working directory.
  // pwd then shows the child did run in "elsewhere".
  Command command{"./tool"};
  command.working_directory = "elsewhere";
  const auto output = run_captured(command, 10s);
  ASSERT_TRUE(output.has_value()) << output.error().chain();
  EXPECT_EQ(output->standard_output, (dir_.path() / "elsewhere").string() + "\n");
}

}  // namespace
}  // namespace tessarin
