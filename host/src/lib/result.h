#pragma once

#include <string>
#include <utility>
#include <variant>

#include "failure_kinds.h"  // generated from the list the interface shares

namespace vantrell {

// An error travels between services as a value. It becomes a plain-text rejection only at the
// edge where the interface receives it, with its kind beside the text when it has one: the
// interface decides by the kind (which message a queue row shows, whether to try again), and
// shows the text.
struct Error {
  int code = 0;
  std::string message;
  FailureKind kind = FailureKind::kNone;
};

// [[nodiscard]]: a failure that nobody looks at is a compile error (the host builds with
// -Werror=unused-result); one that is ignored on purpose says why where it is ignored.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Error error) : state_(std::move(error)) {}

  bool ok() const { return std::holds_alternative<T>(state_); }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<T>(state_); }
  const T& value() const& { return std::get<T>(state_); }
  T&& value() && { return std::get<T>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }

  const Error& error() const& { return std::get<Error>(state_); }
  Error&& error() && { return std::get<Error>(std::move(state_)); }

 private:
  std::variant<T, Error> state_;
};

struct Unit {};
using Status = Result<Unit>;

inline Error fail(std::string message, int code = 0) { return Error{code, std::move(message)}; }
// A failure of a kind the interface decides by, in the host's own words for it.
inline Error fail(FailureKind kind) { return Error{0, std::string(failure_kind_text(kind)), kind}; }
// A failure of a kind whose words come from elsewhere (the HTTP client's, say).
inline Error fail(std::string message, FailureKind kind) {
  return Error{0, std::move(message), kind};
}

// Evaluates a Result; a failure returns from the enclosing function at once, a value is what the
// expression yields. The enclosing function returns a Result (or an Error) of its own.
#define TRY(expression)                                      \
  __extension__({                                            \
    auto try_result_ = (expression);                         \
    if (!try_result_) return std::move(try_result_).error(); \
    std::move(try_result_).value();                          \
  })

}  // namespace vantrell
