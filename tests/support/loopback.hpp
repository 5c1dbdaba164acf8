#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "fd.hpp"

namespace tessarin::test {

struct LoopbackListener {
  UniqueFd socket;  // close-on-exec
  std::uint16_t port = 0;
};

// A TCP socket listening on 127.0.0.1 (never another address) on `port`, or on a port the
// system picks when it is 0. `socket_flags` adds to SOCK_CLOEXEC, such as SOCK_NONBLOCK.
// Throws std::runtime_error naming `server` when it cannot listen.
[[nodiscard]] LoopbackListener listen_on_loopback(std::string_view server, int socket_flags = 0,
                                                  std::uint16_t port = 0);

enum class SocketEnd { Local, Peer };

// This process's IPv4 sockets whose `end` has the port `port`, for checks of their flags.
[[nodiscard]] std::vector<int> sockets_on_port(std::uint16_t port, SocketEnd end);

}  // namespace tessarin::test
