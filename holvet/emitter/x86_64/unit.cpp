/*
 * Builds one assembly unit in memory: a scope of function symbols, a list of instructions, data
 * sections and, when a registry is given, debug sections. Construction makes the empty sections,
 * then enters the symbols that the output kind calls for. The instruction builders end in Adopt,
 * which moves the instruction into storage held by the unit and appends it. Deferred directives
 * wait in one shared queue until an instruction or a caller takes them. At the end the labels that
 * are no symbols are made local, so a name that must stay visible has to be in the scope, or named
 * by a directive, before then.
 */
#include <algorithm>
#include <cstring>
#include <new>

#include "holvet/emitter/x86_64/failures.h"
#include "holvet/emitter/x86_64/unit_impl.h"
#include "ostel/platform/runtime.h"
#include "ostel/support/blocks.h"

namespace holvet::emitter::x86_64 {

namespace {

using ostel::platform::OutputKind;
using ostel::platform::RuntimeFunction;
using RF = ostel::platform::RuntimeFunction;
using SA = elf::SectionAttribute;
using DK = elf::DirectiveKind;

std::string RuntimeName(RF id) { return std::string(ostel::platform::GetRuntimeLabel(id)); }

// The alignment passed in follows the element size as a power of two: 0 for RodataInt1, 1 for
// RodataInt2, 2 for RodataInt4 and 3 for RodataInt8.
DataSection MakeDataSection(DK name, std::vector<SA> attributes, std::int64_t alignment) {
  return elf::NewSection<elf::ReadOnlyDataItem>({DK::Section, name}, std::move(attributes), alignment, 0, false);
}

// The runtime routines every program and library may call, in the order their names are entered.
constexpr RF kCommonHead[] = {RF::CreateStaticLink, RF::AdoptRootFrame,  RF::RootStaticLink, RF::FollowStaticLink,
                              RF::StringCompare,    RF::RuntimeFailure, RF::HeapAllocate,   RF::HeapDeallocate};
// Entered only with the checked heap: as external in a program or library, as global in the
// runtime unit that defines them.
constexpr RF kChecked[] = {RF::RegionAllocateChecked, RF::RegionAllocateProgramChecked, RF::HeapAllocateChecked,
                           RF::HeapDeallocateChecked, RF::HeapEnterSubtreeChecked};
constexpr RF kCommonTail[] = {RF::DeferProgram,   RF::DeferPushCell,     RF::DeferPushMarker,
                              RF::DeferPushTyped, RF::DeferPop,          RF::ProgramHead,
                              RF::DeferProgramTyped, RF::RegionAllocate, RF::RegionAllocateProgram};

}  // namespace

std::string String(EntryFlag flag) { return flag == EntryFlag::Global ? "global" : "external"; }

// Raises for a kind other than Function before anything is built. A null data type is allowed and
// goes through OrUnknown, which is how EnterSymbol uses it.
AssemblySymbolPtr newSymbol(std::string name, ostel::symbols::EntryKind kind,
                            const ostel::typesystem::TypeDescriptor* dataType, EntryFlag flags) {
  if (kind != ostel::symbols::EntryKind::Function) RaiseEmitterFailure(kUnrecognizedSymbolEntryKind, kind);
  return ostel::symbols::NewSymbol<AssemblyCode>(std::move(name), kind, ostel::typesystem::OrUnknown(dataType),
                                                 ostel::errors::Component::Emitter, AssemblyCode{flags});
}

// The registry is a plain pointer that the unit keeps and does not own, so the caller must keep
// the registry alive for as long as the unit uses it.
AssemblyCodeUnitPtr NewAssemblyCodeUnit(const AssemblyCodeUnitConfiguration& configuration,
                                        const DebugInformationPtr& registry) {
  return std::make_unique<assemblyCodeUnit>(configuration, registry);
}

assemblyCodeUnit::assemblyCodeUnit(const AssemblyCodeUnitConfiguration& configuration, DebugInformationPtr registry)
    : Scope_(ostel::symbols::NewScope(nullptr)),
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
  TextSection_ = elf::NewSection<Instruction*>({DK::Section, DK::Text}, {}, 4, 0, false);
  OutputBinaryKind_ = configuration.OutputBinaryKind;
  Optimization_ = configuration.Optimization;
  TargetPlatform_ = configuration.TargetPlatform;
  AssemblySyntax_ = configuration.AssemblySyntax;
  typeRegistry_ = configuration.TypeRegistry;
  SourcePath_ = configuration.SourcePath;
  FileIdentifier_ = configuration.FileIdentifier;
  DriverDisplayName_ = configuration.DriverDisplayName;
  checkedHeap_ = configuration.CheckedHeap;
  spillDirectory_ = configuration.TextSpillDirectory;
  debugInformation_ = std::move(registry);
  // The three debug sections are made with or without a registry; without one there is no debug
  // unit to fill them.
  debugSections_.Abbrev = elf::NewSection<elf::AbbreviationEntry>({DK::Section, DK::DebugAbbrev},
                                                                   {SA::None, SA::Progbits}, 0, 0, true);
  debugSections_.Info = elf::NewSection<elf::DebuggingInformationEntry>({DK::Section, DK::DebugInfo},
                                                                        {SA::None, SA::Progbits}, 0, 0, true);
  // Mergeable strings let the linker fold equal entries. ELF needs the size of a character for
  // that, here 1 byte.
  debugSections_.Str = elf::NewSection<elf::StringItem>({DK::Section, DK::DebugStr},
                                                        {SA::MergeStrings, SA::Progbits}, 0, 1, true);
  // Without a registry the debug unit would make nothing, so a unit without one has none.
  if (debugInformation_) {
    // The debug unit keeps to the sections through these addresses, so they are made before it and
    // must stay where they are while it lives.
    debug_ = std::make_unique<DebugUnit>(
        Optimization_, FileIdentifier_, debugInformation_, typeRegistry_,
        debug::Target{8, 16, DwarfRegisterNumbers()}, &debugSections_.Abbrev, &debugSections_.Info,
        &debugSections_.Str);
  }
  // Comes last because it switches on OutputBinaryKind_, set above. An output kind it does not
  // know raises from here, and then no unit comes into being.
  EnterSymbols(configuration);
}

