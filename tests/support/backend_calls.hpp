#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_backend.hpp"

namespace tessarin::test {

// One function call as the fake backend received it: its kind ("Query" or "Action"), path
// and arguments, less the trace.
struct SentCall {
  std::string kind;
  std::string path;
  nlohmann::json args;

  bool operator==(const SentCall&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const SentCall& call) {
    return out << call.kind << ' ' << call.path << ' ' << call.args.dump();
  }
};

// Queries added and actions sent from message `from` on, in the order the backend received
// them.
[[nodiscard]] std::vector<SentCall> calls_since(const FakeBackend& backend, std::size_t from = 0);

}  // namespace tessarin::test
