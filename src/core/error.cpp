/*
 * Builds chains of errors, in which each wrapper owns its cause through a shared pointer to const,
 * so copies of an error share the chain.
 */
#include "core/error.hpp"

#include <cstring>

namespace tucano {

Error Error::Wrap(Error cause, std::string_view context) {
  std::string msg;
  // The text is copied out before the cause is moved into the chain.
  msg.reserve(context.size() + 2 + cause.message_.size());
  msg.append(context).append(": ").append(cause.message_);
  return WithCause(std::move(msg), std::move(cause));
}

Error Error::WithCause(std::string message, Error cause) {
  Error e(std::move(message));
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

Error Error::FromErrno(std::string_view op, std::string_view path, int err) {
  return Error(fmt::format("{}({}): {}", op, path, std::strerror(err)), err);
}

int Error::Code() const {
  // Walks from the outside in and stops at the first nonzero code; wrappers made by WithCause
  // carry 0 and do not hide it.
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->code_ != 0) return e->code_;
  }
  return 0;
}

bool Error::Is(std::string_view message) const {
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->message_ == message) return true;
  }
  return false;
}

}  // namespace tucano
