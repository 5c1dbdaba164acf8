#pragma once

#include <stdexcept>
#include <utility>

#include "error.hpp"

namespace tessarin::test {

// The value of a step a test relies on; its failure ends the test with the error's chain.
template <class T>
T take(Result<T> result) {
  if (!result) throw std::runtime_error(result.error().chain());
  return std::move(*result);
}

}  // namespace tessarin::test
