#include "daemon/listener.hpp"

#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "paths.hpp"
#include "text.hpp"
#include "unix_socket.hpp"

namespace tessarin::cli::daemon {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kLockRetry{50};
constexpr std::chrono::seconds kConnectWait{1};

// Someone accepts connections on the socket. A daemon too busy to take one in time counts.
bool answers(const std::filesystem::path& socket_path) {
  const Result<sockaddr_un> address = unix_socket::address(socket_path);
  if (!address) return false;
  const auto connected = unix_socket::Stream::connect(*address, Clock::now() + kConnectWait);
  return connected.has_value() || unix_socket::is_deadline_passed(connected.error());
}

Error already_running(const std::filesystem::path& socket_path) {
  return Error::other(
      fmt::format("Another tessarin daemon is already running at {}.", display(socket_path)));
}

// Waits for the lock while a daemon that is stopping still holds it.
Result<UniqueFd> take_lock(const std::filesystem::path& lock_path,
                           const std::filesystem::path& socket_path) {
  UniqueFd lock = TRY(paths::open_lock(lock_path));
  const Clock::time_point deadline = Clock::now() + Listener::kLockWait;
  while (true) {
    Result<void> locked = flock_retrying(lock.get(), LOCK_EX | LOCK_NB);
    if (locked) return lock;
    if (!locked.error().has_io(std::errc::operation_would_block))
      return std::move(locked.error())
          .context(fmt::format("Could not lock {}.", display(lock_path)));
    if (answers(socket_path)) return already_running(socket_path);
    if (Clock::now() >= deadline)
      return Error::other(fmt::format("Another tessarin daemon holds {} but does not answer at {}.",
                                      display(lock_path), display(socket_path)));
    std::this_thread::sleep_for(kLockRetry);
  }
}

// A socket file that nothing listens on is left over from a daemon that did not stop
// cleanly. Anything else at the path is not ours to remove; binding then says why.
void remove_stale_socket(const std::filesystem::path& socket_path) {
  struct stat status {};
  if (::lstat(socket_path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode))
    ::unlink(socket_path.c_str());
}

Result<UniqueFd> listen_at(const std::filesystem::path& socket_path) {
  const sockaddr_un address = TRY(unix_socket::address(socket_path));
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return Error::last_os_error();
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return Error::last_os_error();
  // Only the user reaches the daemon; the state directory is private too.
  if (::chmod(socket_path.c_str(), 0600) != 0) return Error::last_os_error();
  if (::listen(socket.get(), SOMAXCONN) != 0) return Error::last_os_error();
  return socket;
}

}  // namespace

Result<Listener> Listener::open(const std::filesystem::path& socket_path,
                                const std::filesystem::path& lock_path) {
  UniqueFd lock = TRY(take_lock(lock_path, socket_path));
  // A daemon that does not take the lock (an older tool) may still listen here.
  if (answers(socket_path)) return already_running(socket_path);
  remove_stale_socket(socket_path);
  UniqueFd socket = TRY(listen_at(socket_path).with_context([&] {
    return fmt::format("Could not listen on {}.", display(socket_path));
  }));
  struct stat status {};
  if (::stat(socket_path.c_str(), &status) != 0)
    return Error::last_os_error().context(
        fmt::format("Could not listen on {}.", display(socket_path)));
  return Listener(std::move(lock), std::move(socket), socket_path, status.st_ino);
}

Result<UniqueFd> Listener::accept() const {
  while (true) {
    UniqueFd connection(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (connection) return connection;
    if (errno != EINTR && errno != ECONNABORTED) return Error::last_os_error();
  }
}

void Listener::close() {
  if (!socket_) return;
  socket_.reset();
  struct stat status {};
  if (::lstat(path_.c_str(), &status) == 0 && status.st_ino == inode_) ::unlink(path_.c_str());
}

}  // namespace tessarin::cli::daemon
