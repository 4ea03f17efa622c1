// Operands and instructions of the x86-64 model.
//
// Operands are shared by reference between instructions. The 87 register operands of values 0-86
// are made once, before main, and never modified: a rewrite that changes an operand puts another
// operand in its place. The selector's unit adapter likewise shares one memory operand without a
// symbol among the instructions of a unit that address the same slot, and may share a label
// operand among uses of the same label; only labels and memory symbols are renamed in place, a
// label only ever to the one local form of its text (so a shared label operand reads the same
// from every instruction). Instructions are owned by the assembly code unit that holds them;
// the free constructors below give an instruction to be handed to a unit.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "holvet/emitter/elf/directive.h"
#include "holvet/emitter/elf/relocation.h"
#include "holvet/emitter/elf/value.h"
#include "ostel/support/format.h"
#include "holvet/emitter/x86_64/operation.h"

namespace holvet::emitter::x86_64 {

namespace elf = holvet::emitter::elf;

enum class OperandKind : std::int32_t {
  Register = 0,
  Immediate = 1,
  Memory = 2,
  Label = 3,
};
std::string String(OperandKind kind);

// The memory part of an operand.
struct MemoryDetail {
  // Width of the access; none when no width is given.
  OperandSize Size = OperandSize::None;
  // Symbol added to the address; empty for none.
  std::string Symbol;
  std::int32_t Offset = 0;
  // Index register; none for none.
  x86_64::Register Index = x86_64::Register::None;
  std::int32_t Scale = 0;
};

// Whether an operand lives, unchanged, for the whole process or at least for as long as the unit
// its instructions are in: what holds it says so when it makes it. A copy or an assignment is never
// lasting, so a copy that is freed earlier never passes for the operand it was made from.
class LastingMark {
 public:
  LastingMark() = default;
  LastingMark(const LastingMark&) noexcept {}
  LastingMark& operator=(const LastingMark&) noexcept {
    lasting_ = false;
    return *this;
  }
  void Set() { lasting_ = true; }
  explicit operator bool() const { return lasting_; }

 private:
  bool lasting_ = false;
};

// The immediate comes last: the writer reads the other fields of most operands, and they then
// share the first cache lines.
class Operand {
 public:
  OperandKind Kind = OperandKind::Register;
  // The register of a register operand, the base of a memory operand.
  x86_64::Register Register = x86_64::Register::None;
  MemoryDetail Memory;
  std::string Label;
  elf::Relocation Relocation = elf::Relocation::None;
  // Set only on operands that are never renamed: the writer may then know the operand by its
  // address for as long as the unit is written.
  LastingMark Lasting;
  elf::Value Immediate;

  // The Intel rendering.
  std::string String() const;
};

using OperandPtr = std::shared_ptr<Operand>;
using DirectivePtr = std::shared_ptr<elf::Directive>;

// The operands of one instruction. No x86-64 instruction takes more than three, so up to three
// are held in place and an append allocates nothing; a longer list (only ever built by hand)
// moves to the heap whole, into the room the three held in place leave, so the common list (and
// with it every instruction) stays small. Only the first size() places hold an operand: an empty
// list is made without touching them.
class OperandList {
 public:
  static constexpr std::size_t kInPlace = 3;

  OperandList() noexcept {}  // NOLINT: the places are constructed only as operands arrive
  OperandList(std::initializer_list<OperandPtr> operands) { Assign(operands.begin(), operands.size()); }  // NOLINT
  OperandList(const std::vector<OperandPtr>& operands) { Assign(operands.data(), operands.size()); }      // NOLINT
  OperandList(std::vector<OperandPtr>&& operands);                                                        // NOLINT
  OperandList(std::span<const OperandPtr> operands) { Assign(operands.data(), operands.size()); }         // NOLINT
  OperandList(const OperandList& other) { Assign(other.data(), other.size()); }
  OperandList(OperandList&& other) noexcept { Take(other); }
  ~OperandList() { clear(); }
  OperandList& operator=(const OperandList& other) {
    if (this != &other) {
      OperandList copy(other);
      clear();
      Take(copy);
    }
    return *this;
  }
  OperandList& operator=(OperandList&& other) noexcept {
    if (this != &other) {
      clear();
      Take(other);
    }
    return *this;
  }

  std::size_t size() const { return form_ <= kInPlace ? form_ : heap_->size(); }
  bool empty() const { return form_ == 0; }
  // A place handed out to be written may be given an operand that holds a count.
  OperandPtr* data() {
    counted_ = true;
    return form_ <= kInPlace ? inPlace_ : heap_->data();
  }
  const OperandPtr* data() const { return form_ <= kInPlace ? inPlace_ : heap_->data(); }
  OperandPtr* begin() { return data(); }
  OperandPtr* end() { return data() + size(); }
  const OperandPtr* begin() const { return data(); }
  const OperandPtr* end() const { return data() + size(); }
  OperandPtr& operator[](std::size_t i) { return data()[i]; }
  const OperandPtr& operator[](std::size_t i) const { return data()[i]; }
  OperandPtr& front() { return data()[0]; }
  OperandPtr& back() { return data()[size() - 1]; }
  operator std::span<const OperandPtr>() const { return {data(), size()}; }  // NOLINT

