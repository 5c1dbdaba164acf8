#pragma once

#include <string>
#include <string_view>

#include "json.hpp"

namespace tessarin::test {

// What reading `text` as `T` gives: the error chain, or "read" when it succeeds, so that
// tables of refusals compare one string per row.
template <class T>
std::string read_outcome(std::string_view text) {
  const Result<T> result = json::read_text<T>(text);
  return result ? "read" : result.error().chain();
}

}  // namespace tessarin::test
