#pragma once

#include <string>
#include <utility>
#include <variant>

namespace vantrell {

// An error travels between services as a value. It becomes a plain-text rejection only at the
// edge where the interface receives it.
struct Error {
  int code = 0;
  std::string message;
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

  const Error& error() const { return std::get<Error>(state_); }

 private:
  std::variant<T, Error> state_;
};

struct Unit {};
using Status = Result<Unit>;

inline Error fail(std::string message, int code = 0) { return Error{code, std::move(message)}; }

}  // namespace vantrell
