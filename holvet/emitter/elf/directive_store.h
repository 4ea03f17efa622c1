// Directives kept at fixed places for as long as their keeper lives.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "holvet/emitter/elf/directive.h"

namespace holvet::emitter::elf {

// A unit attaches a ".loc" row to most of its instructions: kept here, a row costs no heap block
// and no shared count of its own. The pointers Keep hands out own nothing; they stay valid while
// the store lives, so the store must outlive every holder of one.
class DirectiveStore {
 public:
  DirectiveStore() = default;
  DirectiveStore(const DirectiveStore&) = delete;
  DirectiveStore& operator=(const DirectiveStore&) = delete;
  ~DirectiveStore() { Clear(); }

  // Destroys every kept directive, once no pointer to one is held any longer.
  void Clear() {
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
      const std::size_t made = b + 1 == blocks_.size() ? used_ : kBlock;
      for (std::size_t i = 0; i < made; ++i) blocks_[b][i].~Directive();
      ::operator delete(blocks_[b], kBlock * sizeof(Directive));
    }
    blocks_.clear();
    used_ = kBlock;
  }

  // Takes the directive over.
  std::shared_ptr<Directive> Keep(Directive&& directive) {
    if (used_ == kBlock) [[unlikely]] Grow();
    Directive* kept = new (blocks_.back() + used_) Directive(std::move(directive));
    ++used_;
    return std::shared_ptr<Directive>(std::shared_ptr<Directive>(), kept);
  }

  // A directive made here at once, to be filled in place (a row built where it stays is never
  // moved); Unmake takes back the one made last while nothing has been made after it.
  Directive* Make() {
    if (used_ == kBlock) [[unlikely]] Grow();
    Directive* made = new (blocks_.back() + used_) Directive();
    ++used_;
    return made;
  }
  void Unmake() {
    --used_;
    blocks_.back()[used_].~Directive();
  }

  std::size_t size() const { return blocks_.empty() ? 0 : (blocks_.size() - 1) * kBlock + used_; }

 private:
  void Grow() {
    if (blocks_.size() == blocks_.capacity()) blocks_.reserve(2 * blocks_.size() + 8);
    blocks_.push_back(static_cast<Directive*>(::operator new(kBlock * sizeof(Directive))));
    used_ = 0;
  }

  static constexpr std::size_t kBlock = 256;
  std::vector<Directive*> blocks_;
  // Directives made in the last block.
  std::size_t used_ = kBlock;
};

}  // namespace holvet::emitter::elf
