// Which of a pool's blocks holds an object, for the counts of a release (see
// Arena::TrackInstructions). Internal to the arena.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "quarvel/intermediate/code.h"

namespace quarvel::intermediate::arena_detail {

// Notes, block by block, the last place at which a list refers to an object of the blocks given.
// A list refers to few blocks in a row (an instruction's operands lie in few blocks), so the block
// found last is tried first. The large blocks start on a huge page each (AllocateBlock aligns
// them), so the page an object lies in tells its large block at once; only the few small first
// blocks are searched.
class BlockFinder {
 public:
  // Ranges of distinct blocks that do not overlap, in any order.
  explicit BlockFinder(std::vector<BlockRange> ranges);

  // The list refers to the object at that place (the places come in ascending order). A place in
  // the block found last is only kept as its last one so far, and entered for the block when
  // another is found.
  void Note(const void* object, std::size_t place) {
    if (Find(object) != kNoBlock) recentLast_ = place + 1;
  }
  // The block holding the object, or kNoBlock. An object outside every block, as the empty
  // operand is, is turned away at once.
  std::size_t Find(const void* object) {
    const auto at = reinterpret_cast<std::uintptr_t>(object);
    if (at - recent_.first < recentSize_) return recent_.block;
    return at - lowest_ < span_ ? search(at) : kNoBlock;
  }
  // The blocks referred to, ordered by the last place that does.
  ReleaseOrder Order() const;

 private:
  // Finds the block by its page or among the searched ones, and remembers its range (entering the
  // last place noted in the one before).
  std::size_t search(std::uintptr_t at);

  BlockRange recent_{0, 0, kNoBlock};
  std::uintptr_t recentSize_ = 0;
  // The last place plus one noted in the recent block and not yet entered in last_.
  std::size_t recentLast_ = 0;
  // Where every range lies: from lowest_, span_ bytes.
  std::uintptr_t lowest_ = 0;
  std::uintptr_t span_ = 0;
  // The blocks that start on a huge page and span one or more; by each page from firstPage_ to the
  // last such block's, the one among them that covers the page's start (its index plus one,
  // shifted left by one; 0 for none) and in the lowest bit whether a searched block lies in the
  // page too. Most objects of no block given lie in such pages, and are turned away there.
  std::vector<BlockRange> paged_;
  std::uintptr_t firstPage_ = 0;
  std::vector<std::uint32_t> pages_;
  // The other blocks, by start, and where they lie.
  std::vector<BlockRange> searched_;
  std::uintptr_t searchedLowest_ = 0;
  std::uintptr_t searchedHighest_ = 0;
  // By block, the last place plus one at which the list refers to it; 0 for none.
  std::vector<std::size_t> last_;
};

}  // namespace quarvel::intermediate::arena_detail
