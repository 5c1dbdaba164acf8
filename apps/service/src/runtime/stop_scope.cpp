/*
 * Keeps each thread's current stop token in a thread-local; a scope swaps its token in and
 * restores the one it replaced, so scopes nest.
 */
#include "runtime/stop_scope.hpp"

#include <utility>

namespace tessarin::runtime {
namespace {

// Default-constructed, it has no stop state and can never be stopped.
thread_local std::stop_token current;

}  // namespace

std::stop_token current_stop_token() {
  return current;
}

StopScope::StopScope(std::stop_token token) : previous_(std::exchange(current, std::move(token))) {}

StopScope::~StopScope() {
  current = std::move(previous_);
}

}  // namespace tessarin::runtime
