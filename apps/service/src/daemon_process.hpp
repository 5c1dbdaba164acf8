#pragma once

#include <optional>
#include <string>

#include "json.hpp"

namespace tessarin::daemon_process {

// What a running daemon says about itself: the data of its reply to "probe".
struct Probe {
  std::optional<std::string> version;     // a semantic version, as its tool states it
  std::optional<std::string> executable;  // the path of the executable it runs from

  bool operator==(const Probe&) const = default;
};

constexpr auto json_record(json::Tag<Probe>) {
  return json::record("Probe", json::field<&Probe::version>("version"),
                      json::field<&Probe::executable>("executable"));
}

}  // namespace tessarin::daemon_process
