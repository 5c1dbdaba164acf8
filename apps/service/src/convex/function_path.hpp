#pragma once

#include <string>
#include <string_view>

#include "convex/value.hpp"
#include "error.hpp"

namespace tessarin::convex {

// A backend function's path, "module/path:function"; without ":" it names the module's
// default function.
struct FunctionPath {
  std::string udf_path;   // as the caller gave it: sent unchanged
  std::string canonical;  // extension ".js" and function "default" filled in

  bool operator==(const FunctionPath&) const = default;
};

// Refuses an empty module path and a function name that is not an identifier (an ASCII letter
// or "_", then ASCII letters, digits or "_"), before anything is sent.
[[nodiscard]] Result<FunctionPath> parse_function_path(std::string_view text);

// Equal for the same query: the canonical path and the arguments in their encoded form, whose
// object keys are sorted.
[[nodiscard]] std::string query_key(const FunctionPath& path, const BackendValue::Object& args);

}  // namespace tessarin::convex