void assemblyCodeUnit::EnterSymbol(const std::string& name, EntryFlag flag) {
  Insert(name, newSymbol(name, ostel::symbols::EntryKind::Function, nullptr, flag));
}

void assemblyCodeUnit::EnterSymbols(const AssemblyCodeUnitConfiguration& configuration) {
  const EntryFlag G = EntryFlag::Global;
  const EntryFlag E = EntryFlag::External;
  switch (OutputBinaryKind_) {
    case OutputKind::Program:
    case OutputKind::Library: {
      const bool program = OutputBinaryKind_ == OutputKind::Program;
      // Both kinds must be Program. A unit compiled as a library for a program binary still gets
      // the root frame routines below, but no main.
      if (program && configuration.OutputCompilationKind == OutputKind::Program) {
        EnterSymbol("main", G);
        EnterSymbol("__vorn_process_initialize", E);
      }
      for (const std::string& name : configuration.GlobalNames) EnterSymbol(name, G);
      for (const std::string& name : configuration.UsedExternalNames) EnterSymbol(name, E);
      for (RF id : kCommonHead) {
        // A library has no root frame of its own to adopt.
        if (!program && (id == RF::AdoptRootFrame || id == RF::RootStaticLink)) continue;
        EnterSymbol(RuntimeName(id), E);
      }
      if (configuration.CheckedHeap) {
        for (RF id : kChecked) EnterSymbol(RuntimeName(id), E);
      }
      for (RF id : kCommonTail) EnterSymbol(RuntimeName(id), E);
      // Entered in this case only; the Runtime case has no counterpart for it.
      EnterSymbol(RuntimeName(RF::StringConcat), E);
      return;
    }
    // The roles turn round here: the routines that a program sees as external are global, and the
    // functions they lead to are external.
    case OutputKind::Runtime: {
      // The checked-heap targets are left to the assembler, which takes undefined names as external.
      EnterSymbol("__vorn_runtime_failure_report", E);
      for (const ostel::platform::RuntimeJump& jump : ostel::platform::RuntimeJumps) {
        // For example, rt.heap_allocate jumps to __vorn_new, so __vorn_new goes in as external. A
        // checked target that is left out keeps its spelling all the same, because only labels
        // defined in the unit are candidates for renaming and a target is merely an operand.
        if (!jump.CheckedHeap) EnterSymbol(std::string(jump.Target), E);
      }
      EnterSymbol(RuntimeName(RF::CreateStaticLink), G);
      EnterSymbol(RuntimeName(RF::AdoptRootFrame), G);
      EnterSymbol(RuntimeName(RF::RootStaticLink), G);
      // The lines around this one enter the eight names of kCommonHead in the same order, written
      // out by hand. A routine added to that list must be added here too.
      EnterSymbol("__vorn_root_frame", E);
      for (RF id : {RF::FollowStaticLink, RF::StringCompare, RF::RuntimeFailure, RF::HeapAllocate, RF::HeapDeallocate}) {
        EnterSymbol(RuntimeName(id), G);
      }
      if (configuration.CheckedHeap) {
        // AppendRuntime writes the checked jumps under the same setting, so the names entered and
        // the routines defined agree.
        for (RF id : kChecked) EnterSymbol(RuntimeName(id), G);
      }
      for (RF id : kCommonTail) EnterSymbol(RuntimeName(id), G);
      return;
    }
    default: RaiseModelFailure(kUnexpectedOutputBinaryKind, OutputBinaryKind_);
  }
}

