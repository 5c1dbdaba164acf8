/*
 * Starts child processes with posix_spawn and waits for them. `spawn` turns a `Command` into file
 * actions (each standard stream inherited, null, a pipe or a given descriptor, then every higher
 * descriptor closed, and an optional chdir) and into attributes (default signal handling, an empty
 * mask, an optional own process group). It returns a `Child` that holds our pipe ends and must be
 * reaped. `run_captured` puts one deadline over spawning, reading and waiting, and kills and reaps
 * the child on a timeout or an error.
 */
#include "runtime/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <string_view>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "text.hpp"

extern char** environ;

namespace tessarin::runtime::process {
namespace {
using Clock = std::chrono::steady_clock;

// How often `wait_until` asks whether the child has ended.
constexpr std::chrono::milliseconds kWaitPollInterval{5};

// One of posix_spawn's set-up objects, destroyed with the object.
template <class T, int (*Init)(T*), int (*Destroy)(T*)>
class SpawnObject {
 public:
  SpawnObject() { Init(&object_); }
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
  ~SpawnObject() { Destroy(&object_); }

  T* get() { return &object_; }

 private:
  T object_;
};

using FileActions = SpawnObject<posix_spawn_file_actions_t, ::posix_spawn_file_actions_init,
                                ::posix_spawn_file_actions_destroy>;
using Attributes =
    SpawnObject<posix_spawnattr_t, ::posix_spawnattr_init, ::posix_spawnattr_destroy>;

Result<void> check(int error_number) {
  if (error_number != 0) return Error::from_errno(error_number);
  return {};
}

// Our descriptors at 0, 1 or 2 (we may have been started with a standard stream closed)
// would be overwritten by the child's earlier set-up steps; a copy above them is safe.
Result<int> above_standard_streams(int fd, UniqueFd& copy) {
  // For example, a pipe end at 1 is copied to the lowest free descriptor at 3 or above, with
  // close-on-exec set. `copy` owns that copy, and the original stays with its owner.
  if (fd > STDERR_FILENO) return fd;
  copy.reset(::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
  if (!copy) return Error::last_os_error();
  return copy.get();
}

// One standard stream of the child being set up. `keep_open` holds descriptors that must
// live until the spawn; `our_end` receives our end of a pipe.
struct StreamSetup {
  int target;
  const Stdio& stdio;
  UniqueFd& our_end;
  // Slot 0 holds the child's pipe end and slot 1 a copy made by `above_standard_streams`. Both
  // close when `spawn`'s locals go, by which time the child has its own dup2 copies.
  std::array<UniqueFd, 2> keep_open;
};

Result<void> connect_stream(FileActions& actions, StreamSetup& stream) {
  const bool child_reads = stream.target == STDIN_FILENO;
  int source = stream.stdio.fd;
  switch (stream.stdio.kind) {
    case Stdio::Kind::Inherit: return {};
    case Stdio::Kind::Null:
      return check(::posix_spawn_file_actions_addopen(actions.get(), stream.target, "/dev/null",
                                                      child_reads ? O_RDONLY : O_WRONLY, 0));
    case Stdio::Kind::Pipe: {
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC) != 0) return Error::last_os_error();
      // For stdin we keep the write end and the child gets the read end; for stdout and stderr it
      // is the other way round. Both ends are close-on-exec, so only the dup2 copy at `target`
      // reaches the child.
      stream.our_end.reset(child_reads ? ends[1] : ends[0]);
      stream.keep_open[0].reset(child_reads ? ends[0] : ends[1]);
      source = stream.keep_open[0].get();
      break;
    }
    case Stdio::Kind::File: break;
  }
  source = TRY(above_standard_streams(source, stream.keep_open[1]));
  return check(::posix_spawn_file_actions_adddup2(actions.get(), source, stream.target));
}

Result<void> set_up_attributes(Attributes& attributes, bool own_process_group) {
  // Signals we block or ignore are not the child's business.
  sigset_t empty;
  sigset_t all;
  sigemptyset(&empty);
  sigfillset(&all);
  // SETSIGDEF with a full set resets every signal to its default in the child, including ones we
  // ignore. SETSIGMASK with an empty set unblocks them all.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (own_process_group) flags |= POSIX_SPAWN_SETPGROUP;
  TRY(check(::posix_spawnattr_setsigmask(attributes.get(), &empty)));
  TRY(check(::posix_spawnattr_setsigdefault(attributes.get(), &all)));
  // The group is always stored but only applied when POSIX_SPAWN_SETPGROUP is set; group 0 makes
  // the child the leader of a new group whose id is its own pid.
  TRY(check(::posix_spawnattr_setpgroup(attributes.get(), 0)));
  return check(::posix_spawnattr_setflags(attributes.get(), flags));
}

// Copies our environment, drops each entry whose name an addition replaces, then appends the
// additions in order. With additions {PATH=/bin}, an inherited PATH=/usr/bin is dropped and
// PATH=/bin comes last. An entry without '=' is compared as a whole name.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& additions) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    const bool replaced = std::any_of(additions.begin(), additions.end(),
                                      [&](const auto& addition) { return addition.first == name; });
    if (!replaced) entries.emplace_back(text);
  }
  for (const auto& [name, value] : additions) entries.push_back(name + "=" + value);
  return entries;
}

