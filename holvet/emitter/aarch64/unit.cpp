/*
 * Builds the AArch64 assembly unit in memory: its instruction list, data sections, symbol lists
 * and optional debug unit. The constructor makes the sections, copies the configuration and
 * declares the symbols the output kind calls for. Appended instructions are moved into an arena
 * the unit owns, and the directives queued since the last append go onto the next one. Data items
 * are filed by kind into their sections. Once the code is complete, a renaming pass gives internal
 * labels the ".L" form and carries the change into operands and jump tables. Without a debug
 * registry the debug calls do nothing and give no directive.
 */
#include <cstring>
#include <string_view>

#include "holvet/emitter/aarch64/failures.h"
#include "holvet/emitter/aarch64/unit_impl.h"
#include "holvet/placement/flat_map.h"
#include "ostel/platform/runtime.h"

namespace holvet::emitter::aarch64 {

namespace {

using ostel::platform::OutputKind;
using RF = ostel::platform::RuntimeFunction;
using SA = elf::SectionAttribute;
using DK = elf::DirectiveKind;

std::string RuntimeName(RF id) { return std::string(ostel::platform::GetRuntimeLabel(id)); }

// The alignments the constructor passes are exponents of two: 0 for Int8, 1 for Int16, 2 for Int32
// and 3 for Int64, that is 1, 2, 4 and 8 bytes.
DataSection MakeDataSection(DK name, std::vector<SA> attributes, std::int64_t alignment) {
  return elf::NewSection<elf::ReadOnlyDataItem>({DK::Section, name}, std::move(attributes), alignment, 0, false);
}

// The runtime routines every unit shares, in the order they are declared: the checked-heap ones go
// between the two parts, only with the checked heap.
constexpr RF kRunHead[] = {RF::FollowStaticLink, RF::StringCompare, RF::RuntimeFailure, RF::HeapAllocate,
                           RF::HeapDeallocate};
constexpr RF kRunChecked[] = {RF::RegionAllocateChecked, RF::RegionAllocateProgramChecked, RF::HeapAllocateChecked,
                              RF::HeapDeallocateChecked, RF::HeapEnterSubtreeChecked};
constexpr RF kRunTail[] = {RF::DeferProgram,      RF::DeferPushCell,  RF::DeferPushMarker,
                           RF::DeferPushTyped,    RF::DeferPop,       RF::ProgramHead,
                           RF::DeferProgramTyped, RF::RegionAllocate, RF::RegionAllocateProgram};

// Program and library units walk this run to declare the routines external, the runtime unit to
// declare them global, so both sides name the same routines in the same order: 14 without the
// checked heap, 19 with it.
template <class Add>
void EachOfRun(bool checked, Add&& add) {
  for (RF id : kRunHead) add(RuntimeName(id));
  if (checked) {
    for (RF id : kRunChecked) add(RuntimeName(id));
  }
  for (RF id : kRunTail) add(RuntimeName(id));
}

// Handed to the instruction list as its answer to an instruction it cannot link, such as one the
// unit does not hold.
void RefuseLink(const Instruction*) { RaiseModelFailure(kUnexpectedOutputBinaryKind, kUnlinkableInstruction); }

// A name `as` takes bare: a letter, '_', '.', '$' or a byte of 0x80 and above first, then those
// and digits. Anything else ends the name where it stands, and what follows is junk to it.
bool IsBareName(std::string_view name) {
  // An empty name must be turned away before name[0] is read. "7up" fails here, while "up7"
  // passes.
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    // Plain char may be signed, and then a byte of 0x80 or above would be negative and miss the
    // last comparison.
    const auto byte = static_cast<unsigned char>(c);
    const bool fits = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                      byte == '_' || byte == '.' || byte == '$' || byte >= 0x80;
    if (!fits) return false;
  }
  return true;
}

// Only builds the error; the callers decide when a name is refused and pass it in the form that
// would be written.
Error UnwritableName(std::string_view name) {
  return ostel::support::NewError("the assembler cannot read the name '" + std::string(name) +
                                  "': a symbol or label holds only letters, digits, '_', '.', '$' and bytes from "
                                  "0x80 on, and does not begin with a digit");
}


}  // namespace

AssemblyCodeUnitPtr NewAssemblyCodeUnit(const AssemblyCodeUnitConfiguration& configuration,
                                        const DebugInformationPtr& registry) {
  return std::make_unique<assemblyCodeUnit>(configuration, registry);
}