// A symbol can arrive after part of the text has been written. Keep tells that text that the name
// is now a symbol, so that a label or use already in it is not made local.
void assemblyCodeUnit::Insert(const std::string& name, AssemblySymbolPtr symbol) {
  Scope_->Insert(name, symbol);
  // The text written so far marks the names whose form is open; a symbol's is not.
  if (emitted_) emitted_->Keep(name);
}

// Looks in the unit's own scope only, and gives null for an entry that is not an AssemblySymbol.
AssemblySymbolPtr assemblyCodeUnit::Lookup(const std::string& name) const {
  return std::dynamic_pointer_cast<AssemblySymbol>(Scope_->LookupCurrent(name));
}

// Moves the contents into a slot of the unit's storage. The argument is left moved-from, so the
// returned pointer is the one to use afterwards.
Instruction* assemblyCodeUnit::Hold(Instruction&& instruction) {
  Instruction* held = HoldNew();
  *held = std::move(instruction);
  return held;
}

// What the peephole framework links in may be made on several workers at once.
Instruction* assemblyCodeUnit::Own(InstructionPtr instruction) {
  // Unlike Adopt, this does not append: the instruction gets a home in the arena, and linking it
  // into the list is left to the caller.
  Instruction* held = arena_.NewShared();
  *held = std::move(*instruction);
  return held;
}

Instruction* assemblyCodeUnit::Adopt(Instruction&& instruction) { return AppendHeld(Hold(std::move(instruction))); }

// Puts the waiting directives ahead of those the instruction already has: with a deferred and b on
// the instruction, a comes first. Clearing the queue keeps them from being attached to the next
// instruction as well.
void assemblyCodeUnit::AttachPending(Instruction& instruction) {
  if (pendingDirectives_.empty()) return;
  instruction.Directives.prepend(pendingDirectives_);
  pendingDirectives_.clear();
}

