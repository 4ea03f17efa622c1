// The record behind AssemblyCodeUnit, shared by the unit's construction, its writer and its
// runtime routines.
#pragma once

#include <memory>
#include <map>
#include <string>
#include <vector>

#include "holvet/emitter/x86_64/emitted_text.h"
#include "holvet/emitter/x86_64/instruction_list.h"
#include "holvet/emitter/x86_64/unit.h"
#include "holvet/emitter/x86_64/writer.h"
#include "holvet/placement/flat_map.h"

namespace holvet::emitter::x86_64 {

using DataSection = elf::ElfSection<elf::ReadOnlyDataItem>;

// The labels a localisation gives their local form, ".L" and the label, for the operands that
// name them and the instructions that define them. The texts are copied into one block, and an
// open-addressing index over them is asked for each label operand and memory symbol; a name the
// emitted text met is then judged by the text's own number for it.
struct LabelRenames {
  std::vector<char> texts;
  holvet::placement::NameIndex<bool> renamed;
  // The defined labels that take the local form, in the order of the instructions.
  std::vector<std::string*> defined;
  // By the emitted text's name numbers, whether the name takes the local form.
  std::vector<bool> emittedLocal;
  // The emitted text, when a name it met takes the local form: those are found by its numbers.
  const EmittedText* emitted = nullptr;

  // Whether the operand's name takes the local form; most are empty or local already.
  bool Renames(std::string_view text) const {
    if (text.empty() || text.starts_with(".L")) return false;
    if (!renamed.empty() && renamed.find(text) != nullptr) return true;
    if (!emitted) return false;
    const std::optional<std::uint32_t> id = emitted->Find(text);
    return id && emittedLocal[*id];
  }
  // Whether any name takes the local form.
  bool Any() const { return !renamed.empty() || emitted; }
  void Rename(std::string& text) const {
    if (Renames(text)) text.insert(0, ".L");
  }
  // Renames the label operands and memory symbols of the instruction.
  void Apply(Instruction& instruction) const;
};

// The writer's walk over the defined labels that take the local form: the instructions are
// written in the order the labels were found in, so each is met where the walk stands.
class DefinedRenames {
 public:
  explicit DefinedRenames(const LabelRenames& renames) : renames_(renames) {}
  const LabelRenames& Renames() const { return renames_; }
  // Whether this label of the instruction being written takes the local form.
  bool Take(const std::string* label) {
    if (at_ == renames_.defined.size() || renames_.defined[at_] != label) return false;
    ++at_;
    return true;
  }

