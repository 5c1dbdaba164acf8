#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error.hpp"
#include "fd.hpp"

namespace tessarin::runtime::process {

// How the child's standard input, output or error is connected.
struct Stdio {
  enum class Kind { Inherit, Null, Pipe, File };

  static Stdio inherit() { return {Kind::Inherit, -1}; }
  static Stdio null() { return {Kind::Null, -1}; }
  static Stdio pipe() { return {Kind::Pipe, -1}; }
  // An open file of the caller's (e.g. a log opened for appending); it needs to stay open
  // only until `spawn` returns.
  static Stdio file(int fd) { return {Kind::File, fd}; }

  Kind kind;
  int fd;
};

// What to start. The child gets nothing of ours but what is named here: every other
// descriptor is closed, the signal mask is emptied and every signal has its default action.
struct Command {
  explicit Command(std::filesystem::path program_path) : program(std::move(program_path)) {}

  std::filesystem::path program;       // run as given, never searched for on PATH
  std::vector<std::string> arguments;  // after the program's name
  // Added to our environment, replacing a variable of the same name.
  std::vector<std::pair<std::string, std::string>> environment;
  // Ours when absent. A relative `program` is taken relative to ours either way.
  std::optional<std::filesystem::path> working_directory;
  Stdio standard_input = Stdio::inherit();
  Stdio standard_output = Stdio::inherit();
  Stdio standard_error = Stdio::inherit();
  // A new process group whose id is the child's process id.
  bool own_process_group = false;
};

// How a child ended, as `waitpid` reports it.
class ExitStatus {
 public:
  explicit ExitStatus(int wait_status) : wait_status_(wait_status) {}

  [[nodiscard]] bool success() const;
  [[nodiscard]] std::optional<int> code() const;
  [[nodiscard]] std::optional<int> signal() const;
  // "exit code 2", or "signal 9 (SIGKILL)" for a child that a signal ended.
  [[nodiscard]] std::string text() const;

 private:
  int wait_status_;
};

// A started child process, reaped exactly once. Dropping a child that has not been waited
// for hands it to a detached waiter thread (`reap_in_background`), so that a child we stop
// caring about, such as a daemon left running, never stays a zombie; it is never killed.
class Child {
 public:
  // Our ends of the streams that were asked for as `Stdio::pipe()`.
  struct Pipes {
    UniqueFd to_stdin;
    UniqueFd from_stdout;
    UniqueFd from_stderr;
  };

  Child(Child&& other) noexcept
      : pid_(other.pid_),
        unreaped_(std::exchange(other.unreaped_, false)),
        pipes_(std::move(other.pipes_)) {}
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { std::move(*this).reap_in_background(); }

  // Stays the child's id after it was reaped, for messages and logs.
  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] Pipes& pipes() { return pipes_; }

  // Waits for the child to end and reaps it. Refused (ECHILD) once it has been reaped.
  [[nodiscard]] Result<ExitStatus> wait();
  // Reaps the child when it has ended; absent while it runs.
  [[nodiscard]] Result<std::optional<ExitStatus>> try_wait();
  // Waits until the child ends or `deadline` passes (absent then; the child goes on).
  [[nodiscard]] Result<std::optional<ExitStatus>> wait_until(
      std::chrono::steady_clock::time_point deadline);
  // Sends SIGKILL to the child (not to its group). Nothing happens once it was reaped.
  [[nodiscard]] Result<void> kill();
  // Closes our pipe ends and leaves the wait to a plain detached thread, which drops the
  // exit status. When no thread can be started, the child stays unreaped until we exit.
  void reap_in_background() &&;

 private:
  friend Result<Child> spawn(const Command& command);
  Child(pid_t pid, Pipes pipes) : pid_(pid), pipes_(std::move(pipes)) {}

  pid_t pid_;
  bool unreaped_ = true;  // false once reaped, handed to a waiter or moved from
  Pipes pipes_;
};

// Starts the child. The failure is the operating system's error, with no context of ours:
// callers name the program in their own message.
[[nodiscard]] Result<Child> spawn(const Command& command);

// The exit status and both outputs of a child run to its end.
struct Output {
  ExitStatus status;
  std::string standard_output;
  std::string standard_error;
};

// How often and how far apart starting is retried while the program's file is busy (still
// open for writing somewhere, typically a copy just written whose descriptor another thread's
// child briefly holds).
inline constexpr int kBusyRetries = 20;
inline constexpr std::chrono::milliseconds kBusyRetryDelay{10};

// Runs `command` with its standard output and error captured (both read together, so neither
// can fill up and stall the child) under one time limit that covers starting, the busy
// retries, reading and waiting. A piped standard input gets end of file at once.
//
// When the limit passes first, the child is killed and reaped, and the failure is of kind
// `ErrorKind::Timeout`. A failure to start or to wait is the operating system's error alone.
[[nodiscard]] Result<Output> run_captured(Command command,
                                          std::chrono::steady_clock::duration limit);

}  // namespace tessarin::runtime::process