// The list is built over arena_, which holds the instructions themselves; the list and the text
// section deal in pointers to them.
assemblyCodeUnit::assemblyCodeUnit(const AssemblyCodeUnitConfiguration& configuration, DebugInformationPtr registry)
    : instructions_(arena_, RefuseLink),
      RoUtf32Section_(MakeDataSection(DK::RodataStr4, {SA::Alloc, SA::Progbits}, 2)),
      RoUtf8Section_(MakeDataSection(DK::RodataStr1, {SA::Alloc, SA::Progbits}, 0)),
      RoInt64Section_(MakeDataSection(DK::RodataInt8, {SA::Alloc, SA::Progbits}, 3)),
      RoStrDescSection_(MakeDataSection(DK::DataRelRoStrDesc, {SA::AllocWrite, SA::Progbits}, 3)),
      RoJumpTableSection_(MakeDataSection(DK::DataRelRoJumpTable, {SA::AllocWrite, SA::Progbits}, 3)),
      RoInt32Section_(MakeDataSection(DK::RodataInt4, {SA::Alloc, SA::Progbits}, 2)),
      RoInt16Section_(MakeDataSection(DK::RodataInt2, {SA::Alloc, SA::Progbits}, 1)),
      RoInt8Section_(MakeDataSection(DK::RodataInt1, {SA::Alloc, SA::Progbits}, 0)),
      BssSection_(MakeDataSection(DK::Bss, {SA::AllocWrite, SA::Nobits}, 3)),
      DataSection_(MakeDataSection(DK::Data, {SA::AllocWrite, SA::Progbits}, 3)) {
  TextSection_ = elf::NewSection<Instruction*>({DK::Section, DK::Text}, {}, 2, 0, false);
  DebugAbbrevSection_ =
      elf::NewSection<elf::AbbreviationEntry>({DK::Section, DK::DebugAbbrev}, {SA::None, SA::Progbits}, 0, 0, true);
  DebugInfoSection_ = elf::NewSection<elf::DebuggingInformationEntry>({DK::Section, DK::DebugInfo},
                                                                      {SA::None, SA::Progbits}, 0, 0, true);
  DebugStrSection_ =
      elf::NewSection<elf::StringItem>({DK::Section, DK::DebugStr}, {SA::MergeStrings, SA::Progbits}, 0, 1, true);
  OutputBinaryKind_ = configuration.OutputBinaryKind;
  OutputCompilationKind_ = configuration.OutputCompilationKind;
  Optimization_ = configuration.Optimization;
  TargetPlatform_ = configuration.TargetPlatform;
  AssemblySyntax_ = configuration.AssemblySyntax;
  typeRegistry_ = configuration.TypeRegistry;
  SourcePath_ = configuration.SourcePath;
  FileIdentifier_ = configuration.FileIdentifier;
  DriverDisplayName_ = configuration.DriverDisplayName;
  checkedHeap_ = configuration.CheckedHeap;
  // Reads OutputBinaryKind_ and checkedHeap_ from the members, so both have to be assigned before
  // this call.
  EnterSymbols(configuration);
  debugInformation_ = registry;
  // Without a registry the debug unit would make nothing, so a unit without one has none.
  if (debugInformation_) {
    // The debug unit receives pointers to this unit's own debug sections, together with the
    // optimization, file and type settings copied above, so it is made last.
    debug_ = std::make_unique<DebugUnit>(Optimization_, FileIdentifier_, debugInformation_, typeRegistry_,
                                         debug::Target{8, 16, DwarfRegisterNumbers()}, &DebugAbbrevSection_,
                                         &DebugInfoSection_, &DebugStrSection_);
  }
}

// Program and library units declare the runtime routines external and the runtime unit declares
// them global, which is what lets the two link. A routine added to one side needs its counterpart
// on the other.
void assemblyCodeUnit::EnterSymbols(const AssemblyCodeUnitConfiguration& configuration) {
  auto global = [this](const std::string& name) { globalSymbols_.Add(name); };
  auto external = [this](const std::string& name) { externalSymbols_.Add(name); };
  switch (OutputBinaryKind_) {
    case OutputKind::Program:
    case OutputKind::Library: {
      const bool program = OutputBinaryKind_ == OutputKind::Program;
      // Both kinds must say program: a unit compiled as another kind for a program binary gets no
      // "main", but still declares the root-frame routines below.
      if (program && configuration.OutputCompilationKind == OutputKind::Program) {
        global("main");
        external("__vorn_process_initialize");
      }
      for (const std::string& name : configuration.GlobalNames) global(name);
      for (const std::string& name : configuration.UsedExternalNames) external(name);
      external(RuntimeName(RF::CreateStaticLink));
      // A library has no root frame of its own to adopt.
      if (program) {
        external(RuntimeName(RF::AdoptRootFrame));
        external(RuntimeName(RF::RootStaticLink));
      }
      EachOfRun(checkedHeap_, external);
      // Has no counterpart in the runtime case, where this name is not declared global.
      external(RuntimeName(RF::StringConcat));
      return;
    }
    case OutputKind::Runtime: {
      // The checked-heap targets are left to the assembler, which takes undefined names as external.
      external("__vorn_runtime_failure_report");
      for (const ostel::platform::RuntimeJump& jump : ostel::platform::RuntimeJumps) {
        if (!jump.CheckedHeap) external(std::string(jump.Target));
      }
      global(RuntimeName(RF::CreateStaticLink));
      global(RuntimeName(RF::AdoptRootFrame));
      global(RuntimeName(RF::RootStaticLink));
      external("__vorn_root_frame");
      EachOfRun(checkedHeap_, global);
      return;
    }
    default: RaiseModelFailure(kUnexpectedOutputBinaryKind, OutputBinaryKind_);
  }
}

