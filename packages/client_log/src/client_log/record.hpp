#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client_log/fields.hpp"
#include "client_log/identifier.hpp"
#include "client_log/redaction.hpp"
#include "client_log/time_stamp.hpp"

namespace tessarin::client_log::record {

using fields::Fields;
using fields::Json;

// Record levels. The builder writes whatever byte it is given; only kCritical is special.
inline constexpr std::uint8_t kCritical = 0;
inline constexpr std::uint8_t kError = 1;
inline constexpr std::uint8_t kWarning = 2;
inline constexpr std::uint8_t kInfo = 3;
inline constexpr std::uint8_t kDebug = 4;

struct Record {
  // {"t","level","msg","scope","source","version","session", then the surviving fields}
  // as compact JSON, ending in one line feed.
  std::string line;
  // Critical records only: "scope\nmsg\nerror name\nerror message with numbers as #", which
  // the problem reporter hashes to recognise a problem it has reported already.
  std::optional<std::string> fingerprint;
};

// Builds one client-log line stamped with the current time: an invalid scope becomes "app",
// message (200) and source (400) are redacted and bounded, the fields go through the field
// rule in their order. Version and session are written as given. Never fails.
[[nodiscard]] Record record(std::uint8_t level, std::string_view scope, std::string_view msg,
                            std::string_view source, Fields fields, std::string_view version,
                            std::string_view session);

// The rest of the record toolbox, gathered here for callers.
using fields::error_value;
using redaction::redact;
using time_stamp::file_stamp;

// A fresh session, trace or operation id (32 lowercase hexadecimal digits).
[[nodiscard]] inline std::string id() {
  return identifier::fresh();
}

}  // namespace tessarin::client_log::record
