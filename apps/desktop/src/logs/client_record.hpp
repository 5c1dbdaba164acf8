#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "error.hpp"

// Log records that the dashboard page writes into the desktop's client log.
namespace tessarin::desktop::logs {

struct ClientError {
  std::string name;
  std::string message;
  std::optional<std::string> stack;
};

struct ClientRecord {
  std::uint8_t level = 0;  // the client log's level number, 0 critical to 4 debug
  std::string msg;
  std::string scope;                  // the area of the page, "ui"
  std::optional<std::string> source;  // appended to "renderer"
  std::optional<ClientError> error;
};

// Reads the page's record strictly: exactly the record's keys (an unknown or a repeated key
// is refused), or an array of exactly its values in order. The error is the reader's text.
[[nodiscard]] Result<ClientRecord> read_client_record(const nlohmann::ordered_json& record);

// What the client log receives: "level", "msg", "scope", "source" ("renderer", followed by
// a blank and the page's source when it gave one) and "error" (null when none), in order.
[[nodiscard]] nlohmann::ordered_json forwarded_record(const ClientRecord& record);

// Writes a record read from the page to the client log.
void forward(const ClientRecord& record);

// The command `client_log`: reads `record` and writes it to the client log. A record that
// cannot be read writes nothing and gives the reader's error, for the call's refusal.
[[nodiscard]] Result<void> client_log(const nlohmann::ordered_json& record);

}  // namespace tessarin::desktop::logs