  void push_back(OperandPtr operand) {
    // Only an operand with a count of its own has to be let go of (an empty owner orders first).
    counted_ |= OperandPtr().owner_before(operand);
    emplaceBack(std::move(operand));
  }
  // Appends an operand that outlives the list (a process-wide one, or one the unit keeps to its
  // end): it holds no count, and in place nothing is made, moved and destroyed on the way in.
  void PushUnowned(Operand* operand) { emplaceBack(OperandPtr(), operand); }
  void clear() noexcept {
    if (form_ == kOnHeap) [[unlikely]] {
      DropHeap();
    } else if (counted_) {
      for (std::size_t i = 0; i < form_; ++i) inPlace_[i].~OperandPtr();
    }
    // Places that hold no count own nothing: nearly every list is left without a walk.
    form_ = 0;
    counted_ = false;
  }
  // The operands as a vector of their own.
  std::vector<OperandPtr> ToVector() const { return {begin(), end()}; }

 private:
  void PushToHeap(OperandPtr operand);
  void DropHeap() noexcept;
  void Assign(const OperandPtr* operands, std::size_t count);
  void Take(OperandList& other) noexcept;
  // Makes the operand from the arguments in its place, or on the heap once the places are full.
  template <class... Arguments>
  void emplaceBack(Arguments&&... arguments) {
    if (form_ < kInPlace) {
      new (&inPlace_[form_]) OperandPtr(std::forward<Arguments>(arguments)...);
      ++form_;
    } else {
      PushToHeap(OperandPtr(std::forward<Arguments>(arguments)...));
    }
  }

  // The value of form_ for a list on the heap.
  static constexpr std::uint8_t kOnHeap = kInPlace + 1;

