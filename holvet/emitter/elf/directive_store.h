// Directives kept at fixed places for as long as their keeper lives.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "holvet/emitter/elf/directive.h"

namespace holvet::emitter::elf {

// A unit attaches a ".loc" row to most of its instructions: kept here, a row costs no heap block
// and no shared count of its own. The pointers Keep hands out own nothing; they stay valid while
// the store lives, so the store must outlive every holder of one. Kept are directives or, for the
// plain rows, their numbers alone.
template <class T>
class KeptStore {
 public:
  KeptStore() = default;
  KeptStore(const KeptStore&) = delete;
  KeptStore& operator=(const KeptStore&) = delete;
  ~KeptStore() { Clear(); }

  // Destroys every kept directive, once no pointer to one is held any longer.
  void Clear() {
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
      const std::size_t made = b + 1 == blocks_.size() ? used_ : kBlock;
      for (std::size_t i = 0; i < made; ++i) blocks_[b][i].~T();
      ::operator delete(blocks_[b], kBlock * sizeof(T));
    }
    blocks_.clear();
    used_ = kBlock;
  }

  // Takes the directive over.
  std::shared_ptr<T> Keep(T&& directive) {
    if (used_ == kBlock) [[unlikely]] Grow();
    T* kept = new (blocks_.back() + used_) T(std::move(directive));
    ++used_;
    return std::shared_ptr<T>(std::shared_ptr<T>(), kept);
  }

  // A directive made here at once, to be filled in place (a row built where it stays is never
  // moved); Unmake takes back the one made last while nothing has been made after it. Made by its
  // own initialisers alone: every kept type gives each member one, and zeroing the whole record
  // first only to write it again cost a fill of its size per object.
  T* Make() {
    if (used_ == kBlock) [[unlikely]] Grow();
    static_assert(!std::is_trivially_default_constructible_v<T>, "a kept type initialises its members itself");
    T* made = new (blocks_.back() + used_) T;
    ++used_;
    return made;
  }
  void Unmake() {
    --used_;
    blocks_.back()[used_].~T();
  }

  std::size_t size() const { return blocks_.empty() ? 0 : (blocks_.size() - 1) * kBlock + used_; }

 private:
  void Grow() {
    if (blocks_.size() == blocks_.capacity()) blocks_.reserve(2 * blocks_.size() + 8);
    blocks_.push_back(static_cast<T*>(::operator new(kBlock * sizeof(T))));
    used_ = 0;
  }

  static constexpr std::size_t kBlock = 256;
  std::vector<T*> blocks_;
  // Directives made in the last block.
  std::size_t used_ = kBlock;
};

using DirectiveStore = KeptStore<Directive>;
using RowStore = KeptStore<LocationRow>;

}  // namespace holvet::emitter::elf
