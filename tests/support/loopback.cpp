#include "support/loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace tessarin::test {

LoopbackListener listen_on_loopback(std::string_view server, int socket_flags,
                                    std::uint16_t port) {
  const auto failure = [&](std::string_view step) {
    // errno is read when the message is built, which happens right after the call that failed.
    return std::runtime_error(std::string(server) + ": cannot listen on 127.0.0.1 (" +
                              std::string(step) + ": " + std::strerror(errno) + ")");
  };
  LoopbackListener listener;
  // Extra flags such as SOCK_NONBLOCK are OR-ed into the socket type.
  listener.socket = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | socket_flags, 0));
  if (!listener.socket) throw failure("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The address and port are stored in network byte order.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t length = sizeof address;
  const int fd = listener.socket.get();
  // A fixed port is taken again right after the previous run, whose closed connections
  // still wait out TIME_WAIT; a live listener still refuses the bind.
  const int reuse = 1;
  if (port != 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0)
    throw failure("setsockopt");
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw failure("bind");
  if (::listen(fd, 64) != 0) throw failure("listen");
  // After binding port 0, getsockname fills `sin_port` with the port the system assigned.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw failure("getsockname");
  listener.port = ntohs(address.sin_port);
  return listener;
}

std::vector<int> sockets_on_port(std::uint16_t port, SocketEnd end) {
  // getsockname matches the local end and getpeername the remote end. Both share one signature, so
  // a single function pointer serves either.
  const auto name = end == SocketEnd::Local ? ::getsockname : ::getpeername;
  std::vector<int> found;
  // Every open descriptor of the process is tried. Descriptors that are not sockets make the call
  // fail, and non-IPv4 sockets fail the family check, so both are skipped.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (name(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        address.sin_family == AF_INET && ntohs(address.sin_port) == port)
      found.push_back(fd);
  }
  return found;
}

}  // namespace tessarin::test
