/*
 * Splits standard input into lines through one growing buffer and writes replies to standard
 * output a line at a time. LineReader::next hands out a buffered line when a line feed is there
 * and otherwise calls fill for another chunk. Past kMaxLineBytes it drops the line through
 * skip_line and reports TooLong. fill retries reads that a signal interrupts.
 */
#include "mcp_server/stdio.hpp"

#include <unistd.h>

#include <cerrno>

#include "fd.hpp"

namespace tessarin::cli::mcp_server::stdio {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

std::string without_carriage_return(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

Result<std::optional<Line>> LineReader::next() {
  std::size_t scanned = 0;
  while (true) {
    // Searching from `scanned` skips bytes already checked on earlier passes, so a long line is
    // not rescanned after each chunk.
    const std::size_t end = buffer_.find('\n', scanned);
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return std::optional<Line>(without_carriage_return(std::move(line)));
    }
    // Reached only when no line feed is buffered. The rest of the oversized line is then dropped
    // up to its line feed. If the input ends first, the reader is marked ended.
    if (buffer_.size() > kMaxLineBytes) {
      buffer_.clear();
      if (!TRY(skip_line())) ended_ = true;
      return std::optional<Line>(TooLong{});
    }
    scanned = buffer_.size();
    // A read of zero bytes is end of input. Whatever is still buffered becomes the last line,
    // without a line feed.
    if (ended_ || TRY(fill()) == 0) {
      ended_ = true;
      if (buffer_.empty()) return std::nullopt;
      return std::optional<Line>(without_carriage_return(std::exchange(buffer_, {})));
    }
  }
}

Result<bool> LineReader::skip_line() {
  while (TRY(fill()) > 0) {
    const std::size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      buffer_.erase(0, end + 1);
      return true;
    }
    buffer_.clear();
  }
  return false;
}

Result<std::size_t> LineReader::fill() {
  const std::size_t filled = buffer_.size();
  // The buffer grows first so that read writes straight into the string. It is then cut back to
  // what arrived: with 10 bytes buffered and 100 read, it ends at 110.
  buffer_.resize(filled + kReadChunk);
  while (true) {
    const ssize_t count = ::read(STDIN_FILENO, buffer_.data() + filled, kReadChunk);
    if (count >= 0) {
      buffer_.resize(filled + static_cast<std::size_t>(count));
      return static_cast<std::size_t>(count);
    }
    if (errno != EINTR) {
      buffer_.resize(filled);
      return Error::last_os_error();
    }
  }
}

Result<void> write_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  return write_all(STDOUT_FILENO, line);
}

}  // namespace tessarin::cli::mcp_server::stdio
