// The extras a memory operand is made from, shared by the instruction models of both targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>

#include "holvet/emitter/elf/relocation.h"
#include "ostel/support/format.h"

namespace holvet::emitter::elf {

// One extra of NewMemoryOperand: absent, a displacement (64- or 32-bit), a relocation, a symbol,
// or any other value, which the constructor refuses.
class MemoryExtra {
 public:
  struct Other {
    std::string text;
  };

  MemoryExtra() = default;
  MemoryExtra(std::nullptr_t) {}                             // NOLINT
  MemoryExtra(std::int64_t v) : value_(v) {}                 // NOLINT
  MemoryExtra(long long v) : value_(std::int64_t(v)) {}      // NOLINT
  MemoryExtra(std::int32_t v) : value_(v) {}                 // NOLINT
  MemoryExtra(Relocation v) : value_(v) {}              // NOLINT
  MemoryExtra(std::string v) : value_(std::move(v)) {}       // NOLINT
  MemoryExtra(const char* v) : value_(std::string(v)) {}     // NOLINT
  // Anything else (floats, unsigned integers, narrow integers) is kept only to be refused.
  template <class T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, std::int64_t> && !std::is_same_v<T, long long> &&
             !std::is_same_v<T, std::int32_t>)
  MemoryExtra(T v) : value_(Other{OtherText(v)}) {}  // NOLINT

  using Data = std::variant<std::monostate, std::int64_t, std::int32_t, Relocation, std::string, Other>;
  const Data& data() const { return value_; }

 private:
  template <class T>
  static std::string OtherText(T v);

  Data value_;
};

template <class T>
std::string MemoryExtra::OtherText(T v) {
  return ostel::support::Format("%v", v);
}

}  // namespace holvet::emitter::elf
