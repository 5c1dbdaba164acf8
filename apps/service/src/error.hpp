#pragma once

#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace tessarin {

// What a link of an error chain is; the client log names an error after its root's kind.
enum class ErrorKind { Io, Http, Json, Timeout, SessionExpired, Other };

[[nodiscard]] const char* kind_name(ErrorKind kind);

// The operating system's text for an error: its description and " (os error N)".
[[nodiscard]] std::string os_error_text(std::error_code code);

// A chain of messages, outermost first. Each layer adds one full sentence with `context`.
class Error {
 public:
  struct Link {
    ErrorKind kind;
    std::string message;
    std::error_code code;  // set on Io links only
  };

  Error(ErrorKind kind, std::string message);

  [[nodiscard]] static Error other(std::string message);
  [[nodiscard]] static Error io(std::error_code code);
  [[nodiscard]] static Error from_errno(int error_number);
  // The calling thread's current errno.
  [[nodiscard]] static Error last_os_error();

  // Adds `message` as the new outermost link.
  [[nodiscard]] Error context(std::string message) &&;
  [[nodiscard]] Error context(ErrorKind kind, std::string message) &&;

  [[nodiscard]] const std::string& message() const { return links_.front().message; }
  [[nodiscard]] std::string chain() const;
  [[nodiscard]] bool has_io(std::errc condition) const;
  [[nodiscard]] ErrorKind root_kind() const { return links_.back().kind; }
  [[nodiscard]] const std::vector<Link>& links() const { return links_; }

 private:
  Error() = default;
  std::vector<Link> links_;  // outermost first
};

template <class T>
class [[nodiscard]] Result : public tl::expected<T, Error> {
 public:
  using Base = tl::expected<T, Error>;
  using Base::Base;
  Result() = default;
  Result(Base base) : Base(std::move(base)) {}
  Result(Error error) : Base(tl::unexpect, std::move(error)) {}

  // Wraps a failure in one more sentence; a success passes through.
  Result context(std::string message) && {
    if (!this->has_value()) this->error() = std::move(this->error()).context(std::move(message));
    return std::move(*this);
  }

  // Like `context`, but builds the sentence only when there is a failure to wrap.
  template <class MakeMessage>
  Result with_context(MakeMessage make_message) && {
    if (!this->has_value()) this->error() = std::move(this->error()).context(make_message());
    return std::move(*this);
  }
};

namespace detail {
template <class T>
T take_value(Result<T>&& result) {
  return std::move(*result);
}
inline void take_value(Result<void>&&) {}
template <class T>
T take_value(tl::expected<T, Error>&& result) {
  return std::move(*result);
}
inline void take_value(tl::expected<void, Error>&&) {}
}  // namespace detail

}  // namespace tessarin

// Yields the value of a Result, or returns its error from the enclosing function.
#define TRY(expr)                                                     \
  __extension__({                                                     \
    auto _tessarin_try_result = (expr);                               \
    if (!_tessarin_try_result.has_value())                            \
      return tl::unexpected(std::move(_tessarin_try_result).error()); \
    ::tessarin::detail::take_value(std::move(_tessarin_try_result));  \
  })

#define TRY_ASSIGN(var, expr) var = TRY(expr)
