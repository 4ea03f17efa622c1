// The record behind AssemblyCodeUnit, shared by the unit's construction, its writer and its
// runtime routines.
#pragma once

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "holvet/emitter/aarch64/unit.h"
#include "holvet/emitter/elf/section.h"
#include "holvet/placement/flat_map.h"
#include "ostel/collection/slot_list.h"

namespace holvet::emitter::aarch64 {

using DataSection = elf::ElfSection<elf::ReadOnlyDataItem>;
using TextSectionType = elf::ElfSection<Instruction*>;
using DebugUnit = holvet::emitter::debug::Unit;
using InstructionArena = ostel::collection::SlotArena<Instruction>;
using InstructionList = ostel::collection::SlotList<Instruction>;

// Symbols declared once each, in the order of their first addition.
class SymbolList {
 public:
  void Add(const std::string& name) {
    if (seen_.insert(name).second) names_.push_back(name);
  }
  const std::vector<std::string>& Names() const { return names_; }

 private:
  std::vector<std::string> names_;
  std::unordered_set<std::string> seen_;
};

// The labels a localisation gives their local form, ".L" and the label, for the operands that name
// them: an open-addressing index over copies of their texts in one block.
struct LabelRenames {
  std::vector<char> texts;
  holvet::placement::NameIndex<bool> renamed;

  // Gives the text its local form when it names a renamed label. A name in its local form starts
  // with ".L", which no name to rename does: an operand shared by several instructions is renamed
  // once.
  void Rename(std::string& text) const {
    if (!text.empty() && !elf::IsLocalLabel(text) && renamed.find(text) != nullptr) text.insert(0, ".L");
  }
  // Renames the instruction's label operands and memory symbols.
  void RenameOperands(Instruction& instruction) const {
    if (renamed.empty()) return;
    for (const OperandPtr& operand : instruction.Operands) {
      if (operand->Kind == OperandKind::Label) Rename(operand->Label);
      if (operand->Kind == OperandKind::Memory && !operand->Memory.Symbol.empty()) Rename(operand->Memory.Symbol);
    }
  }
};

class assemblyCodeUnit final : public AssemblyCodeUnit {
 public:
  assemblyCodeUnit(const AssemblyCodeUnitConfiguration& configuration, DebugInformationPtr registry);

  void ActivateFunctionFile(const std::string& functionName) override;
  Instruction* AppendExistingInstruction(InstructionPtr instruction) override;
  void AppendExistingReadOnlyDataItem(elf::ReadOnlyDataItem item) override;
  Instruction* AppendInstruction(OperationCode operation, std::vector<std::string> labels,
                                 std::int64_t tokenStreamIndex, OperandList operands) override;
  Instruction* AppendPrefixedInstruction(OperationCode prefix, OperationCode operation,
                                         std::vector<std::string> labels, std::int64_t tokenStreamIndex,
                                         OperandList operands) override;
  void AppendReadOnlyDataItem(elf::ReadOnlyDataKind kind, bool global, std::vector<std::string> labels,
                              elf::Value values) override;
  void AppendRuntime() override;
  std::unique_ptr<InstructionCursor> Cursor() override { return instructions_.NewCursor(); }
  DirectivePtr DeclarationLocation(const std::string& functionName, std::int64_t tokenStreamIndex,
                                   elf::Debugger flags, const std::vector<std::string>& comments) override;
  void DeferDirective(DirectivePtr directive) override;
  Error Export(ostel::exporting::ExportFormat format, std::ostream& writer) override;
  bool HasDebugInformation() const override;
  std::int64_t InstructionCount() const override { return instructions_.Length(); }
  Instruction* LastInstruction() override { return instructions_.Back(); }
  DirectivePtr Location(std::int64_t tokenStreamIndex, elf::Debugger flags,
                        const std::vector<std::string>& comments) override;
  std::uint64_t NextLabelSequence() override { return ++labelSequence_; }
  Error Print(std::ostream& writer) override;
  void RecordInlineRun(const std::string& functionName, std::int64_t site, const std::string& beginLabel,
                       const std::string& endLabel) override;
  void RecordInlineSite(std::int64_t site, const std::string& callee, std::int64_t tokenStreamIndex,
                        std::int64_t fileIdentifier) override;
  std::vector<DirectivePtr> TakeDeferredDirectives() override;
  Instruction* Own(InstructionPtr instruction) override;
  Instruction* HoldNew() override { return arena_.New(); }
  Instruction* AppendHeld(Instruction* held) override {
    AttachPending(*held);
    instructions_.Append(held);
    return held;
  }
  Instruction* appendGotAddressLoad(Register reg, const std::string& symbol, std::vector<std::string> labels,
                                    std::int64_t tokenStreamIndex) override;
  const std::vector<std::string>& GlobalSymbols() const override { return globalSymbols_.Names(); }
  const std::vector<std::string>& ExternalSymbols() const override { return externalSymbols_.Names(); }

  // Gives every label defined at an instruction that is neither a symbol of the unit nor named by
  // a directive its local ".L" form, in the label lists, the operands and the jump tables; a
  // second run changes nothing.
  void localizeInternalLabels();
  // The first part of it, over the list: the labels defined at the instructions and the jump tables
  // take their local form; the renames for the operands are given. On the way, a block anchor is a
  // fatal 24101 (before anything changes), and a label that the assembler cannot take as it will
  // be written gives the error (the renaming is made all the same).
  Error localizeDefinedLabels(const std::vector<Instruction*>& list, LabelRenames& renames);

 private:
  // Appends an instruction made in a slot of the arena, the deferred directives in front.
  Instruction* Adopt(Instruction&& instruction);
  void AttachPending(Instruction& instruction);
  DataSection& SectionOf(elf::ReadOnlyDataKind kind);
  void EnterSymbols(const AssemblyCodeUnitConfiguration& configuration);
  // An error for a symbol the assembler cannot take bare.
  Error CheckSymbolNames() const;
  ostel::support::Json Project() const;

  ostel::platform::OutputKind OutputBinaryKind_{};
  ostel::platform::OutputKind OutputCompilationKind_{};
  ostel::platform::Optimization Optimization_{};
  ostel::platform::TargetPlatform TargetPlatform_{};
  ostel::platform::AssemblySyntax AssemblySyntax_{};
  const ostel::typesystem::TypeRegistry* typeRegistry_ = nullptr;
  // The list links the arena's slots, so the arena is made first and destroyed last.
  InstructionArena arena_;
  InstructionList instructions_;
  TextSectionType TextSection_;
  std::string SourcePath_;
  std::int64_t FileIdentifier_ = 0;
  std::string DriverDisplayName_;
  bool checkedHeap_ = false;
  std::uint64_t labelSequence_ = 0;
  DataSection RoUtf32Section_, RoUtf8Section_, RoInt64Section_, RoStrDescSection_, RoJumpTableSection_,
      RoInt32Section_, RoInt16Section_, RoInt8Section_, BssSection_, DataSection_;
  DebugInformationPtr debugInformation_ = nullptr;
  debug::AbbrevSection DebugAbbrevSection_;
  debug::InfoSection DebugInfoSection_;
  debug::StrSection DebugStrSection_;
  std::unique_ptr<DebugUnit> debug_;
  std::vector<DirectivePtr> pendingDirectives_;
  SymbolList globalSymbols_;
  SymbolList externalSymbols_;
};

}  // namespace holvet::emitter::aarch64
