#pragma once
// Errors as values. An Error carries the complete Portuguese message and, when
// it wraps another error, that cause (still reachable through Cause()/Is()).
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace tucano {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, int code = 0) : message_(std::move(message)), code_(code) {}

  // A new error with a formatted message: Error::Format("documento {} não encontrado!", doc).
  template <typename... Args>
  static Error Format(fmt::format_string<Args...> f, Args&&... args) {
    return Error(fmt::format(f, std::forward<Args>(args)...));
  }
  // "<context>: <cause message>", the cause kept reachable.
  static Error Wrap(Error cause, std::string_view context);
  // A new message that already contains the cause's text where the caller wants it;
  // the cause stays reachable.
  static Error WithCause(std::string message, Error cause);
  // An error from errno: "<op>(<path>): <strerror>", keeping the errno value as Code().
  static Error FromErrno(std::string_view op, std::string_view path, int err);

  const std::string& Message() const { return message_; }
  const char* what() const { return message_.c_str(); }
  // errno (or another numeric code) of the innermost system error, 0 when none.
  int Code() const;
  const Error* Cause() const { return cause_.get(); }
  // True when this error or one of its causes has exactly this message.
  bool Is(std::string_view message) const;

 private:
  std::string message_;
  int code_ = 0;
  std::shared_ptr<const Error> cause_;
};

template <typename T>
using Result = std::expected<T, Error>;

// Shorthand for returning an error from a function that returns Result<T>.
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string message) { return std::unexpected<Error>(Error(std::move(message))); }
template <typename... Args>
std::unexpected<Error> Failf(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected<Error>(Error::Format(f, std::forward<Args>(args)...));
}

}  // namespace tucano
