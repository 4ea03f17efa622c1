// The lower-case names of the x86-64 vocabulary as the lowerings spell them, in flat tables read
// in line: the lowerings look a register name up for nearly every operand.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "holvet/emitter/x86_64/operation.h"

namespace holvet::emitter::backend::x86_64 {

namespace model = holvet::emitter::x86_64;

// The lower-case names of one kind (registers, mnemonics) in a flat open-addressed table. Names of
// up to eight bytes are identified by one packed word and their length, so a lookup is a few
// loads and compares, without a byte hash or a memcmp; longer names (a few mnemonics) go to an
// ordinary map.
// Two overlapping fixed-width loads for four to eight bytes, three bytes below that: with the
// length, they identify a name of up to eight bytes exactly.
[[gnu::always_inline]] inline std::uint64_t PackShort(std::string_view name) {
  const char* p = name.data();
  const std::size_t n = name.size();
  if (n >= 4) {
    std::uint32_t low = 0, high = 0;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + n - 4, 4);
    return low | (static_cast<std::uint64_t>(high) << 32);
  }
  return static_cast<unsigned char>(p[0]) | (std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8) |
         (std::uint64_t{static_cast<unsigned char>(p[n - 1])} << 16);
}

template <class V>
class ShortNameTable {
 public:
  void Insert(std::string_view name, V value) {
    if (name.size() > 8) {
      longNames_.emplace(name, value);
      return;
    }
    const std::uint64_t word = Pack(name);
    for (std::size_t i = Slot(word, name.size());; i = (i + 1) & kMask) {
      Entry& entry = entries_[i];
      if (entry.length == 0) {
        entry = Entry{word, static_cast<std::uint8_t>(name.size()), value};
        return;
      }
      if (entry.word == word && entry.length == name.size()) return;  // the first spelling wins
    }
  }

  [[gnu::always_inline]] const V* Find(std::string_view name) const {
    if (name.size() > 8) [[unlikely]] return FindLong(name);
    if (name.empty()) return nullptr;
    const std::uint64_t word = Pack(name);
    for (std::size_t i = Slot(word, name.size());; i = (i + 1) & kMask) {
      const Entry& entry = entries_[i];
      if (entry.length == 0) return nullptr;
      if (entry.word == word && entry.length == name.size()) return &entry.value;
    }
  }

 private:
  struct Entry {
    std::uint64_t word = 0;
    std::uint8_t length = 0;
    V value{};
  };
  // Room for every register and operation code at a low load, so probes stay short and the
  // table never fills.
  static constexpr std::size_t kSize = 2048;
  static constexpr std::size_t kMask = kSize - 1;

  static std::uint64_t Pack(std::string_view name) { return PackShort(name); }
  static std::size_t Slot(std::uint64_t word, std::size_t length) {
    return static_cast<std::size_t>(((word ^ length) * 0x9E3779B97F4A7C15ull) >> 53) & kMask;
  }

  [[gnu::noinline]] const V* FindLong(std::string_view name) const {
    auto it = longNames_.find(name);
    return it == longNames_.end() ? nullptr : &it->second;
  }

  std::vector<Entry> entries_ = std::vector<Entry>(kSize);
  std::unordered_map<std::string_view, V> longNames_;
};

// The lower-case register names, ready once Initialize (or the first lookup) filled the selector's
// tables; read-only afterwards.
extern const ShortNameTable<model::Register>* readyRegisterNames;
const ShortNameTable<model::Register>& FirstRegisterNames();
inline const ShortNameTable<model::Register>& RegisterNames() {
  if (const auto* names = __atomic_load_n(&readyRegisterNames, __ATOMIC_ACQUIRE)) [[likely]] return *names;
  return FirstRegisterNames();
}

}  // namespace holvet::emitter::backend::x86_64
