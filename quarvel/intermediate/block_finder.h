// Which of a pool's blocks holds an object, for the counts of a release (see
// Arena::TrackInstructions). Internal to the arena.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "quarvel/intermediate/code.h"

namespace quarvel::intermediate::arena_detail {

// Notes, block by block, the last place at which a list refers to an object of the blocks given.
// A list refers to few blocks in a row (an instruction's operands lie in few blocks), so the two
// blocks found last are tried first. The large blocks start on a huge page each (AllocateBlock aligns
// them), so the page an object lies in tells its large block at once; only the few small first
// blocks are searched.
class BlockFinder {
 public:
  // Ranges of distinct blocks that do not overlap, in any order.
  explicit BlockFinder(std::vector<BlockRange> ranges);

  // Notes each place from 0 to count: objectsAt(place, note) calls note(object) for every object
  // the list refers to there. The two blocks found last are held in locals for the walk (as
  // members they were read back from memory for every object), and they are tried first.
  template <class Objects>
  void NoteEach(std::size_t count, Objects&& objectsAt) {
    Held held = held_;
    for (std::size_t place = 0; place < count; ++place) {
      objectsAt(place, [&](const void* object) { note(held, reinterpret_cast<std::uintptr_t>(object), place + 1); });
    }
    held_ = held;
  }
  // The block holding the object, or kNoBlock; nothing is noted.
  std::size_t Find(const void* object) const {
    const BlockRange* found = locate(reinterpret_cast<std::uintptr_t>(object));
    return found != nullptr ? found->block : kNoBlock;
  }
  // The blocks referred to, ordered by the last place that does.
  ReleaseOrder Order() const;

 private:
  // The two blocks found last: where each lies, its index, and the last place plus one noted in
  // it and not yet entered in last_. Field by field, not as two records of one kind: copied
  // whole, the records were moved through vector registers on every swap.
  struct Held {
    std::uintptr_t first = 0;
    std::uintptr_t size = 0;
    std::size_t block = kNoBlock;
    std::size_t last = 0;
    std::uintptr_t beforeFirst = 0;
    std::uintptr_t beforeSize = 0;
    std::size_t beforeBlock = kNoBlock;
    std::size_t beforeLast = 0;
  };
  // A list refers to few blocks in a row: an instruction's fresh operands lie in the block being
  // filled as it was made, the operands it shares (labels, variables) in one made before. So the
  // block found last is tried first, then the one before it. An object outside both regions the
  // blocks lie in is turned away at once: the empty operand, which most instructions name, lies
  // in the program's data, far below the large blocks but above the small ones. The places noted
  // come in ascending order, so the latest is the last.
  void note(Held& held, std::uintptr_t at, std::size_t last) {
    if (at - held.first < held.size) {
      held.last = last;
      return;
    }
    if (at - searchedLowest_ >= searchedSpan_ && at - pagedLowest_ >= pagedSpan_) return;
    if (at - held.beforeFirst < held.beforeSize) {
      std::swap(held.first, held.beforeFirst);
      std::swap(held.size, held.beforeSize);
      std::swap(held.block, held.beforeBlock);
      std::swap(held.last, held.beforeLast);
      held.last = last;
      return;
    }
    const BlockRange* found = locate(at);
    if (found == nullptr) return;
    if (held.beforeBlock != kNoBlock) last_[held.beforeBlock] = std::max(last_[held.beforeBlock], held.beforeLast);
    held.beforeFirst = held.first;
    held.beforeSize = held.size;
    held.beforeBlock = held.block;
    held.beforeLast = held.last;
    held.first = found->first;
    held.size = found->end - found->first;
    held.block = found->block;
    held.last = last;
  }
  // The block by its page or among the searched ones; none when no block holds the place.
  const BlockRange* locate(std::uintptr_t at) const;

  Held held_;
  // The blocks that start on a huge page and span one or more; by each page from firstPage_ to the
  // last such block's, the one among them that covers the page's start (its index plus one,
  // shifted left by one; 0 for none) and in the lowest bit whether a searched block lies in the
  // page too. Most objects of no block given lie in such pages, and are turned away there.
  std::vector<BlockRange> paged_;
  std::uintptr_t firstPage_ = 0;
  std::vector<std::uint32_t> pages_;
  // The pages indexed: from pagedLowest_, pagedSpan_ bytes.
  std::uintptr_t pagedLowest_ = 0;
  std::uintptr_t pagedSpan_ = 0;
  // The other blocks, by start, and where they lie: from searchedLowest_, searchedSpan_ bytes.
  std::vector<BlockRange> searched_;
  std::uintptr_t searchedLowest_ = 0;
  std::uintptr_t searchedSpan_ = 0;
  // By block, the last place plus one at which the list refers to it; 0 for none. Entered as a
  // block leaves the two held ones.
  std::vector<std::size_t> last_;
};

}  // namespace quarvel::intermediate::arena_detail