// The contents move into an arena slot and the passed object is destroyed on return, so callers
// must go on with the returned pointer. Queued directives stay queued, since nothing is appended.
Instruction* assemblyCodeUnit::Own(InstructionPtr instruction) {
  Instruction* held = arena_.New();
  *held = std::move(*instruction);
  return held;
}

void assemblyCodeUnit::AttachPending(Instruction& instruction) {
  // Directives are rarely waiting; the common append skips the copy.
  if (pendingDirectives_.empty()) [[likely]] return;
  // Queued directives go in front of the instruction's own: with a and b waiting and c already
  // attached, the order becomes a, b, c.
  instruction.Directives.prepend(pendingDirectives_);
  // Without this the next appended instruction would carry the same directives again.
  pendingDirectives_.clear();
}

// The common end of the appends that take a finished instruction: it moves the instruction into a
// slot, attaches the queue and links the slot at the end of the list.
Instruction* assemblyCodeUnit::Adopt(Instruction&& instruction) {
  InstructionArena::Slot* slot = arena_.New();
  // The cast limits the assignment to the instruction part of the slot and leaves whatever else
  // the slot holds untouched.
  static_cast<Instruction&>(*slot) = std::move(instruction);
  AttachPending(*slot);
  instructions_.AppendMade(slot);
  return slot;
}

Instruction* assemblyCodeUnit::AppendExistingInstruction(InstructionPtr instruction) {
  return Adopt(std::move(*instruction));
}

Instruction* assemblyCodeUnit::AppendInstruction(OperationCode operation, std::vector<std::string> labels,
                                                 std::int64_t tokenStreamIndex, OperandList operands) {
  return AppendPrefixedInstruction(OperationCode::None, operation, std::move(labels), tokenStreamIndex,
                                   std::move(operands));
}

Instruction* assemblyCodeUnit::AppendPrefixedInstruction(OperationCode prefix, OperationCode operation,
                                                         std::vector<std::string> labels,
                                                         std::int64_t tokenStreamIndex, OperandList operands) {
  Instruction instruction;
  instruction.Prefix = prefix;
  instruction.Operation = operation;
  instruction.Labels = std::move(labels);
  // The index is stored in 32 bits, so callers must pass one that fits.
  instruction.TokenStreamIndex = static_cast<std::int32_t>(tokenStreamIndex);
  instruction.Operands = std::move(operands);
  return Adopt(std::move(instruction));
}

// Adrp forms the address of the 4 KiB page holding the symbol's table entry, and ldr adds the
// entry's offset in that page and loads the address stored there. The register serves as both base
// and result, so no second one is needed.
Instruction* assemblyCodeUnit::appendGotAddressLoad(Register reg, const std::string& symbol,
                                                    std::vector<std::string> labels, std::int64_t tokenStreamIndex) {
  Instruction* first = AppendInstruction(OperationCode::Adrp, std::move(labels), tokenStreamIndex,
                                         {NewRegisterOperand(reg), NewRelocatedLabelOperand(symbol, elf::Relocation::GotPage)});
  // Carries no labels: a jump to the sequence has to enter at the adrp, or the register would not
  // hold the page yet.
  AppendInstruction(OperationCode::Ldr, {}, tokenStreamIndex,
                    {NewRegisterOperand(reg),
                     NewMemoryOperand(reg, OperandSize::Bits64, symbol, elf::Relocation::GotPageLo)});
  return first;
}