// The pointer must not be null, as it is dereferenced at once. The appended instruction is a new
// object, so pointers to the one passed in do not lead to it.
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
                                                         std::int64_t tokenStreamIndex,
                                                         OperandList operands) {
  Instruction instruction;
  instruction.Prefix = prefix;
  instruction.Operation = operation;
  instruction.Labels = std::move(labels);
  // The field has 32 bits, so an index above 2147483647 does not fit. The -1 passed by the runtime
  // routines keeps its value.
  instruction.TokenStreamIndex = static_cast<std::int32_t>(tokenStreamIndex);
  instruction.Operands = std::move(operands);
  return Adopt(std::move(instruction));
}

// Loads the address of the symbol, not its contents, from its slot in the global offset table,
// relative to rip. Reaching the contents takes a second access through reg, as AdoptRootFrame does
// when it stores rbp through rax.
Instruction* assemblyCodeUnit::appendGotAddressLoad(Register reg, const std::string& symbol,
                                                    std::vector<std::string> labels, std::int64_t tokenStreamIndex) {
  return AppendInstruction(OperationCode::Mov, std::move(labels), tokenStreamIndex,
                           {NewRegisterOperand(reg),
                            NewMemoryOperand(Register::Rip, OperandSize::Bits64, symbol, elf::Relocation::GotPcRel)});
}

// Null is dropped, so the result of Location can be passed straight in: without a debug unit it is
// null and nothing is queued.
void assemblyCodeUnit::DeferDirective(DirectivePtr directive) {
  if (directive) pendingDirectives_.push_back(std::move(directive));
}

std::vector<DirectivePtr> assemblyCodeUnit::TakeDeferredDirectives() {
  std::vector<DirectivePtr> taken = std::move(pendingDirectives_);
  // A moved-from vector is valid but its contents are unspecified; the clear makes sure the queue
  // is empty.
  pendingDirectives_.clear();
  return taken;
}

Instruction* assemblyCodeUnit::LastInstruction() { return instructions_.Back(); }

// The kinds for zero fill and data images lead to .bss and .data, which are writable despite the
// names of the kinds. A value outside the cases falls out of the switch and raises, so the
// function does not return without a section.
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
  // The kind is read before the item is moved from in the next statement.
  DataSection& section = SectionOf(item.Kind);
  section.Append(std::move(item));
}

// The position is ignored: the answer is the same everywhere, the nine general registers and
// sixteen xmm registers that a System V call may overwrite, 25 in all. The loop needs Xmm0 to
// Xmm15 to be consecutive in Register.
std::vector<Register> assemblyCodeUnit::CallerSavedRegistersAt(std::int64_t) const {
  std::vector<Register> registers = {Register::Rax, Register::Rcx, Register::Rdx, Register::Rsi, Register::Rdi,
                                     Register::R8,  Register::R9,  Register::R10, Register::R11};
  for (int r = static_cast<int>(Register::Xmm0); r <= static_cast<int>(Register::Xmm15); ++r) {
    registers.push_back(Register(r));
  }
  return registers;
}

// Names occur in two kinds of operand, a label and the symbol of a memory operand; the others are
// passed over. The operands are changed in place.
void LabelRenames::Apply(Instruction& instruction) const {
  if (!Any()) return;
  for (const OperandPtr& operand : instruction.Operands) {
    if (operand->Kind == OperandKind::Label) Rename(operand->Label);
    if (operand->Kind == OperandKind::Memory) Rename(operand->Memory.Symbol);
  }
}

// Renames in two passes. Definitions get .L in front, as in .Lrt.follow_static_link.loop, and then
// each instruction's operands follow. The defined pointers lead into the instructions' own label
// lists, so those lists must not grow or shrink between the search and the insert.
void assemblyCodeUnit::localizeInternalLabels() {
  const std::vector<Instruction*> list = instructions_.ToSlice();
  const LabelRenames renames = findLocalLabels(list);
  for (std::string* label : renames.defined) label->insert(0, ".L");
  for (Instruction* instruction : list) renames.Apply(*instruction);
}

