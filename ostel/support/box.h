// An optional value held behind a pointer. It reads like `std::optional<T>`, but an empty one takes
// a single pointer, and T may be incomplete where the box is declared, so a record can contain
// boxes of itself. Copies are deep; equality compares the held values.
#pragma once

#include <memory>
#include <optional>
#include <utility>

namespace ostel::support {

template <class T>
class Box {
 public:
  Box() = default;
  Box(std::nullopt_t) {}                                             // NOLINT: reads like std::optional
  Box(const T& value) : ptr_(std::make_unique<T>(value)) {}          // NOLINT
  Box(T&& value) : ptr_(std::make_unique<T>(std::move(value))) {}    // NOLINT
  Box(const std::optional<T>& value) {                               // NOLINT
    if (value) ptr_ = std::make_unique<T>(*value);
  }
  Box(std::optional<T>&& value) {                                    // NOLINT
    if (value) ptr_ = std::make_unique<T>(std::move(*value));
  }
  Box(const Box& other) : ptr_(other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) ptr_ = other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;

  bool has_value() const { return ptr_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  T& operator*() { return *ptr_; }
  const T& operator*() const { return *ptr_; }
  T* operator->() { return ptr_.get(); }
  const T* operator->() const { return ptr_.get(); }
  const T& value() const {
    if (!ptr_) throw std::bad_optional_access();
    return *ptr_;
  }
  template <class... A>
  T& emplace(A&&... args) {
    ptr_ = std::make_unique<T>(std::forward<A>(args)...);
    return *ptr_;
  }
  void reset() { ptr_.reset(); }

  // The value as an optional, for code that keeps one apart from its box.
  operator std::optional<T>() const {  // NOLINT
    return ptr_ ? std::optional<T>(*ptr_) : std::nullopt;
  }

  friend bool operator==(const Box& a, const Box& b) {
    if (!a.ptr_ || !b.ptr_) return !a.ptr_ && !b.ptr_;
    return *a.ptr_ == *b.ptr_;
  }

 private:
  std::unique_ptr<T> ptr_;
};

}  // namespace ostel::support
