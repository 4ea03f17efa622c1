/*
 * Gets memory for instruction slots in growing blocks and edits the doubly linked list threaded
 * through them. A cursor's insert or replacement first turns the instruction into its slot under
 * the arena's lock, then hands it to the linking functions, which keep the neighbours, the two
 * ends and the length in step. They share one convention with the cursor's check: the head's
 * previous is null, while a slot out of the list is its own previous. Unlinking frees nothing, so
 * a removed instruction stays readable until the arena empties or destroys its blocks.
 */
#include "holvet/emitter/x86_64/instruction_list.h"

#include <algorithm>
#include <new>

#include "holvet/emitter/x86_64/failures.h"
#include "ostel/support/blocks.h"

namespace holvet::emitter::x86_64 {

namespace {

// The first block takes a small unit (the runtime unit, a test's) whole; the largest is two huge
// pages.
constexpr std::size_t kFirstBlockBytes = std::size_t{64} << 10;
constexpr std::size_t kLargestBlockBytes = 2 * ostel::support::kHugePageBytes;
static_assert(alignof(InstructionSlot) <= alignof(std::max_align_t), "blocks are aligned for any ordinary object");

}  // namespace

// Runs when the last block has no slot left, so moving next_ to the new block abandons none. Sizes
// go 64 KiB, 128 KiB, 256 KiB and so on up to the cap; bytes too few for a whole slot at a block's
// end stay unused.
void InstructionArena::Grow() {
  const std::size_t bytes = blocks_.empty() ? kFirstBlockBytes : std::min(2 * blocks_.back().bytes, kLargestBlockBytes);
  void* memory = ostel::support::AllocateBlock(bytes);
  blocks_.push_back({static_cast<InstructionSlot*>(memory), bytes});
  next_ = blocks_.back().first;
  end_ = next_ + bytes / sizeof(InstructionSlot);
}

// Tells the last block by its address, so the argument must be a reference into blocks_, not a
// copy.
InstructionSlot* InstructionArena::FilledEnd(const Block& block) const {
  // Every block but the last is full.
  return &block == &blocks_.back() ? next_ : block.first + block.bytes / sizeof(InstructionSlot);
}

std::size_t InstructionArena::Made() const {
  std::size_t made = 0;
  for (const Block& block : blocks_) made += static_cast<std::size_t>(FilledEnd(block) - block.first);
  return made;
}

// Runs no destructors, and the kept block's slots are later constructed anew at the same
// addresses, so pointers to the old slots must be dropped by then. The next growth doubles the
// kept block's size rather than starting again from the first size.
void InstructionArena::EmptyReleased() {
  if (blocks_.empty()) return;
  // The last block is the largest: the blocks only grow.
  for (std::size_t b = 0; b + 1 < blocks_.size(); ++b) ostel::support::FreeBlock(blocks_[b].first, blocks_[b].bytes);
  blocks_.erase(blocks_.begin(), blocks_.end() - 1);
  next_ = blocks_.back().first;
  end_ = next_ + blocks_.back().bytes / sizeof(InstructionSlot);
}

InstructionArena::~InstructionArena() {
  for (const Block& block : blocks_) {
    // Beyond the filled end lies raw memory where no slot was constructed, so destruction must
    // stop there.
    for (InstructionSlot* i = block.first, *last = FilledEnd(block); i != last; ++i) i->~InstructionSlot();
    ostel::support::FreeBlock(block.first, block.bytes);
  }
}

// Compares addresses as integers, because ordering pointers into separate allocations has no
// specified result. Blocks don't overlap, so the first range that matches settles the answer, even
// when it is none for an address inside a slot.
InstructionSlot* InstructionArena::SlotInEarlierBlock(Instruction* instruction) const {
  const std::uintptr_t at = Address(instruction);
  for (const Block& block : blocks_) {
    if (at >= Address(block.first) && at < Address(FilledEnd(block))) return Checked(instruction, block.first);
  }
  return nullptr;
}

void InstructionList::RefuseLink(const Instruction* instruction) {
  RaiseModelFailure(kInstructionNotLinkable, instruction ? std::string(Mnemonic(instruction->Operation)) : "none");
}

std::vector<Instruction*> InstructionList::ToSlice() const {
  std::vector<Instruction*> values;
  values.reserve(static_cast<std::size_t>(Length()));
  for (InstructionSlot* slot = head_; slot; slot = slot->next) values.push_back(slot);
  return values;
}

// A count above the length stops at the empty list, and zero or less does nothing.
void InstructionList::DropFront(std::int64_t count) {
  for (; count > 0 && head_; --count) {
    InstructionSlot* slot = head_;
    Unlink(slot);
    // Assigning through the base leaves the links alone, so the slot keeps its mark of being out
    // of the list.
    static_cast<Instruction&>(*slot) = Instruction();
  }
}

void InstructionList::LinkBefore(InstructionSlot* at, InstructionSlot* slot) {
  slot->previous = at->previous;
  slot->next = at;
  if (at->previous) {
    at->previous->next = slot;
  } else {
    head_ = slot;
  }
  at->previous = slot;
  // An atomic addition, since workers may be linking in other stretches at the same time.
  length_.fetch_add(1);
}

void InstructionList::LinkAfter(InstructionSlot* at, InstructionSlot* slot) {
  slot->previous = at;
  slot->next = at->next;
  if (at->next) {
    at->next->previous = slot;
  } else {
    tail_ = slot;
  }
  at->next = slot;
  length_.fetch_add(1);
}

void InstructionList::Unlink(InstructionSlot* slot) {
  if (slot->previous) {
    slot->previous->next = slot->next;
  } else {
    head_ = slot->next;
  }
  if (slot->next) {
    slot->next->previous = slot->previous;
  } else {
    tail_ = slot->previous;
  }
  length_.fetch_sub(1);
  // Comes last, as marking overwrites the links read above.
  slot->MarkUnlinked();
}

// The length stays as it was: one slot enters as another leaves.
void InstructionList::Substitute(InstructionSlot* at, InstructionSlot* slot) {
  slot->previous = at->previous;
  slot->next = at->next;
  if (at->previous) {
    at->previous->next = slot;
  } else {
    head_ = slot;
  }
  if (at->next) {
    at->next->previous = slot;
  } else {
    tail_ = slot;
  }
  at->MarkUnlinked();
}

// A cursor over the slots; its operations read as the shared list's cursor's do.
class instructionCursor final : public ostel::collection::Cursor<Instruction*> {
 public:
  instructionCursor(InstructionList* list, InstructionSlot* current) : list_(list), current_(current) {}

