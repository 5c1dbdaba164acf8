#pragma once

// Kept apart from the messages so that callers of the client need not include the JSON
// library.

#include <string>
#include <variant>

#include "convex/value.hpp"

namespace tessarin::convex {

// What the backend reports for one function call.
struct Returned {
  BackendValue value;

  bool operator==(const Returned&) const = default;
};
struct Failed {
  std::string message;

  bool operator==(const Failed&) const = default;
};
struct FailedWithData {
  std::string message;
  BackendValue data;

  bool operator==(const FailedWithData&) const = default;
};
using FunctionOutcome = std::variant<Returned, Failed, FailedWithData>;

}  // namespace tessarin::convex
