// Name tables for enumerations and bit sets: one table per type, used for printing, parsing and
// export alike.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace ostel::support {

template <class E>
struct NameEntry {
  E value;
  std::string_view name;
};

// The name of a value, or the empty text for a value without one.
template <class E>
std::string NameOf(std::span<const NameEntry<E>> table, E value) {
  for (const auto& entry : table) {
    if (entry.value == value) return std::string(entry.name);
  }
  return {};
}

// The value of a name, or none.
template <class E>
std::optional<E> ValueOf(std::span<const NameEntry<E>> table, std::string_view name) {
  for (const auto& entry : table) {
    if (entry.name == name) return entry.value;
  }
  return std::nullopt;
}

// The names of the set bits that have a name, in ascending bit order, joined with "|"; the empty
// text when no named bit is set.
template <class E>
std::string BitNames(std::span<const NameEntry<E>> table, E value) {
  using U = std::make_unsigned_t<std::underlying_type_t<E>>;
  auto bits = static_cast<U>(value);
  std::string out;
  for (unsigned bit = 0; bit < sizeof(U) * 8; ++bit) {
    U mask = static_cast<U>(U{1} << bit);
    if ((bits & mask) == 0) continue;
    for (const auto& entry : table) {
      if (static_cast<U>(entry.value) == mask) {
        if (!out.empty()) out += '|';
        out += entry.name;
        break;
      }
    }
  }
  return out;
}

}  // namespace ostel::support

// The bit operators of an enum class used as a bit set.
#define OSTEL_BITSET_OPERATORS(E)                                                                 \
  constexpr E operator|(E a, E b) {                                                                \
    using U = std::underlying_type_t<E>;                                                           \
    return static_cast<E>(static_cast<U>(a) | static_cast<U>(b));                                  \
  }                                                                                                \
  constexpr E operator&(E a, E b) {                                                                \
    using U = std::underlying_type_t<E>;                                                           \
    return static_cast<E>(static_cast<U>(a) & static_cast<U>(b));                                  \
  }                                                                                                \
  constexpr E operator^(E a, E b) {                                                                \
    using U = std::underlying_type_t<E>;                                                           \
    return static_cast<E>(static_cast<U>(a) ^ static_cast<U>(b));                                  \
  }                                                                                                \
  constexpr E operator~(E a) {                                                                     \
    using U = std::underlying_type_t<E>;                                                           \
    return static_cast<E>(~static_cast<U>(a));                                                     \
  }                                                                                                \
  constexpr E& operator|=(E& a, E b) { return a = a | b; }                                         \
  constexpr E& operator&=(E& a, E b) { return a = a & b; }                                         \
  constexpr bool Any(E a) { return static_cast<std::underlying_type_t<E>>(a) != 0; }
