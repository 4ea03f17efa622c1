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

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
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
  elf::Value Immediate;

  // The Intel rendering.
  std::string String() const;
};

using OperandPtr = std::shared_ptr<Operand>;
using DirectivePtr = std::shared_ptr<elf::Directive>;

// The operands of one instruction. No x86-64 instruction takes more than three, so up to three
// are held in place and an append allocates nothing; a longer list (only ever built by hand)
// moves to the heap whole.
class OperandList {
 public:
  static constexpr std::size_t kInPlace = 3;

  OperandList() = default;
  OperandList(std::initializer_list<OperandPtr> operands) { Assign(operands.begin(), operands.size()); }  // NOLINT
  OperandList(const std::vector<OperandPtr>& operands) { Assign(operands.data(), operands.size()); }      // NOLINT
  OperandList(std::vector<OperandPtr>&& operands);                                                        // NOLINT
  OperandList(std::span<const OperandPtr> operands) { Assign(operands.data(), operands.size()); }         // NOLINT
  OperandList(const OperandList& other) { Assign(other.data(), other.size()); }
  OperandList(OperandList&& other) noexcept { Take(other); }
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

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  OperandPtr* data() { return size_ <= kInPlace ? inPlace_.data() : heap_->data(); }
  const OperandPtr* data() const { return size_ <= kInPlace ? inPlace_.data() : heap_->data(); }
  OperandPtr* begin() { return data(); }
  OperandPtr* end() { return data() + size_; }
  const OperandPtr* begin() const { return data(); }
  const OperandPtr* end() const { return data() + size_; }
  OperandPtr& operator[](std::size_t i) { return data()[i]; }
  const OperandPtr& operator[](std::size_t i) const { return data()[i]; }
  OperandPtr& front() { return data()[0]; }
  OperandPtr& back() { return data()[size_ - 1]; }
  operator std::span<const OperandPtr>() const { return {data(), size_}; }  // NOLINT

  void push_back(OperandPtr operand) {
    if (size_ < kInPlace) {
      inPlace_[size_++] = std::move(operand);
    } else {
      PushToHeap(std::move(operand));
    }
  }
  void clear();
  // The operands as a vector of their own.
  std::vector<OperandPtr> ToVector() const { return {begin(), end()}; }

 private:
  void PushToHeap(OperandPtr operand);
  void Assign(const OperandPtr* operands, std::size_t count);
  void Take(OperandList& other) noexcept;

  std::array<OperandPtr, kInPlace> inPlace_;
  // Every operand, once there are more than kInPlace; held apart, so that the common list (and
  // with it every instruction) stays small.
  std::unique_ptr<std::vector<OperandPtr>> heap_;
  std::uint32_t size_ = 0;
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
  // None for no prefix.
  OperationCode Prefix = OperationCode::None;
  OperationCode Operation = OperationCode::None;
  // Destination first, in Intel order, whatever syntax is written.
  OperandList Operands;
  // Labels defined at this instruction.
  std::vector<std::string> Labels;
  // Directives written around the instruction.
  std::vector<DirectivePtr> Directives;
  // The source token the instruction was made for; -1 for none.
  std::int64_t TokenStreamIndex = -1;

  OperationCode Op() const { return Operation; }
  bool IsBlockBoundary() const { return Operation == OperationCode::BlockAnchor; }
  // Appends the directive; an absent one is ignored.
  void AppendDirective(DirectivePtr directive);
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
