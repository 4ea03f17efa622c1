// A map from texts to numbers by open addressing, for the names of a function's flow: one array
// of slots, no node per entry, no division per probe, and the hash given by the caller so that
// one hash serves several tables. The texts live elsewhere and outlive the index. Clearing keeps
// the slots' room, so the index of one analysis serves all its functions.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "ostel/support/text_hash.h"

namespace vorn::obligation {

class TextIndex {
 public:
  static std::uint64_t Hash(std::string_view text) { return ostel::support::HashText(text); }

  // The number of the text, or -1.
  std::int32_t Find(std::string_view text, std::uint64_t hash) const {
    if (slots_.empty()) return -1;
    for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
      const slot& s = slots_[at];
      if (s.value < 0) return -1;
      if (s.hash == hash && ostel::support::SameText(s.text, text)) return s.value;
    }
  }
  // Enters the text with the number; a text already there keeps its own.
  void Insert(std::string_view text, std::uint64_t hash, std::int32_t value) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
      slot& s = slots_[at];
      if (s.value < 0) {
        s = slot{hash, text, value};
        ++size_;
        return;
      }
      if (s.hash == hash && ostel::support::SameText(s.text, text)) return;
    }
  }
  void Clear() {
    if (size_ == 0) return;
    if (slots_.size() > kKeptSlots) {
      // One large function does not make every later one pay for clearing its room.
      slots_.clear();
      mask_ = 0;
    } else {
      for (slot& s : slots_) s.value = -1;
    }
    size_ = 0;
  }
  std::size_t Size() const { return size_; }

 private:
  struct slot {
    std::uint64_t hash = 0;
    std::string_view text;
    std::int32_t value = -1;
  };
  void grow() {
    std::vector<slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, slot{});
    mask_ = slots_.size() - 1;
    for (const slot& s : old) {
      if (s.value < 0) continue;
      std::size_t at = s.hash & mask_;
      while (slots_[at].value >= 0) at = (at + 1) & mask_;
      slots_[at] = s;
    }
  }

  static constexpr std::size_t kKeptSlots = 4096;

  std::vector<slot> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

}  // namespace vorn::obligation
