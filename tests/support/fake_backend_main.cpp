// The fake backend as a process, for clients that run outside our tests' binaries (the
// official JavaScript client). Usage:
//
//   tessarin_fake_backend SCRIPT
//
// SCRIPT is a JSON object: {"functions": {PATH: {"value": V} or {"error": MESSAGE,
// "errorData": D} or {"unanswered": true}}, "rejectAuthentications": [ERROR, ...]}, both
// members optional; an unanswered function's calls are held for good. The
// process prints its deployment address on a line of its own, then reads commands from
// standard input, one per line, until it ends:
//
//   record N   waits up to 10 s for N received messages, then prints one JSON line
//              {"handshakes": [{"target", "headers"}], "messages": [MESSAGE, ...]}, the
//              messages parsed (or as text when they are no JSON)

#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/fake_backend.hpp"

namespace {

using Json = nlohmann::ordered_json;
using tessarin::test::FakeBackend;
using tessarin::test::FunctionReply;

constexpr std::chrono::seconds kRecordWait{10};

FunctionReply function_reply(const Json& entry) {
  if (entry.value("unanswered", false)) return FunctionReply::unanswered();
  if (const auto error = entry.find("error"); error != entry.end()) {
    const auto data = entry.find("errorData");
    return FunctionReply::fails(
        error->get<std::string>(),
        data == entry.end() ? std::nullopt : std::optional<std::string>(data->dump()));
  }
  return FunctionReply::returns(entry.value("value", Json()).dump());
}

void load_script(FakeBackend& backend, const Json& script) {
  const Json functions = script.value("functions", Json::object());
  for (const auto& [path, entry] : functions.items()) backend.script(path, function_reply(entry));
  for (const Json& error : script.value("rejectAuthentications", Json::array()))
    backend.reject_next_authentication(error.get<std::string>());
}

Json recording(const FakeBackend& backend) {
  Json handshakes = Json::array();
  for (const auto& request : backend.handshakes()) {
    Json headers = Json::object();
    for (const auto& [name, value] : request.headers) headers[name] = value;
    handshakes.push_back({{"target", request.target}, {"headers", std::move(headers)}});
  }
  Json messages = Json::array();
  for (const auto& message : backend.messages()) {
    Json parsed = Json::parse(message.text, nullptr, false);
    messages.push_back(parsed.is_discarded() ? Json(message.text) : std::move(parsed));
  }
  return {{"handshakes", std::move(handshakes)}, {"messages", std::move(messages)}};
}

void serve_commands(const FakeBackend& backend) {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::size_t count = 0;
    if (std::sscanf(line.c_str(), "record %zu", &count) != 1) {
      std::cerr << "tessarin_fake_backend: unknown command \"" << line << "\"\n";
      continue;
    }
    if (count > 0) (void)backend.wait_for_message(count - 1, kRecordWait);
    std::cout << recording(backend).dump(-1, ' ', false, Json::error_handler_t::replace)
              << std::endl;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: tessarin_fake_backend SCRIPT\n";
    return 2;
  }
  try {
    FakeBackend backend;
    load_script(backend, Json::parse(argv[1]));
    std::cout << backend.url() << std::endl;
    serve_commands(backend);
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "tessarin_fake_backend: " << error.what() << "\n";
    return 1;
  }
}