// A label stays as it is if it is a symbol of the scope, if a directive names it, or if the text
// already written keeps it. Besides searching, this function already renames the jump tables;
// instructions are left to the caller.
LabelRenames assemblyCodeUnit::findLocalLabels(const std::vector<Instruction*>& list) {
  LabelRenames renames;
  holvet::placement::NameIndex<bool> keep;
  const auto entries = Scope_->IterateCurrent();
  for (const auto& entry : entries) keep[entry->Key()] = true;
  // One walk collects the directives' symbols and the candidates; the candidates are judged once
  // the keep set is whole.
  std::vector<std::string*>& candidates = renames.defined;
  // Stays false if no directive names a symbol. The keep set then holds scope names only, which
  // the written text keeps by itself, so the lookup for its names can be skipped further down.
  bool listSymbols = false;
  const std::size_t count = list.size();
  for (std::size_t i = 0; i < count; ++i) {
    // The directives live apart from their instructions; asking for them a few instructions
    // ahead hides most of the wait for memory on a large unit.
    if (i + 8 < count) {
      const DirectiveList& ahead = list[i + 8]->Directives;
      // (A lean row has no symbols: Get gives null, which is harmless to prefetch.)
      for (std::size_t d = 0, n = ahead.size(); d < n; ++d) __builtin_prefetch(ahead.Get(d));
    }
    Instruction* instruction = list[i];
    instruction->Directives.EachSymbol([&](const std::string& symbol) {
      keep[symbol] = true;
      listSymbols = true;
    });
    for (std::string& label : instruction->Labels) {
      // A label that is already local is passed over, or it would get a second .L.
      if (!elf::IsLocalLabel(label)) candidates.push_back(&label);
    }
  }
  // What the text written as emitted met: the names it keeps (its symbols) count for the list's
  // labels too, and the labels it defines are judged with the rest.
  const EmittedText* emitted = emitted_.get();
  // Zero without written text, so the loop over its names does not run and the null pointer is not
  // touched.
  const std::size_t emittedNames = emitted ? emitted->NameCount() : 0;
  auto emittedId = [&](const std::string& label) { return emitted ? emitted->Find(label) : std::nullopt; };
  // True removes the candidate, so its name stays. This shrinks renames.defined itself, the list
  // whose labels the caller prefixes. An id exists only when there is written text, which makes
  // the access through emitted valid.
  std::erase_if(candidates, [&](const std::string* label) {
    if (keep.find(*label) != nullptr) return true;
    const std::optional<std::uint32_t> id = emittedId(*label);
    return id && emitted->Kept(*id);
  });
  // The text keeps the scope's names itself, so only the list's symbols need a look in the keep
  // set. Its names are known by their numbers: none is entered in the index by its text.
  renames.emittedLocal.assign(emittedNames, false);
  // Only names defined in the text are judged here. One that it merely uses is settled below, when
  // a candidate of the list turns out to have the same name.
  for (std::uint32_t id = 0; id < emittedNames; ++id) {
    if (emitted->DefinedHere(id) && !emitted->Kept(id) &&
        (!listSymbols || keep.find(emitted->Name(id)) == nullptr)) {
      renames.emittedLocal[id] = true;
    }
  }
  if (!candidates.empty()) {
    // Adds up the label sizes to lay the copies end to end: for ab and cde the block has 5 bytes,
    // with views at offsets 0 and 2.
    std::size_t bytes = 0;
    for (const std::string* label : candidates) bytes += label->size();
    // Sized once: the index views the block, which never moves.
    renames.texts.resize(bytes);
    renames.renamed.reserve(candidates.size());
    char* at = renames.texts.data();
    for (const std::string* label : candidates) {
      // The index needs copies, because the caller inserts .L into the original strings before it
      // looks up the operands.
      std::memcpy(at, label->data(), label->size());
      renames.renamed[std::string_view(at, label->size())] = true;
      at += label->size();
      // A name the text only uses may be a label of the list.
      if (const std::optional<std::uint32_t> id = emittedId(*label)) renames.emittedLocal[*id] = true;
    }
  }
  // The text is handed on only if at least one of its names becomes local.
  if (std::find(renames.emittedLocal.begin(), renames.emittedLocal.end(), true) != renames.emittedLocal.end()) {
    renames.emitted = emitted;
  }
  // Jump tables hold label names as data, and these must change with the definitions or they would
  // point at names that no longer exist. The renamed set has to be complete by now. Elements that
  // are not text are skipped.
  for (elf::ReadOnlyDataItem& item : RoJumpTableSection_.Content) {
    if (auto* values = std::get_if<elf::ValueList>(&item.Values.data)) {
      for (elf::Value& element : *values) {
        if (auto* text = std::get_if<std::string>(&element.data)) renames.Rename(*text);
      }
    }
  }
  return renames;
}