  union {
    // The first form_ places, while there are at most kInPlace operands.
    OperandPtr inPlace_[kInPlace];
    // Every operand, once there are more.
    std::vector<OperandPtr>* heap_;
  };
  // The number of operands held in place, or kOnHeap.
  std::uint8_t form_ = 0;
  // Whether a place may hold an operand with a count (else every place's is empty).
  bool counted_ = false;
};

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
  const elf::LocationRow* LeanRow() const { return IsRow() ? Row() : nullptr; }
  // The directive itself, without a pointer being made; null for a lean row.
  elf::Directive* Get(std::size_t i) const {
    if (IsMany()) return (*Many())[i].get();
    return IsSingle() ? Single() : nullptr;
  }
  // A lean row is given as a directive of its own that holds it.
  DirectivePtr operator[](std::size_t i) const {
    if (IsSingle()) return DirectivePtr(DirectivePtr(), Single());
    if (IsRow()) return RowDirective(*Row());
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
  void PushRow(const elf::LocationRow* row) {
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
  static_assert(alignof(elf::Directive) > (kSingle | kRow) && alignof(elf::LocationRow) > (kSingle | kRow),
                "a directive's or row's address leaves the tag bits clear");
  // A row that joins other items, out of line: the common push, of the first item, is then small
  // enough to be made in place at each of the many lowerings that attach a row.
  void PushRowAfterOthers(const elf::LocationRow* row);
  bool IsSingle() const { return (word_ & kSingle) != 0; }
  bool IsRow() const { return (word_ & kRow) != 0; }
  bool IsMany() const { return word_ != 0 && (word_ & (kSingle | kRow)) == 0; }
  elf::Directive* Single() const { return reinterpret_cast<elf::Directive*>(word_ & ~kSingle); }
  const elf::LocationRow* Row() const { return reinterpret_cast<const elf::LocationRow*>(word_ & ~kRow); }
  // A lean row as a directive of its own that holds it.
  static DirectivePtr RowDirective(const elf::LocationRow& row) {
    return std::make_shared<elf::Directive>(elf::RowDirective(row));
  }
  std::vector<DirectivePtr>* Many() const { return reinterpret_cast<std::vector<DirectivePtr>*>(word_); }
  // The list as a vector of its own, the single pointer moved into it.
  std::vector<DirectivePtr>& Spread() {
    if (IsMany()) return *Many();
    auto* many = new std::vector<DirectivePtr>();
    if (IsSingle()) many->push_back(DirectivePtr(DirectivePtr(), Single()));
    if (IsRow()) many->push_back(RowDirective(*Row()));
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

// One extra of NewMemoryOperand: absent, a displacement (64- or 32-bit), a relocation, a symbol,
// or any other value, which the constructor refuses.
class MemoryExtra {
 public:
  struct Other {
    std::string text;
  };

  MemoryExtra() = default;
  MemoryExtra(std::nullptr_t) {}                             // NOLINT
  MemoryExtra(std::int64_t v) : value_(v) {}                 // NOLINT
  MemoryExtra(long long v) : value_(std::int64_t(v)) {}      // NOLINT
  MemoryExtra(std::int32_t v) : value_(v) {}                 // NOLINT
  MemoryExtra(elf::Relocation v) : value_(v) {}              // NOLINT
  MemoryExtra(std::string v) : value_(std::move(v)) {}       // NOLINT
  MemoryExtra(const char* v) : value_(std::string(v)) {}     // NOLINT
  // Anything else (floats, unsigned integers, narrow integers) is kept only to be refused.
  template <class T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, std::int64_t> && !std::is_same_v<T, long long> &&
             !std::is_same_v<T, std::int32_t>)
  MemoryExtra(T v) : value_(Other{OtherText(v)}) {}  // NOLINT

  using Data = std::variant<std::monostate, std::int64_t, std::int32_t, elf::Relocation, std::string, Other>;
  const Data& data() const { return value_; }

 private:
  template <class T>
  static std::string OtherText(T v);

  Data value_;
};

class Instruction {
 public:
  // Destination first, in Intel order, whatever syntax is written. The list may share its tail
  // padding: the two operation codes and the token index sit in it, and an instruction takes 72
  // bytes.
  [[no_unique_address]] OperandList Operands;
  // None for no prefix.
  OperationCode Prefix = OperationCode::None;
  OperationCode Operation = OperationCode::None;
  // The source token the instruction was made for; -1 for none. A token stream holds far fewer
  // than 2^31 tokens.
  std::int32_t TokenStreamIndex = -1;
  // Labels defined at this instruction.
  CompactList<std::string> Labels;
  // Directives written around the instruction.
  DirectiveList Directives;

  OperationCode Op() const { return Operation; }
  bool IsBlockBoundary() const { return Operation == OperationCode::BlockAnchor; }
  // Appends the directive; an absent one is ignored.
  void AppendDirective(DirectivePtr directive);
  // Appends a plain ".loc" row its keeper holds for longer than the instruction.
  void AppendKeptRow(const elf::LocationRow* row) { Directives.PushRow(row); }
  // Lets go of the operands, labels and directives: the instruction is left empty.
  void Release() noexcept {
    Operands.clear();
    Labels.clear();
    Directives.clear();
  }
  // The Intel rendering with the attached directives and labels.
  std::string String() const;
};

using InstructionPtr = std::unique_ptr<Instruction>;

// The shared operand of a register 0-86; a fresh operand for any larger value.
OperandPtr NewRegisterOperand(Register r);
OperandPtr NewImmediateOperand(elf::Value value);
OperandPtr NewLabelOperand(std::string label);
OperandPtr NewRelocatedLabelOperand(std::string label, elf::Relocation relocation);

// A memory operand at the base, of the width; the extras are taken in order (a later one of the
// same kind replaces an earlier one). A displacement outside the signed 32-bit range, or an extra
// of any other kind, is a fatal 20003; an AArch64 relocation a fatal 20013.
OperandPtr NewMemoryOperandFrom(Register base, OperandSize size, const std::vector<MemoryExtra>& extras);
template <class... E>
OperandPtr NewMemoryOperand(Register base, OperandSize size, E&&... extras) {
  return NewMemoryOperandFrom(base, size, std::vector<MemoryExtra>{MemoryExtra(std::forward<E>(extras))...});
}
// The same with an index register; the scale must be 1, 2, 4 or 8 (else a fatal 20004).
OperandPtr NewIndexedMemoryOperandFrom(Register base, Register index, std::int32_t scale, OperandSize size,
                                       const std::vector<MemoryExtra>& extras);
template <class... E>
OperandPtr NewIndexedMemoryOperand(Register base, Register index, std::int32_t scale, OperandSize size,
                                   E&&... extras) {
  return NewIndexedMemoryOperandFrom(base, index, scale, size,
                                     std::vector<MemoryExtra>{MemoryExtra(std::forward<E>(extras))...});
}

// None and got_pc_rel pass; the AArch64 relocations are a fatal 20013.
elf::Relocation validRelocation(elf::Relocation relocation);

InstructionPtr NewInstruction(OperationCode operation, std::vector<std::string> labels, std::int64_t tokenStreamIndex,
                              OperandList operands);
InstructionPtr NewPrefixedInstruction(OperationCode prefix, OperationCode operation, std::vector<std::string> labels,
                                      std::int64_t tokenStreamIndex, OperandList operands);
// The pseudo-instruction that marks a block boundary for the peephole framework.
InstructionPtr NewBlockAnchor();

// The immediate's decimal text (unsigned 64-bit values in full).
std::string ImmediateText(const elf::Value& value);

template <class T>
std::string MemoryExtra::OtherText(T v) {
  return ostel::support::Format("%v", v);
}

}  // namespace holvet::emitter::x86_64
