#pragma once

#include <string>
#include <vector>

#include "json.hpp"

namespace tessarin::runtime {

enum class PingKind { ask, ping };
constexpr auto json_enum(json::Tag<PingKind>) {
  return json::names("ask", "ping");
}

// The state of a hosted agent session.
enum class RuntimeStatus { idle, working, error };
constexpr auto json_enum(json::Tag<RuntimeStatus>) {
  return json::names("idle", "working", "error");
}

// An agent runtime provider.
enum class Provider { codex, claude, quenrivel };
constexpr auto json_enum(json::Tag<Provider>) {
  return json::names("codex", "claude", "quenrivel");
}

// Which agent runtimes the daemon can use. The default is what a status without `runtimes`
// means: nothing usable, no errors.
struct RuntimeAvailability {
  bool codex = false;
  bool claude = false;
  bool quenrivel = false;
  std::vector<std::string> errors;  // one text per problem the daemon found

  bool operator==(const RuntimeAvailability&) const = default;
};

constexpr auto json_record(json::Tag<RuntimeAvailability>) {
  return json::record("RuntimeAvailability", json::ArrayForm::accept,
                      json::field<&RuntimeAvailability::codex>("codex"),
                      json::field<&RuntimeAvailability::claude>("claude"),
                      json::defaulted<&RuntimeAvailability::quenrivel>("quenrivel"),
                      json::defaulted<&RuntimeAvailability::errors>("errors"));
}

}  // namespace tessarin::runtime
