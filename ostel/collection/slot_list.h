// A doubly linked list over the slots of an arena: each element lives in a slot that also holds
// its links, so appending one links the slot it was made in and allocates nothing, and a walk over
// the list reads one stream of memory.
//
// Only elements the arena made are ever in the list, each at most once. A slot taken out of the
// list (removed or replaced through a cursor) is marked as out of it; a cursor still standing on
// it fails on its next checked operation, as with the shared list.
//
// Made for the instruction lists of the assembly code units, which several peephole workers edit
// at once in disjoint stretches: the arena makes slots and answers which slot an element is under
// one lock, so workers may hold new elements and link them in at the same time; the length is
// atomic. Appends come from one thread and never while cursors edit.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "ostel/collection/list.h"
#include "ostel/support/blocks.h"

namespace ostel::collection {

// An element with its place in the list. A slot out of the list points back to itself.
//
// Whether a slot is in the list is a flag of its own, written only when that slot is linked or
// unlinked: a worker that removes the last element of its stretch rewrites the next stretch's
// first slot's back link, which that stretch's worker must be able to check its cursor against
// without reading the link.
template <class T>
struct ListSlot : T {
  ListSlot() = default;
  // A slot has one place; its element is assigned through the base.
  ListSlot(const ListSlot&) = delete;
  ListSlot& operator=(const ListSlot&) = delete;

  ListSlot* previous = this;
  ListSlot* next = nullptr;
  bool linked = false;

  bool Linked() const { return linked; }
  void MarkLinked() { linked = true; }
  void MarkUnlinked() {
    previous = this;
    next = nullptr;
    linked = false;
  }
};

// Every element the holder was given, removed ones included, at stable addresses and close
// together. The blocks double in size up to two huge pages, which the system may grant as such.
// Slots are made as they are handed out: the last block is filled up to next_.
template <class T>
class SlotArena {
 public:
  using Slot = ListSlot<T>;

  SlotArena() = default;
  SlotArena(const SlotArena&) = delete;
  SlotArena& operator=(const SlotArena&) = delete;
  ~SlotArena() {
    for (const Block& block : blocks_) {
      for (Slot *slot = block.first, *last = FilledEnd(block); slot != last; ++slot) slot->~Slot();
      support::FreeBlock(block.first, block.bytes);
    }
  }

  // A new, empty slot out of the list; safe from several threads at once.
  Slot* New() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (next_ == end_) [[unlikely]] Grow();
    // Default-initialised: every member has its initialiser, and the slot is not zeroed first.
    return new (next_++) Slot;
  }
  // The slot of an element this arena made, or none for any other; safe beside New.
  Slot* SlotOf(T* element) const {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto at = reinterpret_cast<std::uintptr_t>(element);
    // Nearly always in the block being filled, searched first.
    for (auto block = blocks_.rbegin(); block != blocks_.rend(); ++block) {
      const auto first = reinterpret_cast<std::uintptr_t>(block->first);
      if (at < first || at >= reinterpret_cast<std::uintptr_t>(FilledEnd(*block))) continue;
      if ((at - first) % sizeof(Slot) != 0) return nullptr;
      return static_cast<Slot*>(element);
    }
    return nullptr;
  }
  // The number of slots made.
  std::size_t Made() const {
    std::lock_guard<std::mutex> hold(mutex_);
    std::size_t made = 0;
    for (const Block& block : blocks_) made += static_cast<std::size_t>(FilledEnd(block) - block.first);
    return made;
  }

 private:
  struct Block {
    Slot* first;
    std::size_t bytes;
  };
  // The first block takes a small unit whole; the largest is two huge pages.
  static constexpr std::size_t kFirstBlockBytes = std::size_t{64} << 10;
  static constexpr std::size_t kLargestBlockBytes = 2 * support::kHugePageBytes;
  static_assert(alignof(Slot) <= alignof(std::max_align_t), "blocks are aligned for any ordinary object");

  void Grow() {
    const std::size_t bytes =
        blocks_.empty() ? kFirstBlockBytes : std::min(2 * blocks_.back().bytes, kLargestBlockBytes);
    blocks_.push_back({static_cast<Slot*>(support::AllocateBlock(bytes)), bytes});
    next_ = blocks_.back().first;
    end_ = next_ + bytes / sizeof(Slot);
  }
  // The end of the slots made in the block; every block but the last is full.
  Slot* FilledEnd(const Block& block) const {
    return &block == &blocks_.back() ? next_ : block.first + block.bytes / sizeof(Slot);
  }

  mutable std::mutex mutex_;
  std::vector<Block> blocks_;
  Slot* next_ = nullptr;
  Slot* end_ = nullptr;
};

template <class T>
class slotCursor;

// The list over the arena's slots. A refusal stops the program for an element linked in that the
// arena did not make, or that is in the list already.
template <class T>
class SlotList {
 public:
  using Slot = ListSlot<T>;
  using Refusal = void (*)(const T* element);

  SlotList(const SlotArena<T>& arena, Refusal refuse) : arena_(arena), refuse_(refuse) {}
  SlotList(const SlotList&) = delete;
  SlotList& operator=(const SlotList&) = delete;