void assemblyCodeUnit::DeferDirective(DirectivePtr directive) {
  // Location and DeclarationLocation give null when there is no row to emit, so their result can
  // be passed here unchecked.
  if (directive) pendingDirectives_.push_back(std::move(directive));
}

std::vector<DirectivePtr> assemblyCodeUnit::TakeDeferredDirectives() {
  std::vector<DirectivePtr> taken = std::move(pendingDirectives_);
  // Leaves the queue plainly empty after the move, ready for the next directive.
  pendingDirectives_.clear();
  return taken;
}

// Maps a data kind to the section that stores it. The switch has no default, so a value outside
// the ten kinds falls through to the failure below.
DataSection& assemblyCodeUnit::SectionOf(elf::ReadOnlyDataKind kind) {
  using K = elf::ReadOnlyDataKind;
  switch (kind) {
    case K::ReadOnlyUtf32String: return RoUtf32Section_;
    case K::ReadOnlyUtf8String: return RoUtf8Section_;
    case K::ReadOnlyInt64: return RoInt64Section_;
    case K::ReadOnlyStringDescriptor: return RoStrDescSection_;
    case K::ReadOnlyJumpTable: return RoJumpTableSection_;
    case K::ReadOnlyInt32: return RoInt32Section_;
    case K::ReadOnlyInt16: return RoInt16Section_;
    case K::ReadOnlyInt8: return RoInt8Section_;
    case K::ReadOnlyZeroFill: return BssSection_;
    case K::ReadOnlyDataImage: return DataSection_;
  }
  RaiseModelFailure(kUnrecognizedReadOnlyDataKind, static_cast<std::int32_t>(kind));
}

void assemblyCodeUnit::AppendReadOnlyDataItem(elf::ReadOnlyDataKind kind, bool global, std::vector<std::string> labels,
                                              elf::Value values) {
  DataSection& section = SectionOf(kind);
  section.Append(elf::NewReadOnlyDataItem(kind, global, std::move(labels), std::move(values)));
}

void assemblyCodeUnit::AppendExistingReadOnlyDataItem(elf::ReadOnlyDataItem item) {
  // The kind is read here, before the item is moved away on the next line.
  DataSection& section = SectionOf(item.Kind);
  section.Append(std::move(item));
}

void assemblyCodeUnit::localizeInternalLabels() {
  const std::vector<Instruction*> list = instructions_.ToSlice();
  LabelRenames renames;
  (void)localizeDefinedLabels(list, renames);
  // Operands wait until all labels are renamed, because a branch may name a label defined further
  // down the list.
  for (Instruction* instruction : list) renames.RenameOperands(*instruction);
}

// Gives internal labels the assembler's local form: "loop_3" becomes ".Lloop_3" unless it is a
// declared symbol or a directive names it. The old names go into renames so the caller can fix the
// operands; jump tables are fixed here. The result is the first name the assembler could not read,
// or null, and the renaming is done in either case.
Error assemblyCodeUnit::localizeDefinedLabels(const std::vector<Instruction*>& list, LabelRenames& renames) {
  // The kept names: the unit's symbols and every symbol a directive names (the functions that
  // carry .type and .size). The views stay valid: none of these texts changes here.
  holvet::placement::NameIndex<bool> kept;
  for (const std::string& name : globalSymbols_.Names()) kept[name] = true;
  for (const std::string& name : externalSymbols_.Names()) kept[name] = true;
  std::vector<std::string*> candidates;
  // The labels the assembler may not take bare; judged once it is known which take the local form.
  std::vector<const std::string*> doubtful;
  const std::size_t count = list.size();
  for (std::size_t i = 0; i < count; ++i) {
    // The labels and directives live apart from their instructions; asking for them a few
    // instructions ahead hides most of the wait for memory on a large unit.
    if (i + 8 < count) __builtin_prefetch(list[i + 8]->Labels.data());
    Instruction* instruction = list[i];
    // The pseudo-instruction exists only while the peephole optimizer runs; `as` knows no such
    // directive.
    if (instruction->IsBlockBoundary()) RaiseModelFailure(kUnexpectedOutputBinaryKind, kLeftoverBlockAnchor);
    if (!instruction->Directives.empty()) {
      instruction->Directives.EachSymbol([&kept](const std::string& symbol) { kept[symbol] = true; });
    }
    for (std::string& label : instruction->Labels) {
      // Pointers to the label strings are kept for the later steps, so no instruction's label list
      // may grow or shrink until the renaming is over.
      if (!elf::IsLocalLabel(label)) candidates.push_back(&label);
      if (!IsBareName(label)) doubtful.push_back(&label);
    }
  }
  // Has to follow the full walk: a directive that names a label, such as a .size, may sit on a
  // later instruction than the label itself.
  std::erase_if(candidates, [&kept](const std::string* label) { return kept.find(*label) != nullptr; });
  // A label that takes the local form may begin with a digit.
  Error unwritable;
  for (const std::string* label : doubtful) {
    const bool local = !elf::IsLocalLabel(*label) && kept.find(*label) == nullptr;
    // Judges the name as it will be written. "7up" passes as an internal label, since ".L7up" is
    // readable, but is refused when it is a kept symbol.
    if (!IsBareName(local ? ".L" + *label : *label)) {
      unwritable = UnwritableName(local ? ".L" + *label : *label);
      break;
    }
  }
  if (candidates.empty()) return unwritable;
  // The labels are about to change, so the index views copies of them in one block sized once.
  std::size_t bytes = 0;
  for (const std::string* label : candidates) bytes += label->size();
  // The index keys point into this block, and growing it later could move the text and leave them
  // dangling. For "a1" and "b22" it takes 5 bytes, with the names at offsets 0 and 2.
  renames.texts.resize(bytes);
  renames.renamed.reserve(candidates.size());
  char* at = renames.texts.data();
  for (std::string* label : candidates) {
    std::memcpy(at, label->data(), label->size());
    // The key is the old name, which operands and jump tables still use, so the copy has to be
    // taken before ".L" is inserted.
    renames.renamed[std::string_view(at, label->size())] = true;
    at += label->size();
    label->insert(0, ".L");
  }
  // Jump-table entries refer to labels by name. An entry left with the old name would point at a
  // symbol that no longer exists. Values other than text are passed over.
  for (elf::ReadOnlyDataItem& item : RoJumpTableSection_.Content) {
    if (auto* values = std::get_if<elf::ValueList>(&item.Values.data)) {
      for (elf::Value& element : *values) {
        if (auto* text = std::get_if<std::string>(&element.data)) renames.Rename(*text);
      }
    }
  }
  return unwritable;
}

