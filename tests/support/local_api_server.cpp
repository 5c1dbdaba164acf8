/*
 * Serves a Unix socket from an acceptor thread plus one detached thread per connection. Each
 * connection thread reads one request line, copies the Script registered for its command under
 * `mutex_`, records the line and plays the steps. Stopping relies on a pipe: the destructor closes
 * the write end, and every poll also watches the read end, so blocked reads, writes and pauses
 * return. Because connection threads are detached, `active_` counts them and the destructor waits
 * for it to reach zero. The file also provides helpers for a stale socket file and for a listener
 * that never accepts.
 */
#include "support/local_api_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "unix_socket.hpp"

namespace tessarin::test {
namespace {

// A request line longer than this is not read further; the test server is no daemon.
constexpr std::size_t kMaxRequestBytes = 16 * 1024 * 1024;

enum class Wait { Ready, Stopped, TimedOut };

// Waits for `events` on `fd` (or for nothing when `fd` is -1) until the server stops or
// `timeout_ms` passes (-1: no limit).
Wait wait_ready(int fd, short events, int stop_fd, int timeout_ms) {
  while (true) {
    // With `fd` at -1 poll ignores that entry, so only the stop pipe or the time-out can end the
    // wait.
    std::array<pollfd, 2> polled{{{stop_fd, POLLIN, 0}, {fd, events, 0}}};
    const int ready = ::poll(polled.data(), polled.size(), timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    // The stop pipe is checked first: once its write end is closed, the read end reports POLLHUP,
    // and that wins even when `fd` is also ready.
    if (polled[0].revents != 0) return Wait::Stopped;
    return ready == 0 ? Wait::TimedOut : Wait::Ready;
  }
}

UniqueFd bound_socket(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  // Any old file is removed first, because bind fails on a path that already exists.
  std::filesystem::remove(path);
  const Result<sockaddr_un> address = unix_socket::address(path);
  if (!address) throw std::runtime_error("bad socket path " + path.string());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
    throw std::runtime_error("cannot bind " + path.string() + ": " + std::strerror(errno));
  return fd;
}

// `value` goes in as raw JSON text while `status` and `key` are not escaped: ok("null") gives
// {"status":"ok","data":null} and a line feed.
std::string reply_line(std::string_view status, std::string_view key, std::string_view value) {
  return "{\"status\":\"" + std::string(status) + "\",\"" + std::string(key) +
         "\":" + std::string(value) + "}\n";
}

}  // namespace

Script Script::ok(std::string_view data) {
  Script script;
  script.send(reply_line("ok", "data", data));
  return script;
}

Script Script::error(std::string_view message) {
  Script script;
  // The message is encoded through nlohmann::json, so quotes and control characters in it are
  // escaped.
  script.send(reply_line("error", "message", nlohmann::json(std::string(message)).dump()));
  return script;
}

Script Script::stream(const std::vector<std::string>& lines) {
  Script script = ok();
  for (const std::string& text : lines) script.line(text);
  return script;
}

Script& Script::send(std::string bytes) {
  steps_.push_back(Step{Step::Kind::Send, std::move(bytes), {}});
  return *this;
}

Script& Script::line(std::string_view text) {
  return send(std::string(text) + "\n");
}

Script& Script::pause(std::chrono::milliseconds duration) {
  steps_.push_back(Step{Step::Kind::Pause, {}, duration});
  return *this;
}

Script& Script::hold_open() {
  steps_.push_back(Step{Step::Kind::HoldOpen, {}, {}});
  return *this;
}

// `own_dir_` is emplaced before `start`, which binds inside its path.
LocalApiServer::LocalApiServer() : own_dir_(std::in_place) {
  start(own_dir_->path() / "service.sock");
}

LocalApiServer::LocalApiServer(std::filesystem::path socket_path) {
  start(std::move(socket_path));
}

void LocalApiServer::start(std::filesystem::path socket_path) {
  socket_path_ = std::move(socket_path);
  listener_ = bound_socket(socket_path_);
  int ends[2];
  // The order is bind, listen, pipe, and the acceptor thread starts last, so it never sees an
  // unset descriptor.
  if (::listen(listener_.get(), SOMAXCONN) != 0 || ::pipe2(ends, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("cannot listen: ") + std::strerror(errno));
  stop_read_.reset(ends[0]);
  stop_write_.reset(ends[1]);
  acceptor_ = std::thread([this] { accept_loop(); });
}

LocalApiServer::~LocalApiServer() {
  // Closing the write end wakes every poll in the server. The acceptor is joined first so that
  // `active_` cannot grow while the wait below runs.
  stop_write_.reset();
  acceptor_.join();
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return active_ == 0; });
  std::error_code ignored;
  std::filesystem::remove(socket_path_, ignored);
}

void LocalApiServer::on(const std::string& command, Script script) {
  std::lock_guard lock(mutex_);
  // script_for copies the script under the lock, so a connection already playing keeps its old
  // copy.
  scripts_.insert_or_assign(command, std::move(script));
}

std::vector<std::string> LocalApiServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool LocalApiServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

void LocalApiServer::accept_loop() {
  // Only Stopped ends the loop, because with no time-out TimedOut cannot occur.
  while (wait_ready(listener_.get(), POLLIN, stop_read_.get(), -1) == Wait::Ready) {
    UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client) continue;
    {
      std::lock_guard lock(mutex_);
      // The count rises before the thread starts, so the destructor cannot see zero while a
      // connection is about to be served.
      ++active_;
    }
    std::thread([this, fd = std::move(client)]() mutable { serve(std::move(fd)); }).detach();
  }
}

