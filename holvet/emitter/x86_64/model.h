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
#include "holvet/emitter/elf/directive_list.h"
#include "holvet/emitter/elf/memory_extra.h"
#include "holvet/emitter/elf/relocation.h"
#include "holvet/emitter/elf/value.h"
#include "holvet/emitter/x86_64/operation.h"
#include "ostel/collection/compact_list.h"
#include "ostel/collection/pointer_list.h"
#include "ostel/support/format.h"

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
using elf::DirectiveList;
using elf::DirectivePtr;
using elf::MemoryExtra;
using ostel::collection::CompactList;

// The operands of one instruction. No x86-64 instruction takes more than three, so all three are
// held in place.
using OperandList = ostel::collection::InlinePointerList<Operand, 3>;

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

}  // namespace holvet::emitter::x86_64
