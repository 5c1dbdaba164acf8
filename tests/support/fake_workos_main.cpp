// The fake WorkOS as a process, for a whole application run against it (the desktop's
// footprint benchmark signed in). Usage:
//
//   tessarin_fake_workos_server PORT
//
// It listens on 127.0.0.1:PORT (0 lets the system pick), answers one device sign-in and then
// refresh grants as WorkOS does (see FakeWorkos::rotate), and prints its origin on a line of
// its own. Then it reads commands from standard input, one per line, until it ends:
//
//   record   prints one JSON line {"requests": [{"method", "target"}, ...]}, every request
//            read so far in arrival order

#include <charconv>
#include <cstdint>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/fake_workos.hpp"

namespace {

using Json = nlohmann::ordered_json;
using tessarin::test::FakeWorkos;

bool parse_port(std::string_view text, std::uint16_t& port) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  return error == std::errc() && end == text.data() + text.size();
}

Json recording(const FakeWorkos& workos) {
  Json requests = Json::array();
  for (const auto& request : workos.requests())
    requests.push_back({{"method", request.method}, {"target", request.target}});
  return {{"requests", std::move(requests)}};
}

void serve_commands(const FakeWorkos& workos) {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line != "record") {
      std::cerr << "tessarin_fake_workos: unknown command \"" << line << "\"\n";
      continue;
    }
    std::cout << recording(workos).dump() << std::endl;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  if (argc != 2 || !parse_port(argv[1], port)) {
    std::cerr << "usage: tessarin_fake_workos_server PORT\n";
    return 2;
  }
  try {
    FakeWorkos workos(port);
    workos.rotate();
    workos.script_device_sign_in(0);
    std::cout << workos.origin() << std::endl;
    serve_commands(workos);
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "tessarin_fake_workos: " << error.what() << "\n";
    return 1;
  }
}
