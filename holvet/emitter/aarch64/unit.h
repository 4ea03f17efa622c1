// The AArch64 assembly code unit: the instruction list of one compilation unit (or of the runtime
// unit), its data, text and debug sections, the symbols it declares global and external, the
// directives waiting for the next instruction, the label counter and the debug unit that makes
// its line rows and DWARF sections.
//
// One unit is built and printed by one thread. While the peephole optimizer runs, several workers
// edit disjoint stretches of the list through their own cursors, and may hold new instructions
// (Own, HoldNew) and link them in at the same time; nothing else in the unit takes a lock.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "holvet/debugging/debugging.h"
#include "holvet/emitter/aarch64/model.h"
#include "holvet/emitter/backend/backend.h"
#include "holvet/emitter/debug/unit.h"
#include "holvet/emitter/elf/readonly.h"
#include "ostel/collection/list.h"
#include "ostel/export/export.h"
#include "ostel/support/error.h"

namespace holvet::emitter::aarch64 {

using ostel::support::Error;
using InstructionCursor = ostel::collection::Cursor<Instruction*>;
using holvet::emitter::backend::AssemblyCodeUnitConfiguration;
using DebugInformationPtr = holvet::debugging::DebugInformation*;

class AssemblyCodeUnit {
 public:
  virtual ~AssemblyCodeUnit() = default;

  // Makes the registry's file of the function the active one; nothing without a registry.
  virtual void ActivateFunctionFile(const std::string& functionName) = 0;
  // Attaches the deferred directives in front of the instruction's own, takes the instruction
  // over and appends it; gives the instruction as the list holds it.
  virtual Instruction* AppendExistingInstruction(InstructionPtr instruction) = 0;
  // Files a made item into its kind's section (a fatal 24102 for a kind outside 0-9).
  virtual void AppendExistingReadOnlyDataItem(elf::ReadOnlyDataItem item) = 0;
  virtual Instruction* AppendInstruction(OperationCode operation, std::vector<std::string> labels,
                                         std::int64_t tokenStreamIndex, OperandList operands) = 0;
  virtual Instruction* AppendPrefixedInstruction(OperationCode prefix, OperationCode operation,
                                                 std::vector<std::string> labels, std::int64_t tokenStreamIndex,
                                                 OperandList operands) = 0;
  // Makes an item and files it into its kind's section, nothing merged (a fatal 24102 for a kind
  // outside 0-9).
  virtual void AppendReadOnlyDataItem(elf::ReadOnlyDataKind kind, bool global, std::vector<std::string> labels,
                                      elf::Value values) = 0;
  // Appends the runtime routines; for the unit made for the runtime output kind.
  virtual void AppendRuntime() = 0;
  // A new cursor over the instruction list, standing on its first instruction. What it links in
  // (inserts, replacements) must be an instruction the unit holds (Own, HoldNew) that is not in the
  // list; any other is a fatal 24101.
  virtual std::unique_ptr<InstructionCursor> Cursor() = 0;
  // The debug unit's ".loc" for a function's declaration, or none.
  virtual DirectivePtr DeclarationLocation(const std::string& functionName, std::int64_t tokenStreamIndex,
                                           elf::Debugger flags, const std::vector<std::string>& comments) = 0;
  // Queues a directive for the next appended instruction; an absent one is ignored.
  virtual void DeferDirective(DirectivePtr directive) = 0;
  // Format 0 the structured document, 1 the text of Print; any other a fatal 24104.
  virtual Error Export(ostel::exporting::ExportFormat format, std::ostream& writer) = 0;
  // The debug (1) or profiling (8) bit, and a registry.
  virtual bool HasDebugInformation() const = 0;
  virtual std::int64_t InstructionCount() const = 0;
  // The last instruction, none for an empty list.
  virtual Instruction* LastInstruction() = 0;
  // The debug unit's ".loc" for the token, or none.
  virtual DirectivePtr Location(std::int64_t tokenStreamIndex, elf::Debugger flags,
                                const std::vector<std::string>& comments) = 0;
  // 1, 2, 3, ...: the label numbers every user of labels in the unit shares.
  virtual std::uint64_t NextLabelSequence() = 0;
  // Writes the unit as assembler text; any failure to write is a 24103 error.
  virtual Error Print(std::ostream& writer) = 0;
  virtual void RecordInlineRun(const std::string& functionName, std::int64_t site, const std::string& beginLabel,
                               const std::string& endLabel) = 0;
  virtual void RecordInlineSite(std::int64_t site, const std::string& callee, std::int64_t tokenStreamIndex,
                                std::int64_t fileIdentifier) = 0;
  // The queued directives in order; the queue is emptied and nothing is attached.
  virtual std::vector<DirectivePtr> TakeDeferredDirectives() = 0;

  // Keeps an instruction made elsewhere for as long as the unit lives, without appending it: what
  // the peephole optimizer links into the list through a cursor (block anchors, replacements) is
  // held by the unit like every appended instruction. Safe from several workers at once.
  virtual Instruction* Own(InstructionPtr instruction) = 0;
  // An append in two steps, for a caller that fills the instruction where the unit keeps it:
  // HoldNew gives an empty instruction the unit holds, not yet in the list (safe from several
  // workers at once); AppendHeld attaches the deferred directives to it and appends it. An
  // instruction held and never appended stays out of the list, as with Own. AppendHeld of an
  // instruction the unit does not hold, or of one already in the list, is a fatal 24101.
  virtual Instruction* HoldNew() = 0;
  virtual Instruction* AppendHeld(Instruction* held) = 0;

  // Appends the load of the symbol's address from the global offset table into the register and
  // gives its first instruction: adrp r, :got:symbol (with the labels), ldr r, [r, :got_lo12:symbol].
  virtual Instruction* appendGotAddressLoad(Register reg, const std::string& symbol, std::vector<std::string> labels,
                                            std::int64_t tokenStreamIndex) = 0;

  // The symbols declared global and external, each once, in the order of their first addition.
  virtual const std::vector<std::string>& GlobalSymbols() const = 0;
  virtual const std::vector<std::string>& ExternalSymbols() const = 0;

  // The append with the operands as arguments.
  template <class... O>
  Instruction* Append(OperationCode operation, std::vector<std::string> labels, std::int64_t tokenStreamIndex,
                      O&&... operands) {
    return AppendInstruction(operation, std::move(labels), tokenStreamIndex,
                             OperandList{std::forward<O>(operands)...});
  }
};

using AssemblyCodeUnitPtr = std::unique_ptr<AssemblyCodeUnit>;

// A unit made from a copy of the configuration. The registry is attached only when it is given
// and not empty. An output kind other than program, library and runtime is a fatal 24101.
AssemblyCodeUnitPtr NewAssemblyCodeUnit(const AssemblyCodeUnitConfiguration& configuration,
                                        const DebugInformationPtr& registry = nullptr);

}  // namespace holvet::emitter::aarch64