// The null-terminated pointer array that `posix_spawn` takes; valid while `strings` lives.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  result.reserve(strings.size() + 1);
  for (std::string& text : strings) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// With another working directory, a relative program would otherwise be looked up there.
Result<std::filesystem::path> program_path(const Command& command) {
  // Only a relative program combined with a working directory changes. For example, "bin/tool" run
  // from /home/u with working directory /srv is spawned as /home/u/bin/tool.
  if (!command.working_directory || command.program.is_absolute()) return command.program;
  std::error_code code;
  std::filesystem::path absolute = std::filesystem::absolute(command.program, code);
  if (code) return Error::io(code);
  return absolute;
}

// Reads both pipes until each reaches its end; false when the deadline passes first.
Result<bool> read_both(Child::Pipes& pipes, std::string& output, std::string& error,
                       Clock::time_point deadline) {
  struct Stream {
    UniqueFd& fd;
    std::string& into;
  };
  std::array<Stream, 2> streams{{{pipes.from_stdout, output}, {pipes.from_stderr, error}}};
  std::array<char, 65536> buffer;
  while (pipes.from_stdout || pipes.from_stderr) {
    // Rounded up, so 0.4 ms left polls for 1 ms instead of returning false early; the value is
    // clamped to INT_MAX for poll.
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) return false;
    std::array<pollfd, 2> polled{};
    for (std::size_t i = 0; i < streams.size(); ++i)
      polled[i] = pollfd{streams[i].fd.get(), POLLIN, 0};  // a closed one (-1) is skipped
    const int ready = ::poll(polled.data(), polled.size(),
                             static_cast<int>(std::min<long long>(remaining.count(), INT_MAX)));
    if (ready < 0 && errno != EINTR) return Error::last_os_error();
    for (std::size_t i = 0; ready > 0 && i < streams.size(); ++i) {
      if (polled[i].revents == 0) continue;
      const ssize_t count = ::read(streams[i].fd.get(), buffer.data(), buffer.size());
      if (count > 0) streams[i].into.append(buffer.data(), static_cast<std::size_t>(count));
      // End of file closes our end. The loop ends only when both ends are closed, so a child that
      // keeps one stream open holds the call until the deadline.
      if (count == 0) streams[i].fd.reset();
      if (count < 0 && errno != EINTR && errno != EAGAIN) return Error::last_os_error();
    }
  }
  return true;
}

// Starts the child, retrying while its file is busy; absent when the deadline passes first.
Result<std::optional<Child>> spawn_when_not_busy(const Command& command,
                                                 Clock::time_point deadline) {
  // Up to `kBusyRetries` retries follow the first try, and only for ETXTBSY; any other error
  // returns at once.
  for (int retry = 0;; ++retry) {
    Result<Child> child = spawn(command);
    if (child.has_value()) return std::optional<Child>(std::move(*child));
    if (retry == kBusyRetries || !child.error().has_io(std::errc::text_file_busy))
      return tl::unexpected(std::move(child.error()));
    // The sleep is cut short at the deadline. Reaching the deadline returns no child rather than
    // an error, and `run_captured` reports that as a timeout.
    std::this_thread::sleep_until(std::min(Clock::now() + kBusyRetryDelay, deadline));
    if (Clock::now() >= deadline) return std::optional<Child>();
  }
}

// Reads both outputs and waits for the end; absent when the deadline passes first.
Result<std::optional<Output>> collect(Child& child, Clock::time_point deadline) {
  // Closing our stdin write end first lets a child reading a piped stdin see end of file instead
  // of waiting for more input.
  child.pipes().to_stdin.reset();
  std::string output;
  std::string error;
  // Both pipes are drained before waiting, so a child blocked on a full pipe can still finish;
  // only then is the exit status polled, up to the same deadline.
  if (!TRY(read_both(child.pipes(), output, error, deadline))) return std::optional<Output>();
  const std::optional<ExitStatus> status = TRY(child.wait_until(deadline));
  if (!status) return std::optional<Output>();
  return Output{*status, std::move(output), std::move(error)};
}

Error timed_out(const Command& command, Clock::duration limit) {
  return Error(ErrorKind::Timeout,
               fmt::format("{} did not finish within {} ms.", display(command.program),
                           std::chrono::ceil<std::chrono::milliseconds>(limit).count()));
}

}  // namespace

bool ExitStatus::success() const {
  return code() == 0;
}

std::optional<int> ExitStatus::code() const {
  if (!WIFEXITED(wait_status_)) return std::nullopt;
  return WEXITSTATUS(wait_status_);
}

std::optional<int> ExitStatus::signal() const {
  if (!WIFSIGNALED(wait_status_)) return std::nullopt;
  return WTERMSIG(wait_status_);
}

