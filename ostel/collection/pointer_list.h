// A short list of shared pointers held in place: the operands of one instruction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

namespace ostel::collection {

// Up to N pointers are held in place, so an append allocates nothing; a longer list (only ever
// built by hand) moves to the heap whole, into the room the N held in place leave, so the common
// list (and with it its holder) stays small. Only the first size() places hold a pointer: an empty
// list is made without touching them.
template <class T, std::size_t N>
class InlinePointerList {
 public:
  using Pointer = std::shared_ptr<T>;
  static constexpr std::size_t kInPlace = N;
  static_assert(N >= 1 && N < 255, "the place count and the heap mark share a byte");

  InlinePointerList() noexcept {}  // NOLINT: the places are constructed only as pointers arrive
  InlinePointerList(std::initializer_list<Pointer> items) { Assign(items.begin(), items.size()); }  // NOLINT
  InlinePointerList(const std::vector<Pointer>& items) { Assign(items.data(), items.size()); }      // NOLINT
  InlinePointerList(std::vector<Pointer>&& items) {                                                 // NOLINT
    if (items.size() > kInPlace) {
      heap_ = new std::vector<Pointer>(std::move(items));
      form_ = kOnHeap;
      return;
    }
    for (std::size_t i = 0; i < items.size(); ++i) new (&inPlace_[i]) Pointer(std::move(items[i]));
    form_ = static_cast<std::uint8_t>(items.size());
    counted_ = form_ != 0;
  }
  InlinePointerList(std::span<const Pointer> items) { Assign(items.data(), items.size()); }  // NOLINT
  InlinePointerList(const InlinePointerList& other) { Assign(other.data(), other.size()); }
  InlinePointerList(InlinePointerList&& other) noexcept { Take(other); }
  ~InlinePointerList() { clear(); }
  InlinePointerList& operator=(const InlinePointerList& other) {
    if (this != &other) {
      InlinePointerList copy(other);
      clear();
      Take(copy);
    }
    return *this;
  }
  InlinePointerList& operator=(InlinePointerList&& other) noexcept {
    if (this != &other) {
      clear();
      Take(other);
    }
    return *this;
  }

  std::size_t size() const { return form_ <= kInPlace ? form_ : heap_->size(); }
  bool empty() const { return form_ == 0; }
  // A place handed out to be written may be given a pointer that holds a count.
  Pointer* data() {
    counted_ = true;
    return form_ <= kInPlace ? inPlace_ : heap_->data();
  }
  const Pointer* data() const { return form_ <= kInPlace ? inPlace_ : heap_->data(); }
  Pointer* begin() { return data(); }
  Pointer* end() { return data() + size(); }
  const Pointer* begin() const { return data(); }
  const Pointer* end() const { return data() + size(); }
  Pointer& operator[](std::size_t i) { return data()[i]; }
  const Pointer& operator[](std::size_t i) const { return data()[i]; }
  Pointer& front() { return data()[0]; }
  Pointer& back() { return data()[size() - 1]; }
  operator std::span<const Pointer>() const { return {data(), size()}; }  // NOLINT

  void push_back(Pointer item) {
    // Only a pointer with a count of its own has to be let go of (an empty owner orders first).
    counted_ |= Pointer().owner_before(item);
    emplaceBack(std::move(item));
  }
  // Appends a pointer to what outlives the list (a process-wide record, or one the holder keeps to
  // its end): it holds no count, and in place nothing is made, moved and destroyed on the way in.
  void PushUnowned(T* item) { emplaceBack(Pointer(), item); }
  void clear() noexcept {
    if (form_ == kOnHeap) [[unlikely]] {
      delete heap_;
    } else if (counted_) {
      for (std::size_t i = 0; i < form_; ++i) inPlace_[i].~Pointer();
    }
    // Places that hold no count own nothing: nearly every list is left without a walk.
    form_ = 0;
    counted_ = false;
  }
  // The pointers as a vector of their own.
  std::vector<Pointer> ToVector() const { return {begin(), end()}; }

 private:
  void Assign(const Pointer* items, std::size_t count) {
    if (count > kInPlace) {
      heap_ = new std::vector<Pointer>(items, items + count);
      form_ = kOnHeap;
      return;
    }
    for (std::size_t i = 0; i < count; ++i) new (&inPlace_[i]) Pointer(items[i]);
    form_ = static_cast<std::uint8_t>(count);
    counted_ = form_ != 0;
  }
  // Called on a list that holds nothing.
  void Take(InlinePointerList& other) noexcept {
    if (other.form_ == kOnHeap) {
      heap_ = other.heap_;
    } else {
      for (std::size_t i = 0; i < other.form_; ++i) {
        new (&inPlace_[i]) Pointer(std::move(other.inPlace_[i]));
        other.inPlace_[i].~Pointer();
      }
    }
    form_ = other.form_;
    counted_ = other.counted_;
    other.form_ = 0;
    other.counted_ = false;
  }
  // (Out of line: the common append, in place, stays small where it is inlined.)
  [[gnu::noinline]] void PushToHeap(Pointer item) {
    if (form_ == kInPlace) {
      // The list changes form only once the new one is whole.
      auto heap = std::make_unique<std::vector<Pointer>>();
      heap->reserve(kInPlace * 2);
      for (const Pointer& held : inPlace_) heap->push_back(held);
      heap->push_back(std::move(item));
      for (Pointer& held : inPlace_) held.~Pointer();
      heap_ = heap.release();
      form_ = kOnHeap;
      return;
    }
    heap_->push_back(std::move(item));
  }
  // Makes the pointer from the arguments in its place, or on the heap once the places are full.
  template <class... Arguments>
  void emplaceBack(Arguments&&... arguments) {
    if (form_ < kInPlace) {
      new (&inPlace_[form_]) Pointer(std::forward<Arguments>(arguments)...);
      ++form_;
    } else {
      PushToHeap(Pointer(std::forward<Arguments>(arguments)...));
    }
  }

  // The value of form_ for a list on the heap.
  static constexpr std::uint8_t kOnHeap = kInPlace + 1;

  union {
    // The first form_ places, while there are at most kInPlace pointers.
    Pointer inPlace_[kInPlace];
    // Every pointer, once there are more.
    std::vector<Pointer>* heap_;
  };
  // The number of pointers held in place, or kOnHeap.
  std::uint8_t form_ = 0;
  // Whether a place may hold a pointer with a count (else every place's is empty).
  bool counted_ = false;
};

}  // namespace ostel::collection
