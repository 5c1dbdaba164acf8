// A stand-in for `tessarin daemon`, started by the tests of the daemon control through a
// `#!/bin/sh` wrapper that adds the options of one test:
//
//   tessarin_fake_daemon [--probe-version V] [--executable P] [--reply-delay-ms N]
//                        [--ignore-shutdown] [--lifetime-ms N] daemon
//
// It writes what it was given to `fake-daemon.<pid>.facts` in its working directory, appends
// its pid to `test-daemons.pids` there (the tests kill every pid listed), writes one line to
// each output stream and then serves `service.sock` in its working directory, one request at
// a time: "probe" with the version and executable given, "shutdown" with ok and then it stops
// listening and exits (unless told to ignore it), every other command with ok and null. It
// exits on its own after its lifetime, so that a failed test cannot leave it running for long.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fd.hpp"
#include "unix_socket.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  std::optional<std::string> probe_version;
  std::optional<std::string> executable;
  std::chrono::milliseconds reply_delay{0};
  bool ignore_shutdown = false;
  std::chrono::milliseconds lifetime{60'000};
  std::vector<std::string> arguments;  // what follows the options
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "fake daemon: %s\n", message.c_str());
  std::exit(70);
}

Options parse_options(int argc, char** argv) {
  Options options;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view option = argv[i];
    const bool has_value = i + 1 < argc;
    if (option == "--probe-version" && has_value) {
      options.probe_version = argv[++i];
    } else if (option == "--executable" && has_value) {
      options.executable = argv[++i];
    } else if (option == "--reply-delay-ms" && has_value) {
      options.reply_delay = std::chrono::milliseconds(std::atoi(argv[++i]));
    } else if (option == "--lifetime-ms" && has_value) {
      options.lifetime = std::chrono::milliseconds(std::atoi(argv[++i]));
    } else if (option == "--ignore-shutdown") {
      options.ignore_shutdown = true;
    } else {
      break;
    }
  }
  options.arguments.assign(argv + i, argv + argc);
  return options;
}

std::string link_target(const std::string& link) {
  std::error_code code;
  const fs::path target = fs::read_symlink(link, code);
  return code ? "?" : target.string();
}

// Taken before this program opens anything: what the parent let through.
std::string open_descriptors() {
  std::string list;
  for (int fd = 0; fd < 1024; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1) continue;
    if (!list.empty()) list += ',';
    list += std::to_string(fd);
  }
  return list;
}

void write_facts(const Options& options, const std::string& descriptors) {
  std::string arguments;
  for (const std::string& argument : options.arguments)
    arguments += (arguments.empty() ? "" : " ") + argument;
  const char* detached = std::getenv("TESSARIN_DAEMON_DETACHED");
  std::ofstream facts("fake-daemon." + std::to_string(::getpid()) + ".facts");
  facts << "arguments=" << arguments << '\n'
        << "cwd=" << fs::current_path().string() << '\n'
        << "detached=" << (detached != nullptr ? detached : "(unset)") << '\n'
        << "stdin=" << link_target("/proc/self/fd/0") << '\n'
        << "stdout=" << link_target("/proc/self/fd/1") << '\n'
        << "stderr=" << link_target("/proc/self/fd/2") << '\n'
        << "own_group=" << (::getpgrp() == ::getpid() ? "yes" : "no") << '\n'
        << "descriptors=" << descriptors << '\n';
  std::ofstream pids("test-daemons.pids", std::ios::app);
  pids << ::getpid() << '\n';
}

tessarin::UniqueFd listen_on(const fs::path& path) {
  const auto address = tessarin::unix_socket::address(path);
  if (!address) fail("bad socket path " + path.string());
  fs::remove(path);
  tessarin::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::listen(fd.get(), SOMAXCONN) != 0)
    fail("cannot listen on " + path.string());
  return fd;
}

std::string read_request_line(int client) {
  std::string line;
  char buffer[4096];
  while (line.find('\n') == std::string::npos && line.size() < 1'000'000) {
    pollfd polled{client, POLLIN, 0};
    if (::poll(&polled, 1, 5'000) <= 0) break;
    const ssize_t count = ::recv(client, buffer, sizeof buffer, 0);
    if (count <= 0) break;
    line.append(buffer, static_cast<std::size_t>(count));
  }
  return line.substr(0, line.find('\n'));
}

std::string command_of(const std::string& line) {
  const nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
  if (!request.is_object() || !request.contains("command") || !request["command"].is_string())
    return "";
  return request["command"].get<std::string>();
}

nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

std::string reply_for(const std::string& command, const Options& options) {
  nlohmann::json data = nullptr;
  if (command == "probe")
    data = {{"version", optional_text(options.probe_version)},
            {"executable", optional_text(options.executable)}};
  return nlohmann::json{{"status", "ok"}, {"data", data}}.dump() + "\n";
}

// Answers one connection; true when it asked this daemon to stop.
bool serve(int client, const Options& options) {
  const std::string command = command_of(read_request_line(client));
  std::this_thread::sleep_for(options.reply_delay);
  const std::string reply = reply_for(command, options);
  (void)::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
  return command == "shutdown" && !options.ignore_shutdown;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string descriptors = open_descriptors();
  const Options options = parse_options(argc, argv);
  write_facts(options, descriptors);
  std::printf("fake daemon %d: standard output\n", static_cast<int>(::getpid()));
  std::fflush(stdout);
  std::fprintf(stderr, "fake daemon %d: standard error\n", static_cast<int>(::getpid()));

  const fs::path socket_path = fs::current_path() / "service.sock";
  const tessarin::UniqueFd listener = listen_on(socket_path);
  const Clock::time_point end = Clock::now() + options.lifetime;
  bool stopping = false;
  while (!stopping && Clock::now() < end) {
    pollfd polled{listener.get(), POLLIN, 0};
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
    if (::poll(&polled, 1, static_cast<int>(remaining.count())) <= 0) continue;
    const tessarin::UniqueFd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (client) stopping = serve(client.get(), options);
  }
  std::error_code ignored;
  fs::remove(socket_path, ignored);
  return 0;
}
