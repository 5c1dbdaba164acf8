/*
 * Implements the error chain. Each Error holds its links from outermost to root. Constructors
 * create the root link, and `context` prepends outer links. OS errors become Io links that carry
 * their error code and the system's text, which `has_io` later matches against a condition.
 */
#include "error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace tessarin {

const char* kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Io: return "Io";
    case ErrorKind::Http: return "Http";
    case ErrorKind::Json: return "Json";
    case ErrorKind::Timeout: return "Timeout";
    case ErrorKind::SessionExpired: return "SessionExpired";
    case ErrorKind::Other: return "Other";
  }
  return "Other";
}

// Codes from other categories use their own message without the suffix. For a generic ENOENT the
// result is its strerror text followed by " (os error 2)".
std::string os_error_text(std::error_code code) {
  if (code.category() != std::generic_category() && code.category() != std::system_category())
    return code.message();
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(code.value(), buffer, sizeof buffer);
  return fmt::format("{} (os error {})", text, code.value());
}

Error::Error(ErrorKind kind, std::string message) {
  links_.push_back(Link{kind, std::move(message), {}});
}

Error Error::other(std::string message) {
  return Error(ErrorKind::Other, std::move(message));
}

Error Error::io(std::error_code code) {
  // The private default constructor starts an empty chain, so the Io root can be pushed with its
  // code set.
  Error error;
  error.links_.push_back(Link{ErrorKind::Io, os_error_text(code), code});
  return error;
}

Error Error::from_errno(int error_number) {
  return io(std::error_code(error_number, std::generic_category()));
}

Error Error::last_os_error() {
  return from_errno(errno);
}

Error Error::context(std::string message) && {
  return std::move(*this).context(ErrorKind::Other, std::move(message));
}

Error Error::context(ErrorKind kind, std::string message) && {
  // Inserting at the front keeps the root at the back, where root_kind reads it.
  links_.insert(links_.begin(), Link{kind, std::move(message), {}});
  return std::move(*this);
}

// Messages are joined outermost first with ": ", so the links "Could not save." and "No such file"
// give "Could not save.: No such file".
std::string Error::chain() const {
  std::string joined;
  for (const Link& link : links_) {
    if (!joined.empty()) joined += ": ";
    joined += link.message;
  }
  return joined;
}

bool Error::has_io(std::errc condition) const {
  for (const Link& link : links_)
    if (link.kind == ErrorKind::Io && link.code == condition) return true;
  return false;
}

}  // namespace tessarin
