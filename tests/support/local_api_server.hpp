#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fd.hpp"
#include "support/temp_home.hpp"

namespace tessarin::test {

// What the test server does on one connection after it has read the request line. The
// connection is closed after the last step.
class Script {
 public:
  struct Step {
    enum class Kind { Send, Pause, HoldOpen };
    Kind kind;
    std::string bytes;                // Send
    std::chrono::milliseconds pause;  // Pause
  };

  // An ok reply whose `data` is the JSON text `data`.
  [[nodiscard]] static Script ok(std::string_view data = "null");
  [[nodiscard]] static Script error(std::string_view message);
  // A subscription: an ok reply line, then each line with a line feed.
  [[nodiscard]] static Script stream(const std::vector<std::string>& lines);

  // Writes `bytes` as they are: garbage, an oversized frame, half a line.
  Script& send(std::string bytes);
  Script& line(std::string_view text);
  Script& pause(std::chrono::milliseconds duration);
  // Keeps the connection open until the client closes it or the server stops.
  Script& hold_open();

  [[nodiscard]] const std::vector<Step>& steps() const { return steps_; }

 private:
  std::vector<Step> steps_;
};

// An in-process stand-in for the daemon's local API: listens on a Unix socket, reads one
// request line per connection and plays the script registered for the request's `command`
// (an error reply for a command without one). Each connection runs on a thread of its own,
// so a stalled one holds up no other. Stopping (the destructor) closes every connection.
class LocalApiServer {
 public:
  // Listens on `service.sock` in a temporary directory of its own.
  LocalApiServer();
  // Listens on `socket_path`, creating its parent directories.
  explicit LocalApiServer(std::filesystem::path socket_path);
  LocalApiServer(const LocalApiServer&) = delete;
  LocalApiServer& operator=(const LocalApiServer&) = delete;
  ~LocalApiServer();

  [[nodiscard]] const std::filesystem::path& socket_path() const { return socket_path_; }

  // Replaces the script for `command`; safe while clients are connected.
  void on(const std::string& command, Script script);
  // Every request line read so far, without its line feed, in arrival order.
  [[nodiscard]] std::vector<std::string> requests() const;
  // Waits until `count` request lines have been read, at most `limit`; false on time-out.
  [[nodiscard]] bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  void start(std::filesystem::path socket_path);
  void accept_loop();
  void serve(UniqueFd client);
  [[nodiscard]] std::optional<std::string> read_request(int client) const;
  void play(int client, const Script& script) const;
  [[nodiscard]] Script script_for(const std::string& request_line) const;

  std::optional<TempDir> own_dir_;
  std::filesystem::path socket_path_;
  UniqueFd listener_;
  UniqueFd stop_read_;  // readable (closed write end) once the server stops
  UniqueFd stop_write_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, Script> scripts_;
  std::vector<std::string> requests_;
  std::size_t active_ = 0;  // connections being served

  std::thread acceptor_;
};

// Leaves a socket file at `path` that nothing listens on: connecting is refused.
void make_stale_socket_file(const std::filesystem::path& path);

// A daemon that hangs: its socket listens but never accepts, so a connection sits in the
// queue with its request unread and never gets a reply. Once the queue is full, connecting
// waits as well. The destructor removes the socket file.
class SilentListener {
 public:
  explicit SilentListener(std::filesystem::path socket_path);
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  ~SilentListener();

  // Takes every place in the queue, so that the next connect waits for room.
  void fill_queue();

 private:
  std::filesystem::path socket_path_;
  UniqueFd listener_;
  std::vector<UniqueFd> queued_;
};

}  // namespace tessarin::test
