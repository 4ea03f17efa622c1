// Names interned to dense ids: the SSA stages look up every parameter and variable operand, and a
// node-based table with a general-purpose hash would cost them more than their own work.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "ostel/support/text_hash.h"

namespace holvet::ssa {

// Views of texts to dense ids, in order of first interning, by open addressing. The texts must
// outlive the index and stay as they are.
class NameIndex {
 public:
  // The id of the text, or -1.
  std::int32_t Find(std::string_view text) const {
    if (slots_.empty()) return -1;
    const std::uint64_t hash = ostel::support::HashText(text);
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
      const Slot& slot = slots_[at];
      if (slot.Id < 0) return -1;
      if (slot.Tag == tag && ostel::support::SameText(texts_[static_cast<std::size_t>(slot.Id)], text)) return slot.Id;
    }
  }
  // The id of the text, the next one when it is new.
  std::int32_t Intern(std::string_view text) {
    if ((texts_.size() + 1) * 2 > slots_.size()) Rehash(slots_.empty() ? 16 : slots_.size() * 2);
    const std::uint64_t hash = ostel::support::HashText(text);
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
      Slot& slot = slots_[at];
      if (slot.Id < 0) {
        slot = {tag, static_cast<std::int32_t>(texts_.size())};
        texts_.push_back(text);
        return slot.Id;
      }
      if (slot.Tag == tag && ostel::support::SameText(texts_[static_cast<std::size_t>(slot.Id)], text)) return slot.Id;
    }
  }
  std::string_view Text(std::int32_t id) const { return texts_[static_cast<std::size_t>(id)]; }
  std::size_t Size() const { return texts_.size(); }

 private:
  struct Slot {
    std::uint32_t Tag = 0;
    std::int32_t Id = -1;
  };
  void Rehash(std::size_t size) {
    slots_.assign(size, Slot{});
    mask_ = size - 1;
    for (std::size_t id = 0; id < texts_.size(); ++id) {
      const std::uint64_t hash = ostel::support::HashText(texts_[id]);
      std::size_t at = hash & mask_;
      while (slots_[at].Id >= 0) at = (at + 1) & mask_;
      slots_[at] = {static_cast<std::uint32_t>(hash >> 32), static_cast<std::int32_t>(id)};
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::vector<std::string_view> texts_;
};

}  // namespace holvet::ssa
