#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "error.hpp"

// Newline-delimited messages over the process's standard input and output.
namespace tessarin::cli::mcp_server::stdio {

// A line longer than this is skipped as a whole; the client is told it was too large.
inline constexpr std::size_t kMaxLineBytes = 8 * 1024 * 1024;

struct TooLong {};
using Line = std::variant<std::string, TooLong>;

// Reads standard input line by line. A carriage return before the line feed is dropped;
// a last line without a line feed still counts.
class LineReader {
 public:
  // The next line, or nothing at the end of the input.
  [[nodiscard]] Result<std::optional<Line>> next();

 private:
  // Drops input up to and including the next line feed.
  [[nodiscard]] Result<bool> skip_line();
  [[nodiscard]] Result<std::size_t> fill();

  std::string buffer_;
  bool ended_ = false;
};

// Writes one line to standard output.
[[nodiscard]] Result<void> write_line(std::string_view text);

}  // namespace tessarin::cli::mcp_server::stdio
