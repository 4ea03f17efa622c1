// The directives attached to one instruction, shared by the instruction models of both targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "holvet/emitter/elf/directive.h"

namespace holvet::emitter::elf {

using DirectivePtr = std::shared_ptr<Directive>;

// The directives of an instruction. Nearly every instruction that has any has one, a ".loc" row its
// unit keeps, pointed at by a pointer that owns nothing: such a list is that pointer itself, so
// attaching the row allocates nothing. Any other list is a vector of its own. It reads like a
// std::vector of the pointers, each handed out by value (one that owns nothing costs no shared
// count); copying the list copies the pointers.
class DirectiveList {
 public:
  class Iterator {
   public:
    // Items are handed out by value, so this is an input iterator, though a list can be read again.
    using iterator_category = std::input_iterator_tag;
    using value_type = DirectivePtr;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = DirectivePtr;
    Iterator(const DirectiveList* list, std::size_t at) : list_(list), at_(at) {}
    DirectivePtr operator*() const { return (*list_)[at_]; }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator was = *this;
      ++at_;
      return was;
    }
    bool operator==(const Iterator& other) const { return at_ == other.at_; }

   private:
    const DirectiveList* list_;
    std::size_t at_;
  };

  DirectiveList() = default;
  DirectiveList(std::initializer_list<DirectivePtr> items) {  // NOLINT: reads like a vector
    for (const DirectivePtr& item : items) push_back(item);
  }
  DirectiveList(const DirectiveList& other) { CopyFrom(other); }
  DirectiveList(DirectiveList&& other) noexcept : word_(other.word_) { other.word_ = 0; }
  ~DirectiveList() { clear(); }
  DirectiveList& operator=(const DirectiveList& other) {
    if (this != &other) {
      DirectiveList copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  DirectiveList& operator=(DirectiveList&& other) noexcept {
    if (this != &other) {
      clear();
      word_ = other.word_;
      other.word_ = 0;
    }
    return *this;
  }
  DirectiveList& operator=(std::initializer_list<DirectivePtr> items) { return *this = DirectiveList(items); }

  std::size_t size() const {
    if (word_ == 0) return 0;
    return IsMany() ? Many()->size() : 1;
  }
  bool empty() const { return size() == 0; }
  // The list's one item when it is a plain ".loc" row kept as its numbers alone, else null.
  const LocationRow* LeanRow() const { return IsRow() ? Row() : nullptr; }
  // The directive itself, without a pointer being made; null for a lean row.
  Directive* Get(std::size_t i) const {
    if (IsMany()) return (*Many())[i].get();
    return IsSingle() ? Single() : nullptr;
  }
  // A lean row is given as a directive of its own that holds it.
  DirectivePtr operator[](std::size_t i) const {
    if (IsSingle()) return DirectivePtr(DirectivePtr(), Single());
    if (IsRow()) return SharedRow(*Row());
    return (*Many())[i];
  }
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size()); }
  // Visits the symbols of the directives in order (a lean row has none).
  template <class Visit>
  void EachSymbol(Visit&& visit) const {
    if (IsRow()) return;
    for (std::size_t d = 0, n = size(); d < n; ++d) {
      for (const std::string& symbol : Get(d)->Symbols) visit(symbol);
    }
  }

  void push_back(DirectivePtr item) {
    // A directive that owns nothing starts the list as the pointer alone.
    if (word_ == 0 && item && item.use_count() == 0) {
      word_ = reinterpret_cast<std::uintptr_t>(item.get()) | kSingle;
      return;
    }
    Spread().push_back(std::move(item));
  }
  // Appends a plain row its keeper holds for longer than the list; kept by its address alone
  // when it is the first item.
  void PushRow(const LocationRow* row) {
    // Nothing is attached for no row, as AppendDirective leaves out a null directive.
    if (row == nullptr) return;
    if (word_ == 0) [[likely]] {
      word_ = reinterpret_cast<std::uintptr_t>(row) | kRow;
      return;
    }
    PushRowAfterOthers(row);
  }
  // Moves the items in front of the present ones, in their order.
  void prepend(std::span<DirectivePtr> items) {
    if (items.empty()) return;
    std::vector<DirectivePtr>& many = Spread();
    many.insert(many.begin(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  }
  void clear() noexcept {
    if (IsMany()) [[unlikely]] delete Many();
    word_ = 0;
  }
  std::vector<DirectivePtr> ToVector() const { return {begin(), end()}; }

 private:
  static constexpr std::uintptr_t kSingle = 1;
  static constexpr std::uintptr_t kRow = 2;
  static_assert(alignof(Directive) > (kSingle | kRow) && alignof(LocationRow) > (kSingle | kRow),
                "a directive's or row's address leaves the tag bits clear");
  // A row that joins other items, out of line: the common push, of the first item, is then small
  // enough to be made in place at each of the many lowerings that attach a row.
  void PushRowAfterOthers(const LocationRow* row);
  bool IsSingle() const { return (word_ & kSingle) != 0; }
  bool IsRow() const { return (word_ & kRow) != 0; }
  bool IsMany() const { return word_ != 0 && (word_ & (kSingle | kRow)) == 0; }
  Directive* Single() const { return reinterpret_cast<Directive*>(word_ & ~kSingle); }
  const LocationRow* Row() const { return reinterpret_cast<const LocationRow*>(word_ & ~kRow); }
  // A lean row as a directive of its own that holds it.
  static DirectivePtr SharedRow(const LocationRow& row) {
    return std::make_shared<Directive>(elf::RowDirective(row));
  }
  std::vector<DirectivePtr>* Many() const { return reinterpret_cast<std::vector<DirectivePtr>*>(word_); }
  // The list as a vector of its own, the single pointer moved into it.
  std::vector<DirectivePtr>& Spread() {
    if (IsMany()) return *Many();
    auto* many = new std::vector<DirectivePtr>();
    if (IsSingle()) many->push_back(DirectivePtr(DirectivePtr(), Single()));
    if (IsRow()) many->push_back(SharedRow(*Row()));
    word_ = reinterpret_cast<std::uintptr_t>(many);
    return *many;
  }
  void CopyFrom(const DirectiveList& other) {
    if (!other.IsMany()) {
      word_ = other.word_;
      return;
    }
    word_ = reinterpret_cast<std::uintptr_t>(new std::vector<DirectivePtr>(*other.Many()));
  }

  // Zero for none, a directive's address with the tag bit for one that owns nothing, a row's
  // address with its tag bit, else the address of the vector.
  std::uintptr_t word_ = 0;
};

// Moves the line information of an instruction about to disappear onto the one that takes its
// place: every inline-range marker of `source`, and every ".loc" row of it whose arguments
// `target` holds in no row of its own, go in front of the target's directives, in their order.
// `source` keeps its directives.
void PrependLocationRows(const DirectiveList& source, DirectiveList& target);

}  // namespace holvet::emitter::elf
