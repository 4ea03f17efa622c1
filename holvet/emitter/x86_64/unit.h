// The x86-64 assembly code unit: the instruction list of one compilation unit (or of the runtime
// unit), its data, text and debug sections, the symbols it defines and uses, and the debug unit
// that makes its line rows and DWARF sections.
//
// One unit is used by one thread, except while the peephole framework hands different functions
// of the same instruction list to different workers; nothing in the unit takes a lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "holvet/emitter/x86_64/model.h"
#include "holvet/emitter/x86_64/seams.h"
#include "ostel/collection/list.h"
#include "ostel/export/export.h"
#include "ostel/symbols/symbols.h"

namespace holvet::emitter::x86_64 {

// How a symbol of the unit is bound.
enum class EntryFlag : std::int32_t {
  // Defined in this unit and exported.
  Global = 0,
  // Used by this unit, defined elsewhere.
  External = 1,
};
std::string String(EntryFlag flag);

// The content of a symbol of the unit's scope.
struct AssemblyCode {
  EntryFlag Flags = EntryFlag::Global;
};

using AssemblySymbol = ostel::symbols::Symbol<AssemblyCode>;
using AssemblySymbolPtr = ostel::symbols::SymbolPtr<AssemblyCode>;
using ostel::support::Error;
using InstructionCursor = ostel::collection::Cursor<Instruction*>;

// A symbol entry of the unit: key and name the text, the unknown type when none is given, owned
// by the emitter; a kind other than function is a fatal 20009 of the emitter.
AssemblySymbolPtr newSymbol(std::string name, ostel::symbols::EntryKind kind,
                            const ostel::typesystem::TypeDescriptor* dataType, EntryFlag flags);

class AssemblyCodeUnit {
 public:
  virtual ~AssemblyCodeUnit() = default;

  // Makes the registry's file of the function the active one; nothing without a registry.
  virtual void ActivateFunctionFile(const std::string& functionName) = 0;
  // Attaches the deferred directives to an instruction made elsewhere, takes it over and appends
  // it; gives the instruction as the list holds it.
  virtual Instruction* AppendExistingInstruction(InstructionPtr instruction) = 0;
  // Files a made item into its kind's section (a fatal 20005 for a kind outside 0-9).
  virtual void AppendExistingReadOnlyDataItem(elf::ReadOnlyDataItem item) = 0;
  virtual Instruction* AppendInstruction(OperationCode operation, std::vector<std::string> labels,
                                         std::int64_t tokenStreamIndex, OperandList operands) = 0;
  virtual Instruction* AppendPrefixedInstruction(OperationCode prefix, OperationCode operation,
                                                 std::vector<std::string> labels, std::int64_t tokenStreamIndex,
                                                 OperandList operands) = 0;
  // Makes an item and files it into its kind's section (a fatal 20005 for a kind outside 0-9).
  virtual void AppendReadOnlyDataItem(elf::ReadOnlyDataKind kind, bool global, std::vector<std::string> labels,
                                      elf::Value values) = 0;
  // Appends the runtime routines (a fatal 20008, appending nothing, when the unit has debug
  // information).
  virtual void AppendRuntime() = 0;
  // The System V caller-saved registers (the 64-bit general ones and xmm0-xmm15), whatever the
  // point.
  virtual std::vector<Register> CallerSavedRegistersAt(std::int64_t programPoint) const = 0;
  // A new cursor over the instruction list, standing on its first instruction. What it links in
  // (inserts, replacements) must be an instruction the unit holds (Own, HoldNew) that is not in the
  // list; any other is a fatal 20014.
  virtual std::unique_ptr<InstructionCursor> Cursor() = 0;
  virtual DirectivePtr DeclarationLocation(const std::string& name, std::int64_t tokenStreamIndex,
                                           elf::Debugger flags, const std::vector<std::string>& comments) = 0;
  // Queues a directive for the next appended instruction; an absent one is ignored.
  virtual void DeferDirective(DirectivePtr directive) = 0;
  // Format 0 the structured document, 1 the text of Print; any other a fatal 20010.
  virtual Error Export(ostel::exporting::ExportFormat format, std::ostream& writer) = 0;
  virtual bool HasDebugInformation() const = 0;
  // Enters a symbol into the unit's scope (a key already present keeps its place).
  virtual void Insert(const std::string& name, AssemblySymbolPtr symbol) = 0;
  virtual std::int64_t InstructionCount() const = 0;
  // The last instruction, none for an empty list.
  virtual Instruction* LastInstruction() = 0;
  // The debug unit's ".loc" for the token, or none.
  virtual DirectivePtr Location(std::int64_t tokenStreamIndex, elf::Debugger flags,
                                const std::vector<std::string>& comments) = 0;
  // The same two directives as values, for a caller that attaches them itself: nothing is
  // shared, so nothing is allocated only to be copied out again.
  virtual std::optional<elf::Directive> LocationValue(std::int64_t tokenStreamIndex, elf::Debugger flags,
                                                      const std::vector<std::string>& comments) {
    return Copied(Location(tokenStreamIndex, flags, comments));
  }
  // LocationValue with at most one comment, passed as a text of the caller's.
  virtual std::optional<elf::Directive> NotedLocationValue(std::int64_t tokenStreamIndex, elf::Debugger flags,
                                                           std::string_view note) {
    return LocationValue(tokenStreamIndex, flags,
                         note.empty() ? std::vector<std::string>{} : std::vector<std::string>{std::string(note)});
  }
  // The debug unit NotedLocationValue asks, for a caller that asks it directly; none when the
  // rows are made another way.
  virtual const DebugUnit* RowMaker() const { return nullptr; }
  virtual std::optional<elf::Directive> DeclarationLocationValue(const std::string& name,
                                                                 std::int64_t tokenStreamIndex, elf::Debugger flags,
                                                                 const std::vector<std::string>& comments) {
    return Copied(DeclarationLocation(name, tokenStreamIndex, flags, comments));
  }
  // The scope's symbol, or none.
  virtual AssemblySymbolPtr Lookup(const std::string& name) const = 0;
  // 1, 2, 3, ... : unit-unique label numbers.
  virtual std::uint64_t NextLabelSequence() = 0;
  // Writes the unit as assembler text.
  virtual Error Print(std::ostream& writer) = 0;
  virtual void RecordInlineRun(const std::string& functionName, std::int64_t site, const std::string& beginLabel,
                               const std::string& endLabel) = 0;
  virtual void RecordInlineSite(std::int64_t site, const std::string& callee, std::int64_t tokenStreamIndex,
                                std::int64_t fileIdentifier) = 0;
  // The queued directives in order; the queue is emptied and nothing is attached.
  virtual std::vector<DirectivePtr> TakeDeferredDirectives() = 0;

