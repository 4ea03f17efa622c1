// Operands and instructions of the AArch64 model.
//
// Operands are shared by reference between instructions. The register operands of values 0-226
// are made once, before main, and never modified; the selector may share other operands among
// instructions too. So an operand is never edited in place: a rewrite that changes an operand puts
// a new one into the instruction's list. Only label localisation renames in place, a label only
// ever to the one local form of its text, so a shared label operand reads the same from every
// instruction. Instructions are owned by the assembly code unit that holds them; the free
// constructors below give an instruction to be handed to a unit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "holvet/emitter/aarch64/operation.h"
#include "holvet/emitter/elf/directive.h"
#include "holvet/emitter/elf/directive_list.h"
#include "holvet/emitter/elf/memory_extra.h"
#include "holvet/emitter/elf/relocation.h"
#include "holvet/emitter/elf/value.h"
#include "ostel/collection/compact_list.h"
#include "ostel/collection/pointer_list.h"
#include "ostel/support/json.h"

namespace holvet::emitter::aarch64 {

namespace elf = holvet::emitter::elf;

enum class OperandKind : std::int32_t {
  Register = 0,
  Immediate = 1,
  Memory = 2,
  Label = 3,
};
std::string String(OperandKind kind);

// The memory part of an operand. The width is the access's; it is not printed.
struct MemoryDetail {
  OperandSize Size = OperandSize::None;
  // Symbol part of the address, printed with the operand's relocation prefix; empty for none.
  std::string Symbol;
  // Displacement from the base register.
  std::int32_t Offset = 0;
  // Index register; none for none.
  aarch64::Register Index = aarch64::Register::None;
  // 1, 2, 4 or 8 with an index; 0 without.
  std::int32_t Scale = 0;
};

// The immediate comes last: the writer reads the other fields of most operands, and they then
// share the first cache lines.
class Operand {
 public:
  OperandKind Kind = OperandKind::Register;
  // The register of a register operand, the base of a memory operand.
  aarch64::Register Register = aarch64::Register::None;
  MemoryDetail Memory;
  // The label or symbol of a label operand; also the condition, shift and literal-pool texts
  // the selector writes as operands ("lt", "lsl #16", "=100").
  std::string Label;
  // For a label or a memory symbol.
  elf::Relocation Relocation = elf::Relocation::None;
  elf::Value Immediate;

  // The printed form.
  std::string String() const;
  // {"kind", "register", "immediate", "memory_detail", "label", "relocation"}; the index, the
  // scale and the relocation are left out when 0.
  ostel::support::Json ExportJson() const;
};

using OperandPtr = std::shared_ptr<Operand>;
using elf::DirectiveList;
using elf::DirectivePtr;
using elf::MemoryExtra;
using ostel::collection::CompactList;

// The operands of one instruction, destination first. Four are held in place: the fused
// multiply-adds, msub and csel (with its condition) take four.
using OperandList = ostel::collection::InlinePointerList<Operand, 4>;

class Instruction {
 public:
  // In assembler order, destination first. The list may share its tail padding: the two
  // operation codes and the token index sit in it.
  [[no_unique_address]] OperandList Operands;
  // None for no prefix; else its mnemonic is written before the operation's, parted by a blank.
  OperationCode Prefix = OperationCode::None;
  OperationCode Operation = OperationCode::None;
  // The source token the instruction was made for; -1 for none. A token stream holds far fewer
  // than 2^31 tokens.
  std::int32_t TokenStreamIndex = -1;
  // Labels defined at this instruction.
  CompactList<std::string> Labels;
  // Directives written around the instruction; where each goes is fixed by its kind.
  DirectiveList Directives;

  OperationCode Op() const { return Operation; }
  bool IsBlockBoundary() const { return Operation == OperationCode::BlockAnchor; }
  // Appends the directive; an absent one is ignored.
  void AppendDirective(DirectivePtr directive);
  // Lets go of the operands, labels and directives: the instruction is left empty.
  void Release() noexcept {
    Operands.clear();
    Labels.clear();
    Directives.clear();
  }
  // The printed form with the attached directives and labels.
  std::string String() const;
  // {"prefix", "operation", "operands", "labels", "directives", "token_stream_index"}.
  ostel::support::Json ExportJson() const;
};

using InstructionPtr = std::unique_ptr<Instruction>;

// The shared operand of a register 0-226; a fresh operand for any other value.
OperandPtr NewRegisterOperand(Register r);
// An immediate of an integer (any width), a boolean or a double; any other value is a fatal
// 24101 ("illegal immediate value"), since the assembler could not read it back.
OperandPtr NewImmediateOperand(elf::Value value);
OperandPtr NewLabelOperand(std::string label);
OperandPtr NewRelocatedLabelOperand(std::string label, elf::Relocation relocation);

// A memory operand at the base, of the width; the extras are taken in order (a later one of the
// same kind replaces an earlier one): an integer sets the offset, a relocation the relocation, a
// text the symbol, an absent value nothing. A 64-bit offset outside the signed 32-bit range, or an
// extra of any other kind, is a fatal 24101 ("illegal memory displacement"); got_pc_rel a fatal
// 24101 ("x86-64 relocation on an AArch64 operand").
OperandPtr NewMemoryOperandFrom(Register base, OperandSize size, const std::vector<MemoryExtra>& extras);
template <class... E>
OperandPtr NewMemoryOperand(Register base, OperandSize size, E&&... extras) {
  return NewMemoryOperandFrom(base, size, std::vector<MemoryExtra>{MemoryExtra(std::forward<E>(extras))...});
}
// A register-offset memory operand: the scale must be 1, 2, 4 or 8 (else a fatal 24101, "illegal
// memory operand index scale"); offset and symbol stay empty.
OperandPtr NewIndexedMemoryOperand(Register base, Register index, std::int32_t scale, OperandSize size);

// The relocation, unless it is got_pc_rel (a fatal 24101).
elf::Relocation validRelocation(elf::Relocation relocation);

InstructionPtr NewInstruction(OperationCode operation, std::vector<std::string> labels, std::int64_t tokenStreamIndex,
                              OperandList operands);
InstructionPtr NewPrefixedInstruction(OperationCode prefix, OperationCode operation, std::vector<std::string> labels,
                                      std::int64_t tokenStreamIndex, OperandList operands);
// The block-start pseudo-instruction of the peephole optimizer: no operands, token index -1.
InstructionPtr NewBlockAnchor();

// Moves the line information of an instruction about to disappear onto the one that takes its
// place: the source's inline-range markers, and its ".loc" rows whose arguments the target holds
// in no row of its own, go in front of the target's directives. Nothing happens when either is
// absent or both are one; the source keeps its directives.
void TransferLocationRows(const Instruction* source, Instruction* target);

}  // namespace holvet::emitter::aarch64