  std::unique_ptr<ostel::collection::Cursor<Instruction*>> Clone() const override {
    return std::make_unique<instructionCursor>(list_, current_);
  }

  Instruction* Current() const override {
    checkNotRemoved();
    return current_;
  }

  Instruction* First() override {
    // Moves before checking, so a cursor left on a removed instruction can be used again through
    // First or Last.
    current_ = list_->head_;
    checkNotRemoved();
    return current_;
  }

  // Inserting doesn't move the cursor: on A, InsertAfter of X and then Y gives A, Y, X, while
  // InsertBefore gives X, Y, A.
  void InsertAfter(Instruction* value) override { insert(value, &InstructionList::LinkAfter); }
  void InsertBefore(Instruction* value) override { insert(value, &InstructionList::LinkBefore); }

  Instruction* Last() override {
    current_ = list_->tail_;
    checkNotRemoved();
    return current_;
  }

  Instruction* Next() override {
    if (!current_) return nullptr;
    checkNotRemoved();
    current_ = current_->next;
    return current_;
  }

  // Looks without moving: in A, B, C from B, offset 1 gives C, -1 gives A and 2 gives null.
  Instruction* Peek(std::int64_t offset) const override {
    if (!current_) return nullptr;
    checkNotRemoved();
    const InstructionSlot* slot = current_;
    for (; offset > 0 && slot; --offset) slot = slot->next;
    for (; offset < 0 && slot; ++offset) slot = slot->previous;
    return const_cast<InstructionSlot*>(slot);
  }

  Instruction* Previous() override {
    if (!current_) return nullptr;
    checkNotRemoved();
    current_ = current_->previous;
    return current_;
  }

  Instruction* Remove() override {
    if (!current_) return nullptr;
    checkNotRemoved();
    InstructionSlot* removed = current_;
    // Steps on before unlinking, which clears the slot's next. Removing the tail leaves the cursor
    // on nothing.
    current_ = removed->next;
    list_->Unlink(removed);
    return removed;
  }

  // The cursor stays on the place, which now holds the given instruction.
  Instruction* Replace(Instruction* value) override {
    if (!current_) return nullptr;
    checkNotRemoved();
    // Without this, replacing an instruction by itself would be refused as already linked.
    if (value == current_) return value;
    InstructionSlot* slot = list_->UnlinkedShared(value);
    InstructionSlot* replaced = current_;
    list_->Substitute(replaced, slot);
    current_ = slot;
    return replaced;
  }

  Instruction* Skip(std::int64_t count) override {
    checkNotRemoved();
    // Running past either end leaves the cursor on nothing, and skipping back doesn't return from
    // there.
    for (; count > 0 && current_; --count) current_ = current_->next;
    for (; count < 0 && current_; ++count) current_ = current_->previous;
    return current_;
  }

  bool Valid() const override {
    checkNotRemoved();
    return current_ != nullptr;
  }

 private:
  // On no instruction (past either end, or in an empty list) an insert appends.
  void insert(Instruction* value, void (InstructionList::*link)(InstructionSlot*, InstructionSlot*)) {
    InstructionSlot* slot = list_->UnlinkedShared(value);
    if (!current_) {
      // The cursor still stands on nothing afterwards, so repeated inserts land at the tail in
      // call order.
      list_->Append(slot);
      return;
    }
    checkNotRemoved();
    (list_->*link)(current_, slot);
  }
  // A cursor left on an instruction taken out of the list is a bug of its user: stop the
  // compilation, as the shared list does.
  void checkNotRemoved() const {
    // Unchecked, Next from a removed slot would look like the end of the list, and Previous would
    // return the same slot forever.
    if (current_ && !current_->Linked()) {
      ostel::errors::RaiseFatal(ostel::errors::Component::Errors, ostel::collection::Failures(),
                                ostel::collection::kCursorOnRemovedElement, nullptr);
    }
  }

  InstructionList* list_;
  InstructionSlot* current_;
};

std::unique_ptr<ostel::collection::Cursor<Instruction*>> InstructionList::Cursor() {
  return std::make_unique<instructionCursor>(this, head_);
}

}  // namespace holvet::emitter::x86_64
