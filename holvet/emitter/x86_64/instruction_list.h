// Where a unit keeps its instructions: an arena of slots, each an instruction with the links of
// the unit's instruction list, so that appending an instruction links the slot it was made in and
// allocates nothing, and a walk over the list reads one stream of memory.
//
// Only instructions the unit holds (made by the arena) are ever in the list, each at most once. A
// slot taken out of the list (removed or replaced through a cursor) is marked as out of it; a
// cursor still standing on it fails on its next checked operation, as with the shared list.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "holvet/emitter/x86_64/model.h"
#include "ostel/collection/list.h"

namespace holvet::emitter::x86_64 {

// An instruction with its place in the list. A slot out of the list points back to itself.
struct InstructionSlot : Instruction {
  InstructionSlot() = default;
  // A slot has one place; its instruction is assigned through the base.
  InstructionSlot(const InstructionSlot&) = delete;
  InstructionSlot& operator=(const InstructionSlot&) = delete;

  InstructionSlot* previous = this;
  InstructionSlot* next = nullptr;

  bool Linked() const { return previous != this; }
  void MarkUnlinked() {
    previous = this;
    next = nullptr;
  }
};

// Every instruction the unit was given, removed ones included, at stable addresses and close
// together, so that the walks over the list stay in the cache. The blocks double in size up to
// a few megabytes; the large ones are laid on huge pages where the system grants them, which
// spares a large unit tens of thousands of page faults. Slots are made as they are handed out:
// the last block is filled up to next_.
class InstructionArena {
 public:
  InstructionArena() = default;
  InstructionArena(const InstructionArena&) = delete;
  InstructionArena& operator=(const InstructionArena&) = delete;
  ~InstructionArena();

  InstructionSlot* New() {
    if (next_ == end_) [[unlikely]] Grow();
    // Default-initialised: every member has its initialiser, and the slot is not zeroed first.
    return new (next_++) InstructionSlot;
  }
  // Whether the next New makes its slot without growing, and New as it is then.
  bool HasRoom() const { return next_ != end_; }
  InstructionSlot* NewInRoom() { return new (next_++) InstructionSlot; }
  // Whether the instruction is the one made last.
  bool MadeLast(const Instruction* instruction) const {
    return Address(instruction) + sizeof(InstructionSlot) == Address(next_);
  }
  // The number of slots made since the arena was made or last emptied.
  std::size_t Made() const;
  // Forgets every slot made, each of which was released (Instruction::Release) since: an empty
  // slot holds nothing, so none is walked. Keeps the largest block for the slots made next.
  void EmptyReleased();
  // New and SlotOf for several threads at once: the peephole workers hold and link instructions
  // while the others edit their own stretches of the list. The unit's own appends take no lock,
  // as no worker runs while it appends.
  InstructionSlot* NewShared() {
    std::lock_guard<std::mutex> hold(lock_);
    return New();
  }
  InstructionSlot* SlotOfShared(Instruction* instruction) const {
    std::lock_guard<std::mutex> hold(lock_);
    return SlotOf(instruction);
  }
  // The slot of an instruction this arena made, or none for any other instruction.
  InstructionSlot* SlotOf(Instruction* instruction) const {
    // Nearly always the one made last, which is a slot by construction. (Compared by address, so
    // that an arena that has made nothing needs no test of its own: no slot ends at zero.)
    const auto at = reinterpret_cast<std::uintptr_t>(instruction);
    if (at + sizeof(InstructionSlot) == Address(next_)) [[likely]] return next_ - 1;
    if (!blocks_.empty() && at >= Address(blocks_.back().first) && at < Address(next_)) [[likely]] {
      return Checked(instruction, blocks_.back().first);
    }
    return SlotInEarlierBlock(instruction);
  }