bool assemblyCodeUnit::HasDebugInformation() const { return debug_ && debug_->HasDebugInformation(); }

void assemblyCodeUnit::ActivateFunctionFile(const std::string& functionName) {
  if (debug_) debug_->ActivateFunctionFile(functionName);
}

namespace {

// An absent directive becomes null, which DeferDirective accepts and drops.
DirectivePtr Share(std::optional<elf::Directive> directive) {
  if (!directive) return nullptr;
  return std::make_shared<elf::Directive>(std::move(*directive));
}

}  // namespace

DirectivePtr assemblyCodeUnit::Location(std::int64_t tokenStreamIndex, elf::Debugger flags,
                                        const std::vector<std::string>& comments) {
  if (!debug_) return nullptr;
  return Share(debug_->Location(tokenStreamIndex, flags, comments));
}

DirectivePtr assemblyCodeUnit::DeclarationLocation(const std::string& name, std::int64_t tokenStreamIndex,
                                                   elf::Debugger flags, const std::vector<std::string>& comments) {
  if (!debug_) return nullptr;
  return Share(debug_->DeclarationLocation(name, tokenStreamIndex, flags, comments));
}

// Gives the directive by value, where Location puts it in a shared object of its own. Without a
// debug unit the result is empty.
std::optional<elf::Directive> assemblyCodeUnit::LocationValue(std::int64_t tokenStreamIndex, elf::Debugger flags,
                                                              const std::vector<std::string>& comments) {
  if (!debug_) return std::nullopt;
  return debug_->Location(tokenStreamIndex, flags, comments);
}

std::optional<elf::Directive> assemblyCodeUnit::NotedLocationValue(std::int64_t tokenStreamIndex, elf::Debugger flags,
                                                                   std::string_view note) {
  if (!debug_) return std::nullopt;
  return debug_->NotedLocation(tokenStreamIndex, flags, note);
}

std::optional<elf::Directive> assemblyCodeUnit::DeclarationLocationValue(const std::string& name,
                                                                         std::int64_t tokenStreamIndex,
                                                                         elf::Debugger flags,
                                                                         const std::vector<std::string>& comments) {
  if (!debug_) return std::nullopt;
  return debug_->DeclarationLocation(name, tokenStreamIndex, flags, comments);
}

// Does nothing without a debug unit, so callers need not ask first; the same holds for
// RecordInlineRun.
void assemblyCodeUnit::RecordInlineSite(std::int64_t site, const std::string& callee, std::int64_t tokenStreamIndex,
                                        std::int64_t fileIdentifier) {
  if (debug_) debug_->RecordInlineSite(site, callee, tokenStreamIndex, fileIdentifier);
}

void assemblyCodeUnit::RecordInlineRun(const std::string& functionName, std::int64_t site,
                                       const std::string& beginLabel, const std::string& endLabel) {
  if (debug_) debug_->RecordInlineRun(functionName, site, beginLabel, endLabel);
}

// The source keeps its rows, being const; the target gets them ahead of its own. Either pointer
// may be null, and the check for the same instruction keeps a list from being prepended to itself.
void TransferLocationRows(const Instruction* source, Instruction* target) {
  if (!source || !target || source == target) return;
  elf::PrependLocationRows(source->Directives, target->Directives);
}

}  // namespace holvet::emitter::x86_64
