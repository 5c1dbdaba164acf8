#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>

#include "error.hpp"
#include "fd.hpp"

namespace tessarin::cli::daemon {

// The daemon's listening socket, one daemon per state directory. A lock file beside the
// socket is held for the daemon's whole life, so that two daemons starting together never
// both take the socket; the socket file is removed before the lock is released, so that the
// next daemon finds no leftover.
class Listener {
 public:
  // How long a starting daemon waits for one that is stopping to let go of the lock.
  static constexpr std::chrono::seconds kLockWait{5};

  // Takes the lock, refuses when another daemon answers on `socket_path`, removes a stale
  // socket file that nothing listens on, and listens.
  [[nodiscard]] static Result<Listener> open(const std::filesystem::path& socket_path,
                                             const std::filesystem::path& lock_path);

  Listener(Listener&&) = default;
  Listener& operator=(Listener&&) = delete;
  ~Listener() { close(); }

  [[nodiscard]] int fd() const { return socket_.get(); }
  // The next connection; close-on-exec.
  [[nodiscard]] Result<UniqueFd> accept() const;
  // Stops listening and removes the socket file, if it is still ours; the lock stays held
  // until the object goes.
  void close();

 private:
  Listener(UniqueFd lock, UniqueFd socket, std::filesystem::path path, ino_t inode)
      : lock_(std::move(lock)), socket_(std::move(socket)), path_(std::move(path)), inode_(inode) {}

  UniqueFd lock_;  // declared first, so released last
  UniqueFd socket_;
  std::filesystem::path path_;
  ino_t inode_;
};

}  // namespace tessarin::cli::daemon
