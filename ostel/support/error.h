// Errors as values, and the one exception type for broken internal invariants.
//
// An `Error` is a shared pointer to an immutable `ErrorValue`; an empty pointer means success.
// Every failure that a caller can act on travels as an `Error` or inside a `Result<T>`. A broken
// internal invariant is a `Panic`: only the driver catches it.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace ostel::support {

class ErrorValue;

// Empty means no error.
using Error = std::shared_ptr<ErrorValue>;

class ErrorValue {
 public:
  virtual ~ErrorValue() = default;
  // The error's text.
  virtual std::string Text() const = 0;
  // The wrapped cause, or none.
  virtual Error Unwrap() const { return nullptr; }
  // The name of the error's kind, as "%T" prints it (the C++ type's name by default).
  virtual std::string TypeName() const;
};

// A plain error with a fixed text and an optional wrapped cause.
class TextError final : public ErrorValue {
 public:
  explicit TextError(std::string text, Error cause = nullptr)
      : text_(std::move(text)), cause_(std::move(cause)) {}
  std::string Text() const override { return text_; }
  Error Unwrap() const override { return cause_; }

 private:
  std::string text_;
  Error cause_;
};

// A plain error with the given text.
Error NewError(std::string text);
// A plain error with the given text that wraps a cause (the "%w" form).
Error WrapError(std::string text, Error cause);

// The text of an error, or "<nil>" for none.
std::string TextOf(const Error& err);

// True when err is target or wraps it (identity of the error values).
bool Is(const Error& err, const Error& target);

// The first error in err's chain that is of kind T, or none.
template <class T>
std::shared_ptr<T> As(const Error& err) {
  for (Error e = err; e; e = e->Unwrap()) {
    if (auto hit = std::dynamic_pointer_cast<T>(e)) return hit;
  }
  return nullptr;
}

// The result of an operation that gives a value or fails.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error err) : state_(std::in_place_index<1>, std::move(err)) {}  // NOLINT: implicit by design

  bool Ok() const { return state_.index() == 0; }
  explicit operator bool() const { return Ok(); }

  T& Value() & { return std::get<0>(state_); }
  const T& Value() const& { return std::get<0>(state_); }
  T&& Value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return Value(); }
  const T& operator*() const& { return Value(); }
  T* operator->() { return &Value(); }
  const T* operator->() const { return &Value(); }

  // The error; none when the result holds a value.
  Error Err() const { return Ok() ? nullptr : std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

// The readable name of a C++ type from its mangled name.
std::string DemangleTypeName(const char* mangled);

// A captured call stack, one frame per line.
std::string CaptureStackTrace(int skip = 1);

// A broken internal invariant. It carries the diagnostic that describes it and the stack of the
// thread that raised it; the driver turns it into an internal compiler error.
class Panic : public std::exception {
 public:
  explicit Panic(Error diagnostic);
  const char* what() const noexcept override { return text_.c_str(); }
  const Error& Diagnostic() const { return diagnostic_; }
  const std::string& StackTrace() const { return stack_; }

 private:
  Error diagnostic_;
  std::string text_;
  std::string stack_;
};

// Raises a Panic carrying the diagnostic.
[[noreturn]] void RaisePanic(Error diagnostic);

}  // namespace ostel::support