  // Keeps an instruction made elsewhere for as long as the unit lives, without appending it: what
  // the peephole framework links into the list through a cursor (block anchors, replacements) is
  // held by the unit like every appended instruction.
  virtual Instruction* Own(InstructionPtr instruction) = 0;

  // An append in two steps, for a caller that fills the instruction where the unit keeps it:
  // HoldNew gives an empty instruction the unit holds, not yet in the list; AppendHeld attaches the
  // deferred directives to it and appends it. An instruction held and never appended stays out of
  // the list, as with Own. AppendHeld of an instruction the unit does not hold, or of one already
  // in the list, is a fatal 20014.
  virtual Instruction* HoldNew() = 0;
  virtual Instruction* AppendHeld(Instruction* held) = 0;

  // Writes the text of every instruction in the list now, as Print would write it, keeps the text
  // and drops the instructions; Print writes the kept text in front of the instructions appended
  // later. For a caller that appends a function at a time and neither edits the list afterwards
  // (no cursor, no peephole pass) nor exports the unit as a structured document: once text is
  // kept, that export fails. Nothing is written while an appended instruction is held outside the
  // list or queued directives wait; an instruction that cannot be written so (one whose text would
  // be refused) and every later one stay in the model for Print. The instruction count goes on
  // counting the written instructions, and the last instruction is none until the next append.
  // True when nothing is left in the list and no directive is queued: then no instruction, and no
  // directive attached to one, is referred to by the unit any longer.
  virtual bool FormatEmitted() { return false; }

  // Appends a mov of the register from the GOT slot of the symbol: mov r, qword ptr [rip+sym@GOTPCREL].
  virtual Instruction* appendGotAddressLoad(Register reg, const std::string& symbol, std::vector<std::string> labels,
                                            std::int64_t tokenStreamIndex) = 0;

  static std::optional<elf::Directive> Copied(const DirectivePtr& directive) {
    if (!directive) return std::nullopt;
    return *directive;
  }

  // Convenience forms with the operands as arguments.
  template <class... O>
  Instruction* Append(OperationCode operation, std::vector<std::string> labels, std::int64_t tokenStreamIndex,
                      O&&... operands) {
    return AppendInstruction(operation, std::move(labels), tokenStreamIndex,
                             OperandList{std::forward<O>(operands)...});
  }
};

using AssemblyCodeUnitPtr = std::unique_ptr<AssemblyCodeUnit>;

// A unit made from a copy of the configuration. The registry is attached only when it is given
// and not empty. An output kind other than program, library and runtime is a fatal 20006.
AssemblyCodeUnitPtr NewAssemblyCodeUnit(const AssemblyCodeUnitConfiguration& configuration,
                                        const DebugInformationPtr& registry = nullptr);

// Moves the line rows and inline-range markers of an instruction about to be removed onto the
// one that follows it, leaving out ".loc" rows the target already has.
void TransferLocationRows(const Instruction* source, Instruction* target);

}  // namespace holvet::emitter::x86_64