// Covers the declared names only, globals first, and stops at the first unreadable one; labels are
// judged in localizeDefinedLabels.
Error assemblyCodeUnit::CheckSymbolNames() const {
  for (const std::vector<std::string>* names : {&globalSymbols_.Names(), &externalSymbols_.Names()}) {
    for (const std::string& name : *names) {
      if (!IsBareName(name)) return UnwritableName(name);
    }
  }
  return nullptr;
}

// False when there is no debug unit, whatever the configuration asked for.
bool assemblyCodeUnit::HasDebugInformation() const { return debug_ && debug_->HasDebugInformation(); }

void assemblyCodeUnit::ActivateFunctionFile(const std::string& functionName) {
  if (debug_) debug_->ActivateFunctionFile(functionName);
}

namespace {

// Turns a directive that may be absent into a shared pointer, with null for none, the form
// DeferDirective accepts.
DirectivePtr Share(std::optional<elf::Directive> directive) {
  if (!directive) return nullptr;
  return std::make_shared<elf::Directive>(std::move(*directive));
}

}  // namespace

// Only makes the directive. It reaches an instruction when the caller queues it with
// DeferDirective or attaches it.
DirectivePtr assemblyCodeUnit::Location(std::int64_t tokenStreamIndex, elf::Debugger flags,
                                        const std::vector<std::string>& comments) {
  if (!debug_) return nullptr;
  return Share(debug_->Location(tokenStreamIndex, flags, comments));
}

DirectivePtr assemblyCodeUnit::DeclarationLocation(const std::string& functionName, std::int64_t tokenStreamIndex,
                                                   elf::Debugger flags, const std::vector<std::string>& comments) {
  if (!debug_) return nullptr;
  return Share(debug_->DeclarationLocation(functionName, tokenStreamIndex, flags, comments));
}

// Inline sites and runs are passed on to the debug unit and dropped when there is none, so callers
// need not check first.
void assemblyCodeUnit::RecordInlineSite(std::int64_t site, const std::string& callee, std::int64_t tokenStreamIndex,
                                        std::int64_t fileIdentifier) {
  if (debug_) debug_->RecordInlineSite(site, callee, tokenStreamIndex, fileIdentifier);
}

// The labels arrive as text, and nothing in the renaming pass above updates names handed over
// here.
void assemblyCodeUnit::RecordInlineRun(const std::string& functionName, std::int64_t site,
                                       const std::string& beginLabel, const std::string& endLabel) {
  if (debug_) debug_->RecordInlineRun(functionName, site, beginLabel, endLabel);
}

}  // namespace holvet::emitter::aarch64
