// A list most holders leave empty, kept outside them as one pointer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <span>
#include <utility>
#include <vector>

namespace ostel::collection {

// A list most instructions leave empty (their labels, their directives), held outside the
// instruction: an empty list is one null pointer, and a list with elements one block, its length
// and room in front of the elements. It reads like a std::vector; copying it copies the elements.
template <class T>
class CompactList {
 public:
  using value_type = T;
  using size_type = std::size_t;
  using reference = T&;
  using const_reference = const T&;
  using iterator = T*;
  using const_iterator = const T*;

  CompactList() = default;
  CompactList(std::initializer_list<T> items) { CopyFrom(items.begin(), items.size()); }
  CompactList(const std::vector<T>& items) { CopyFrom(items.data(), items.size()); }  // NOLINT: reads like a vector
  CompactList(std::vector<T>&& items) { MoveFrom(items); }                            // NOLINT
  CompactList(const CompactList& other) { CopyFrom(other.data(), other.size()); }
  CompactList(CompactList&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  ~CompactList() { Release(); }
  CompactList& operator=(const CompactList& other) {
    if (this != &other) {
      CompactList copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  CompactList& operator=(CompactList&& other) noexcept {
    if (this != &other) {
      Release();
      block_ = other.block_;
      other.block_ = nullptr;
    }
    return *this;
  }
  CompactList& operator=(std::vector<T>&& items) {
    Release();
    MoveFrom(items);
    return *this;
  }
  CompactList& operator=(const std::vector<T>& items) { return *this = CompactList(items); }
  CompactList& operator=(std::initializer_list<T> items) { return *this = CompactList(items); }

  std::size_t size() const { return block_ ? block_->size : 0; }
  bool empty() const { return block_ == nullptr || block_->size == 0; }
  T* data() { return block_ ? Items(block_) : nullptr; }
  const T* data() const { return block_ ? Items(block_) : nullptr; }
  T* begin() { return data(); }
  T* end() { return data() + size(); }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size(); }
  T& operator[](std::size_t i) { return data()[i]; }
  const T& operator[](std::size_t i) const { return data()[i]; }
  T& front() { return data()[0]; }
  T& back() { return data()[size() - 1]; }
  const T& front() const { return data()[0]; }
  const T& back() const { return data()[size() - 1]; }

  void push_back(T item) {
    // Most instructions that carry a directive carry one.
    if (!block_ || block_->size == block_->capacity) Reserve(block_ ? 2 * block_->capacity : 1);
    new (Items(block_) + block_->size) T(std::move(item));
    ++block_->size;
  }
  // Moves the items in front of the present ones, in their order.
  void prepend(std::span<T> items) {
    if (items.empty()) return;
    Block* whole = Allocate(items.size() + size());
    for (T& item : items) new (Items(whole) + whole->size++) T(std::move(item));
    for (T& item : *this) new (Items(whole) + whole->size++) T(std::move(item));
    Release();
    block_ = whole;
  }
  void clear() { Release(); }
  std::vector<T> ToVector() const { return {begin(), end()}; }

  friend bool operator==(const CompactList& a, const CompactList& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const CompactList& a, const std::vector<T>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  struct Block {
    std::uint32_t size;
    std::uint32_t capacity;
  };
  static_assert(alignof(T) <= sizeof(Block), "the elements follow the block head");
  static T* Items(Block* block) { return reinterpret_cast<T*>(block + 1); }
  static const T* Items(const Block* block) { return reinterpret_cast<const T*>(block + 1); }

  static Block* Allocate(std::size_t capacity) {
    auto* block = static_cast<Block*>(::operator new(sizeof(Block) + capacity * sizeof(T)));
    block->size = 0;
    block->capacity = static_cast<std::uint32_t>(capacity);
    return block;
  }
  void Reserve(std::size_t capacity) {
    Block* grown = Allocate(capacity);
    if (block_) {
      T* from = Items(block_);
      for (std::uint32_t i = 0; i < block_->size; ++i) new (Items(grown) + i) T(std::move(from[i]));
      grown->size = block_->size;
      Release();
    }
    block_ = grown;
  }
  void CopyFrom(const T* items, std::size_t count) {
    if (count == 0) return;
    block_ = Allocate(count);
    for (std::size_t i = 0; i < count; ++i, ++block_->size) new (Items(block_) + i) T(items[i]);
  }
  void MoveFrom(std::vector<T>& items) {
    if (items.empty()) return;
    block_ = Allocate(items.size());
    for (std::size_t i = 0; i < items.size(); ++i, ++block_->size) new (Items(block_) + i) T(std::move(items[i]));
  }
  void Release() noexcept {
    if (!block_) return;
    T* items = Items(block_);
    for (std::uint32_t i = 0; i < block_->size; ++i) items[i].~T();
    ::operator delete(block_);
    block_ = nullptr;
  }

  Block* block_ = nullptr;
};

}  // namespace ostel::collection