std::string ExitStatus::text() const {
  if (const auto exit_code = code()) return fmt::format("exit code {}", *exit_code);
  // Falls back to 0 for a status that is neither an exit nor a signal; when `sigabbrev_np` knows
  // no name for the number, only the bare number is printed.
  const int signal_number = signal().value_or(0);
  if (const char* name = ::sigabbrev_np(signal_number))
    return fmt::format("signal {} (SIG{})", signal_number, name);
  return fmt::format("signal {}", signal_number);
}

Child& Child::operator=(Child&& other) noexcept {
  if (this == &other) return *this;
  // The child this object held, if any, is handed to a background reaper before the other's state
  // is taken, so it is not left unreaped.
  std::move(*this).reap_in_background();
  pid_ = other.pid_;
  unreaped_ = std::exchange(other.unreaped_, false);
  pipes_ = std::move(other.pipes_);
  return *this;
}

Result<ExitStatus> Child::wait() {
  // After a successful wait, or once moved from, waiting again gives ECHILD instead of calling
  // waitpid on a pid that may have been reused.
  if (!unreaped_) return Error::from_errno(ECHILD);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0)
    if (errno != EINTR) return Error::last_os_error();
  unreaped_ = false;
  return ExitStatus(status);
}

Result<std::optional<ExitStatus>> Child::try_wait() {
  if (!unreaped_) return Error::from_errno(ECHILD);
  int status = 0;
  pid_t ended = 0;
  while ((ended = ::waitpid(pid_, &status, WNOHANG)) < 0)
    if (errno != EINTR) return Error::last_os_error();
  if (ended == 0) return std::optional<ExitStatus>();
  unreaped_ = false;
  return std::optional<ExitStatus>(ExitStatus(status));
}

Result<std::optional<ExitStatus>> Child::wait_until(Clock::time_point deadline) {
  while (true) {
    std::optional<ExitStatus> status = TRY(try_wait());
    // Polls every `kWaitPollInterval`, so the end is noticed at most about 5 ms late; the status
    // is empty when the deadline passes first.
    if (status || Clock::now() >= deadline) return status;
    std::this_thread::sleep_until(std::min(Clock::now() + kWaitPollInterval, deadline));
  }
}

Result<void> Child::kill() {
  // An unreaped child keeps its id, so the signal cannot reach another process.
  if (!unreaped_) return {};
  if (::kill(pid_, SIGKILL) != 0) return Error::last_os_error();
  return {};
}

void Child::reap_in_background() && {
  // Our pipe ends close first, so the child sees end of file on stdin and a broken pipe on output
  // instead of blocking while nobody reads.
  pipes_ = Pipes{};
  if (!std::exchange(unreaped_, false)) return;
  try {
    std::thread([pid = pid_] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Out of threads: the child is reaped when we exit.
  }
}

Result<Child> spawn(const Command& command) {
  const std::filesystem::path program = TRY(program_path(command));
  Child::Pipes pipes;
  std::array<StreamSetup, 3> streams{{
      {STDIN_FILENO, command.standard_input, pipes.to_stdin, {}},
      {STDOUT_FILENO, command.standard_output, pipes.from_stdout, {}},
      {STDERR_FILENO, command.standard_error, pipes.from_stderr, {}},
  }};
  FileActions actions;
  // Streams are connected in the order 0, 1, 2, and the child performs the actions in the order
  // they were added, so the close of every descriptor from 3 up comes after the dup2 steps.
  for (StreamSetup& stream : streams) TRY(connect_stream(actions, stream));
  // Whatever another library opened without close-on-exec stays ours as well.
  TRY(check(::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1)));
  if (command.working_directory)
    TRY(check(
        ::posix_spawn_file_actions_addchdir_np(actions.get(), command.working_directory->c_str())));
  Attributes attributes;
  TRY(set_up_attributes(attributes, command.own_process_group));

  std::vector<std::string> argument_strings{command.program.string()};
  argument_strings.insert(argument_strings.end(), command.arguments.begin(),
                          command.arguments.end());
  std::vector<std::string> environment_strings = child_environment(command.environment);
  const std::vector<char*> argv = pointers(argument_strings);
  const std::vector<char*> envp = pointers(environment_strings);
  pid_t pid = -1;
  TRY(check(::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(),
                          envp.data())));
  return Child(pid, std::move(pipes));
}

Result<Output> run_captured(Command command, Clock::duration limit) {
  // One deadline covers the spawn retries, the reading and the wait; the timeout error reports
  // `limit` in milliseconds, rounded up.
  const Clock::time_point deadline = Clock::now() + limit;
  command.standard_output = Stdio::pipe();
  command.standard_error = Stdio::pipe();
  std::optional<Child> child = TRY(spawn_when_not_busy(command, deadline));
  if (!child) return timed_out(command, limit);
  Result<std::optional<Output>> output = collect(*child, deadline);
  if (output.has_value() && output->has_value()) return std::move(**output);
  // Given up: the child must not outlive the run.
  (void)child->kill();
  (void)child->wait();
  // The kill and wait results are dropped, so the caller sees the error from `collect` or, failing
  // that, the timeout.
  if (!output.has_value()) return tl::unexpected(std::move(output.error()));
  return timed_out(command, limit);
}

}  // namespace tessarin::runtime::process