void LocalApiServer::serve(UniqueFd client) {
  if (std::optional<std::string> request = read_request(client.get())) {
    // The script is chosen before the line is recorded, so replacing a script after
    // wait_for_requests returns does not affect this connection.
    const Script script = script_for(*request);
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(*request);
      changed_.notify_all();
    }
    play(client.get(), script);
  }
  // The client socket is closed before the count drops, so the destructor never returns while a
  // connection is still open.
  client.reset();
  // Nothing of the server is touched after this: the destructor may be waiting for it.
  std::lock_guard lock(mutex_);
  --active_;
  changed_.notify_all();
}

std::optional<std::string> LocalApiServer::read_request(int client) const {
  std::string request;
  std::array<char, 4096> buffer;
  // Reading stops at the first line feed or at the size limit. Bytes after the line feed are
  // dropped, and a client that closes mid-line gets its partial line returned: "abc" followed by
  // EOF yields "abc".
  while (request.find('\n') == std::string::npos && request.size() < kMaxRequestBytes) {
    if (wait_ready(client, POLLIN, stop_read_.get(), -1) != Wait::Ready) return std::nullopt;
    // MSG_DONTWAIT keeps recv from blocking past the stop pipe, and EAGAIN loops back to poll.
    const ssize_t count = ::recv(client, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (count <= 0) break;
    request.append(buffer.data(), static_cast<std::size_t>(count));
  }
  if (request.empty()) return std::nullopt;
  return request.substr(0, request.find('\n'));
}

Script LocalApiServer::script_for(const std::string& request_line) const {
  // Parsing with exceptions off yields a discarded value on bad JSON. The command then stays empty
  // and matches only a script registered under "".
  const nlohmann::json request = nlohmann::json::parse(request_line, nullptr, false);
  std::string command;
  if (request.is_object() && request.contains("command") && request["command"].is_string())
    command = request["command"].get<std::string>();
  std::lock_guard lock(mutex_);
  const auto found = scripts_.find(command);
  if (found == scripts_.end()) return Script::error("unscripted command " + command);
  return found->second;
}

void LocalApiServer::play(int client, const Script& script) const {
  for (const Script::Step& step : script.steps()) {
    switch (step.kind) {
      case Script::Step::Kind::Send: {
        std::string_view rest = step.bytes;
        // The loop resends the remainder after a partial send. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE that would end the test process.
        while (!rest.empty()) {
          if (wait_ready(client, POLLOUT, stop_read_.get(), -1) != Wait::Ready) return;
          const ssize_t sent =
              ::send(client, rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
          if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
          if (sent <= 0) return;  // the client went away
          rest.remove_prefix(static_cast<std::size_t>(sent));
        }
        break;
      }
      case Script::Step::Kind::Pause:
        // The pause goes through wait_ready with no descriptor, so stopping the server cuts it
        // short.
        if (wait_ready(-1, 0, stop_read_.get(), static_cast<int>(step.pause.count())) ==
            Wait::Stopped)
          return;
        break;
      case Script::Step::Kind::HoldOpen: {
        // Whatever the client still sends is read and dropped until it closes.
        std::array<char, 4096> sink;
        // Every exit from HoldOpen returns, so steps scripted after it never run.
        while (wait_ready(client, POLLIN, stop_read_.get(), -1) == Wait::Ready) {
          const ssize_t count = ::recv(client, sink.data(), sink.size(), MSG_DONTWAIT);
          if (count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN)) return;
        }
        return;
      }
    }
  }
}

void make_stale_socket_file(const std::filesystem::path& path) {
  // The file stays when its socket closes; nobody accepts on it any more.
  bound_socket(path);
}

SilentListener::SilentListener(std::filesystem::path socket_path)
    : socket_path_(std::move(socket_path)), listener_(bound_socket(socket_path_)) {
  // A backlog of 0 asks for the smallest queue; fill_queue finds out how many connections it
  // actually holds.
  if (::listen(listener_.get(), 0) != 0)
    throw std::runtime_error(std::string("cannot listen: ") + std::strerror(errno));
}

SilentListener::~SilentListener() {
  std::error_code ignored;
  std::filesystem::remove(socket_path_, ignored);
}

void SilentListener::fill_queue() {
  const Result<sockaddr_un> address = unix_socket::address(socket_path_);
  // A non-blocking connect to a full queue fails at once instead of waiting.
  for (int i = 0; i < 64; ++i) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
      // On a full queue the non-blocking connect fails with EAGAIN, which marks the queue as
      // filled.
      if (errno == EAGAIN) return;
      throw std::runtime_error(std::string("cannot connect: ") + std::strerror(errno));
    }
    // The sockets are kept so that their places in the queue stay taken.
    queued_.push_back(std::move(fd));
  }
  throw std::runtime_error("the queue of " + socket_path_.string() + " never filled");
}

}  // namespace tessarin::test