 private:
  struct Block {
    InstructionSlot* first;
    std::size_t bytes;
  };
  void Grow();
  // The end of the slots made in the block.
  InstructionSlot* FilledEnd(const Block& block) const;
  InstructionSlot* SlotInEarlierBlock(Instruction* instruction) const;
  // The slot at the instruction's address, when it is the start of one.
  static InstructionSlot* Checked(Instruction* instruction, InstructionSlot* first) {
    if ((Address(instruction) - Address(first)) % sizeof(InstructionSlot) != 0) return nullptr;
    return static_cast<InstructionSlot*>(instruction);
  }
  static std::uintptr_t Address(const Instruction* instruction) {
    return reinterpret_cast<std::uintptr_t>(instruction);
  }

  std::vector<Block> blocks_;
  InstructionSlot* next_ = nullptr;
  InstructionSlot* end_ = nullptr;
  mutable std::mutex lock_;
};

// The unit's instruction list over the arena's slots. Appends come from the unit's one thread, as
// does holding new instructions; the length is atomic, so workers may link and unlink instructions
// the unit already holds in disjoint stretches through cursors at once.
class InstructionList {
 public:
  explicit InstructionList(const InstructionArena& arena) : arena_(arena) {}
  InstructionList(const InstructionList&) = delete;
  InstructionList& operator=(const InstructionList&) = delete;

  // Links an instruction the arena made, not yet in the list, after the tail.
  void Append(Instruction* instruction) { LinkAtTail(Unlinked(instruction)); }
  // Append of the instruction the arena made last, which needs no search for its slot: a caller
  // that knows this saves the call that the search may make.
  void AppendMadeLast(Instruction* instruction) {
    auto* slot = static_cast<InstructionSlot*>(instruction);
    if (!arena_.MadeLast(instruction) || slot->Linked()) [[unlikely]] RefuseLink(instruction);
    LinkAtTail(slot);
  }
  std::int64_t Length() const { return length_.load(std::memory_order_relaxed); }
  Instruction* Back() const { return tail_; }
  // The first instruction, and the one after an instruction of the list; none past the end.
  Instruction* Front() const { return head_; }
  static Instruction* After(Instruction* instruction) { return static_cast<InstructionSlot*>(instruction)->next; }
  // Forgets every instruction, whose slots the arena is about to destroy.
  void Forget() {
    head_ = tail_ = nullptr;
    length_.store(0, std::memory_order_relaxed);
  }
  // Takes the first `count` instructions out of the list and empties them (their slots stay in
  // the arena, out of the list).
  void DropFront(std::int64_t count);
  std::vector<Instruction*> ToSlice() const;
  // A new cursor standing on the head (on nothing when the list is empty).
  std::unique_ptr<ostel::collection::Cursor<Instruction*>> Cursor();

 private:
  friend class instructionCursor;

  // The slot of the instruction, which must be the arena's and out of the list.
  InstructionSlot* Unlinked(Instruction* instruction) const {
    InstructionSlot* slot = arena_.SlotOf(instruction);
    if (!slot || slot->Linked()) [[unlikely]] RefuseLink(instruction);
    return slot;
  }
  // The same for a cursor's insert or replacement, which a worker may make while another holds a
  // new instruction.
  InstructionSlot* UnlinkedShared(Instruction* instruction) const {
    InstructionSlot* slot = arena_.SlotOfShared(instruction);
    if (!slot || slot->Linked()) [[unlikely]] RefuseLink(instruction);
    return slot;
  }
  [[noreturn]] static void RefuseLink(const Instruction* instruction);
  void LinkAtTail(InstructionSlot* slot) {
    slot->previous = tail_;
    slot->next = nullptr;
    if (tail_) {
      tail_->next = slot;
    } else {
      head_ = slot;
    }
    tail_ = slot;
    // Only the unit's own thread appends, and never while cursors edit: no exchange is needed.
    length_.store(length_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
  void LinkBefore(InstructionSlot* at, InstructionSlot* slot);
  void LinkAfter(InstructionSlot* at, InstructionSlot* slot);
  void Unlink(InstructionSlot* slot);
  // Puts the slot in the place of one in the list, which leaves it.
  void Substitute(InstructionSlot* at, InstructionSlot* slot);

  const InstructionArena& arena_;
  InstructionSlot* head_ = nullptr;
  InstructionSlot* tail_ = nullptr;
  std::atomic<std::int64_t> length_{0};
};

}  // namespace holvet::emitter::x86_64