  // Links an element the arena made, not yet in the list, after the tail.
  void Append(T* element) { LinkAtTail(Unlinked(element)); }
  // The same for a slot its caller has just had made and knows to be out of the list.
  void AppendMade(Slot* slot) { LinkAtTail(slot); }
  std::int64_t Length() const { return length_.load(std::memory_order_relaxed); }
  T* Front() const { return head_; }
  T* Back() const { return tail_; }
  // The element after one of the list; none past the end.
  static T* After(T* element) { return static_cast<Slot*>(element)->next; }
  std::vector<T*> ToSlice() const {
    std::vector<T*> values;
    values.reserve(static_cast<std::size_t>(Length()));
    for (Slot* slot = head_; slot; slot = slot->next) values.push_back(slot);
    return values;
  }
  // A new cursor standing on the head (on nothing when the list is empty).
  std::unique_ptr<Cursor<T*>> NewCursor() { return std::make_unique<slotCursor<T>>(this, head_); }

 private:
  friend class slotCursor<T>;

  // The slot of the element, which must be the arena's and out of the list.
  Slot* Unlinked(T* element) const {
    Slot* slot = arena_.SlotOf(element);
    if (!slot || slot->Linked()) [[unlikely]] {
      refuse_(element);
      std::abort();  // a refusal does not return
    }
    return slot;
  }
  void LinkAtTail(Slot* slot) {
    slot->MarkLinked();
    slot->previous = tail_;
    slot->next = nullptr;
    if (tail_) {
      tail_->next = slot;
    } else {
      head_ = slot;
    }
    tail_ = slot;
    // Only the holder's own thread appends, and never while cursors edit: no exchange is needed.
    length_.store(length_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
  void LinkBefore(Slot* at, Slot* slot) {
    slot->MarkLinked();
    slot->previous = at->previous;
    slot->next = at;
    if (at->previous) {
      at->previous->next = slot;
    } else {
      head_ = slot;
    }
    at->previous = slot;
    length_.fetch_add(1);
  }
  void LinkAfter(Slot* at, Slot* slot) {
    slot->MarkLinked();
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
  void Unlink(Slot* slot) {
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
    slot->MarkUnlinked();
  }
  // Puts the slot in the place of one in the list, which leaves it.
  void Substitute(Slot* at, Slot* slot) {
    slot->MarkLinked();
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

  const SlotArena<T>& arena_;
  Refusal refuse_;
  Slot* head_ = nullptr;
  Slot* tail_ = nullptr;
  std::atomic<std::int64_t> length_{0};
};

// A cursor over the slots; its operations read as the shared list's cursor's do.
template <class T>
class slotCursor final : public Cursor<T*> {
 public:
  using Slot = ListSlot<T>;

  slotCursor(SlotList<T>* list, Slot* current) : list_(list), current_(current) {}

  std::unique_ptr<Cursor<T*>> Clone() const override { return std::make_unique<slotCursor>(list_, current_); }

  T* Current() const override {
    checkNotRemoved();
    return current_;
  }
  T* First() override {
    current_ = list_->head_;
    checkNotRemoved();
    return current_;
  }
  void InsertAfter(T* value) override { insert(value, &SlotList<T>::LinkAfter); }
  void InsertBefore(T* value) override { insert(value, &SlotList<T>::LinkBefore); }
  T* Last() override {
    current_ = list_->tail_;
    checkNotRemoved();
    return current_;
  }
  T* Next() override {
    if (!current_) return nullptr;
    checkNotRemoved();
    current_ = current_->next;
    return current_;
  }
  T* Peek(std::int64_t offset) const override {
    if (!current_) return nullptr;
    checkNotRemoved();
    const Slot* slot = current_;
    for (; offset > 0 && slot; --offset) slot = slot->next;
    for (; offset < 0 && slot; ++offset) slot = slot->previous;
    return const_cast<Slot*>(slot);
  }
  T* Previous() override {
    if (!current_) return nullptr;
    checkNotRemoved();
    current_ = current_->previous;
    return current_;
  }
  T* Remove() override {
    if (!current_) return nullptr;
    checkNotRemoved();
    Slot* removed = current_;
    current_ = removed->next;
    list_->Unlink(removed);
    return removed;
  }
  // The cursor stays on the place, which now holds the given element.
  T* Replace(T* value) override {
    if (!current_) return nullptr;
    checkNotRemoved();
    if (value == current_) return value;
    Slot* slot = list_->Unlinked(value);
    Slot* replaced = current_;
    list_->Substitute(replaced, slot);
    current_ = slot;
    return replaced;
  }
  T* Skip(std::int64_t count) override {
    checkNotRemoved();
    for (; count > 0 && current_; --count) current_ = current_->next;
    for (; count < 0 && current_; ++count) current_ = current_->previous;
    return current_;
  }
  bool Valid() const override {
    checkNotRemoved();
    return current_ != nullptr;
  }

 private:
  // On no element (past either end, or in an empty list) an insert appends.
  void insert(T* value, void (SlotList<T>::*link)(Slot*, Slot*)) {
    Slot* slot = list_->Unlinked(value);
    if (!current_) {
      list_->LinkAtTail(slot);
      return;
    }
    checkNotRemoved();
    (list_->*link)(current_, slot);
  }
  // A cursor left on an element taken out of the list is a bug of its user: stop the
  // compilation, as the shared list does.
  void checkNotRemoved() const {
    if (current_ && !current_->Linked()) {
      errors::RaiseFatal(errors::Component::Errors, Failures(), kCursorOnRemovedElement, nullptr);
    }
  }

  SlotList<T>* list_;
  Slot* current_;
};

}  // namespace ostel::collection
