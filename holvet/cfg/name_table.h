// Texts interned to dense ids, shared by the graph's labels and the dataflow analyses' names.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "holvet/cfg/recycled.h"
#include "ostel/support/text_hash.h"

namespace holvet::cfg {

// Texts interned to dense ids by open addressing: a unit has tens of thousands of short names,
// so a node per name and a general-purpose hash would dominate the analyses. The table keeps its
// own copy of the texts, side by side, so that comparing against a known name does not reach
// back into the unit's scattered operands; the short texts are compared in place, without a
// library call.
class NameTable {
 public:
  NameTable() = default;
  NameTable(NameTable&&) = default;
  NameTable& operator=(NameTable&&) = default;

  // The id of the text, or -1.
  std::int32_t Find(std::string_view text) const {
    if (slots_.empty()) return -1;
    std::uint64_t hash = Hash(text);
    for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
      const Slot& slot = slots_[at];
      if (slot.Id < 0) return -1;
      if (slot.Tag == static_cast<std::uint32_t>(hash >> 32) && ostel::support::SameText(Text(slot.Id), text)) {
        return slot.Id;
      }
    }
  }
  // The id of the text, a new one (the next in order) when it is not there yet; fresh tells which.
  std::int32_t Intern(std::string_view text, bool& fresh) { return Intern(text, Hash(text), fresh); }
  // The same with the text's hash (HashOf) already known.
  std::int32_t Intern(std::string_view text, std::uint64_t hash, bool& fresh) {
    if ((starts_.size() + 1) * 2 > slots_.size()) Grow();
    // Most names come back within a few instructions; a small direct-mapped cache of recent ones
    // answers them without touching the large table.
    Recent& recent = recent_[hash & (kRecent - 1)];
    if (recent.Hash == hash && recent.Id >= 0 && ostel::support::SameText(Text(recent.Id), text)) {
      fresh = false;
      return recent.Id;
    }
    std::int32_t id = Insert(text, hash, fresh);
    recent = {hash, id};
    return id;
  }
  std::size_t Size() const { return starts_.size(); }
  static std::uint64_t HashOf(std::string_view text) { return Hash(text); }
  // Starts fetching the slot a text of this hash is looked up in: a walk that knows its next
  // texts a few steps ahead need not wait for the table, which outgrows the cache.
  void Prefetch(std::uint64_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & mask_]);
  }
  // The text of an id.
  std::string_view Text(std::int32_t id) const {
    auto at = static_cast<std::size_t>(id);
    std::size_t end = at + 1 < starts_.size() ? starts_[at + 1] : chars_.size();
    return {chars_.data() + starts_[at], end - starts_[at]};
  }
  // Room for about this many texts (of these many characters in all) without growing: the table
  // otherwise doubles its slots over and over, rehashing every text each time.
  void Reserve(std::size_t texts, std::size_t chars) {
    std::size_t size = 1024;
    while (size < texts * 2) size *= 2;
    if (size > slots_.size()) Rehash(size);
    starts_.reserve(texts);
    chars_.reserve(chars);
  }

 private:
  static constexpr std::size_t kRecent = 1024;
  struct Recent {
    std::uint64_t Hash = 0;
    std::int32_t Id = -1;
  };
  std::int32_t Insert(std::string_view text, std::uint64_t hash, bool& fresh) {
    auto tag = static_cast<std::uint32_t>(hash >> 32);
    for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
      Slot& slot = slots_[at];
      if (slot.Id < 0) {
        slot = {tag, static_cast<std::int32_t>(starts_.size())};
        starts_.push_back(chars_.size());
        chars_.insert(chars_.end(), text.begin(), text.end());
        fresh = true;
        return slot.Id;
      }
      if (slot.Tag == tag && ostel::support::SameText(Text(slot.Id), text)) {
        fresh = false;
        return slot.Id;
      }
    }
  }
  struct Slot {
    std::uint32_t Tag = 0;
    std::int32_t Id = -1;
  };
  static std::uint64_t Hash(std::string_view text) { return ostel::support::HashText(text); }
  void Grow() { Rehash(slots_.empty() ? 1024 : slots_.size() * 2); }
  void Rehash(std::size_t size) {
    slots_.assign(size, Slot{});
    mask_ = size - 1;
    for (std::size_t id = 0; id < starts_.size(); ++id) {
      std::uint64_t hash = Hash(Text(static_cast<std::int32_t>(id)));
      std::size_t at = hash & mask_;
      while (slots_[at].Id >= 0) at = (at + 1) & mask_;
      slots_[at] = {static_cast<std::uint32_t>(hash >> 32), static_cast<std::int32_t>(id)};
    }
  }

  List<Slot> slots_;
  std::size_t mask_ = 0;
  std::array<Recent, kRecent> recent_{};
  // A vector rather than a string, so that moving the table keeps the views valid.
  List<char> chars_;
  List<std::size_t> starts_;
};

}  // namespace holvet::cfg