 private:
  const LabelRenames& renames_;
  std::size_t at_ = 0;
};

using TextSectionType = elf::ElfSection<Instruction*>;

// AppendFormattedInstruction that writes the local form of the labels, label operands and memory
// symbols the renames name, leaving the instruction as it is; with `lines`, the lines of lasting
// operands are made once for the unit's text.
Error AppendFormattedInstruction(TextSink& out, const Instruction& instruction, AssemblySyntax syntax,
                                 DefinedRenames& renames, LineTextCache* lines = nullptr);

// AppendFormattedInstruction into the emitted text, each label and symbol marked where its local
// form would put ".L", for the instructions from `first` on: each after a line end unless it is
// the text's first, its directives' symbols kept before it is written, counted once written, and
// then let go of (Instruction::Release). An instruction whose text is refused (an error or an
// exception) is taken back, and it and those after it are left as they are. Gives the number
// written; `refused` tells whether one was refused.
std::int64_t AppendEmittedInstructions(EmittedText& emitted, Instruction* first, AssemblySyntax syntax,
                                       bool& refused);

class assemblyCodeUnit final : public AssemblyCodeUnit {
 public:
  explicit assemblyCodeUnit(const AssemblyCodeUnitConfiguration& configuration, DebugInformationPtr registry);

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
  std::vector<Register> CallerSavedRegistersAt(std::int64_t programPoint) const override;
  std::unique_ptr<InstructionCursor> Cursor() override { return instructions_.Cursor(); }
  DirectivePtr DeclarationLocation(const std::string& name, std::int64_t tokenStreamIndex, elf::Debugger flags,
                                   const std::vector<std::string>& comments) override;
  void DeferDirective(DirectivePtr directive) override;
  Error Export(ostel::exporting::ExportFormat format, std::ostream& writer) override;
  bool HasDebugInformation() const override;
  void Insert(const std::string& name, AssemblySymbolPtr symbol) override;
  std::int64_t InstructionCount() const override {
    return instructions_.Length() + (emitted_ ? emitted_->Instructions() : 0);
  }
  Instruction* LastInstruction() override;
  DirectivePtr Location(std::int64_t tokenStreamIndex, elf::Debugger flags,
                        const std::vector<std::string>& comments) override;
  std::optional<elf::Directive> LocationValue(std::int64_t tokenStreamIndex, elf::Debugger flags,
                                              const std::vector<std::string>& comments) override;
  std::optional<elf::Directive> NotedLocationValue(std::int64_t tokenStreamIndex, elf::Debugger flags,
                                                   std::string_view note) override;
  const DebugUnit* RowMaker() const override { return debug_.get(); }
  std::optional<elf::Directive> DeclarationLocationValue(const std::string& name, std::int64_t tokenStreamIndex,
                                                         elf::Debugger flags,
                                                         const std::vector<std::string>& comments) override;
  AssemblySymbolPtr Lookup(const std::string& name) const override;
  std::uint64_t NextLabelSequence() override { return ++labelSequence_; }
  Error Print(std::ostream& writer) override;
  void RecordInlineRun(const std::string& functionName, std::int64_t site, const std::string& beginLabel,
                       const std::string& endLabel) override;
  void RecordInlineSite(std::int64_t site, const std::string& callee, std::int64_t tokenStreamIndex,
                        std::int64_t fileIdentifier) override;
  std::vector<DirectivePtr> TakeDeferredDirectives() override;
  Instruction* Own(InstructionPtr instruction) override;
  // Inline, so that a caller holding this unit by its own type makes an append without a call.
  Instruction* HoldNew() override { return arena_.New(); }
  Instruction* AppendHeld(Instruction* held) override {
    // Directives are rarely waiting; the common append skips the call.
    if (!pendingDirectives_.empty()) [[unlikely]] AttachPending(*held);
    instructions_.Append(held);
    return held;
  }
  // When this holds, HoldNewPlainly and AppendHeldPlainly, one after the other, do what HoldNew
  // and AppendHeld do without a call, which spares a caller's hot append a frame of its own.
  bool AppendsPlainly() const { return arena_.HasRoom() && pendingDirectives_.empty(); }
  Instruction* HoldNewPlainly() { return arena_.NewInRoom(); }
  Instruction* AppendHeldPlainly(Instruction* held) {
    instructions_.AppendMadeLast(held);
    return held;
  }
  bool FormatEmitted() override;
  Instruction* appendGotAddressLoad(Register reg, const std::string& symbol, std::vector<std::string> labels,
                                    std::int64_t tokenStreamIndex) override;

  // Gives every label that is neither a symbol nor named by a directive its local ".L" form, in
  // the label lists, the operands and the jump tables; a second run changes nothing.
  void localizeInternalLabels();
  // What it renames, found without renaming the labels the instructions define or the operands
  // (the jump-table entries are renamed in place).
  LabelRenames findLocalLabels(const std::vector<Instruction*>& list);

 private:
  Instruction* Adopt(Instruction&& instruction);
  void AttachPending(Instruction& instruction);
  DataSection& SectionOf(elf::ReadOnlyDataKind kind);
  void EnterSymbols(const AssemblyCodeUnitConfiguration& configuration);
  void EnterSymbol(const std::string& name, EntryFlag flag);
  ostel::support::Json Project(ostel::exporting::ReferenceTable& table) const;

  ostel::symbols::ScopePtr Scope_;
  ostel::platform::OutputKind OutputBinaryKind_{};
  ostel::platform::Optimization Optimization_{};
  ostel::platform::TargetPlatform TargetPlatform_{};
  ostel::platform::AssemblySyntax AssemblySyntax_{};
  const ostel::typesystem::TypeRegistry* typeRegistry_ = nullptr;
  // The list links the arena's slots, so the arena is made first and destroyed last.
  InstructionArena arena_;
  InstructionList instructions_{arena_};
  Instruction* Hold(Instruction&& instruction);
  TextSectionType TextSection_;
  std::string SourcePath_;
  std::int64_t FileIdentifier_ = 0;
  std::string DriverDisplayName_;
  bool checkedHeap_ = false;
  DataSection RoUtf32Section_, RoUtf8Section_, RoInt64Section_, RoStrDescSection_, RoJumpTableSection_,
      RoInt32Section_, RoInt16Section_, RoInt8Section_, BssSection_, DataSection_;
  DebugInformationPtr debugInformation_;
  DebugSections debugSections_;
  std::unique_ptr<DebugUnit> debug_;
  std::vector<DirectivePtr> pendingDirectives_;
  // The text formatted as the functions were emitted; none until FormatEmitted first writes.
  std::unique_ptr<EmittedText> emitted_;
  // Where the emitted text is set aside until printed; empty for none.
  std::string spillDirectory_;
  std::uint64_t labelSequence_ = 0;
};

}  // namespace holvet::emitter::x86_64
