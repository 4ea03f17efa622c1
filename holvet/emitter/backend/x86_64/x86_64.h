// The x86-64 instruction selector under the System V AMD64 ABI: the lowerings the emitter hands
// each quarvel instruction to, the transport every lowering moves values through, the scratch
// supplier, the adapter that shows the x86-64 assembly code unit as the back end's
// `AssemblyCodeUnit`, operand admission, the optimization facts and the optimizer adapter.
//
// The lowerings keep no state: one record of each kind serves a whole compilation unit, and the
// emitter passes itself, as the context, to every call. The emitter's System V AMD64 target
// builds the records in this order: NewAssemblyCodeUnit, NewTransport, NewFunctionLowering,
// NewStorageLowering, the zero-state lowerings, NewScratchSupplier (the placement's caller-saved
// scratch pool) and NewOptimizer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "holvet/emitter/backend/backend.h"
#include "holvet/emitter/backend/optimization.h"
#include "holvet/emitter/backend/seam.h"
#include "holvet/emitter/elf/directive_store.h"
#include "holvet/emitter/x86_64/unit.h"
#include "holvet/placement/placement.h"
#include "ostel/errors/errors.h"
#include "ostel/platform/platform.h"
#include "ostel/typesystem/registry.h"

namespace holvet::emitter::x86_64 {
class assemblyCodeUnit;
}  // namespace holvet::emitter::x86_64

namespace holvet::emitter::backend::x86_64 {

namespace model = holvet::emitter::x86_64;
using backend::Labels;
class SelectorOperand;

// ---- Messages ------------------------------------------------------------------------------

inline constexpr ostel::errors::Failure kUnsupportedOperandKind = 25001;
inline constexpr ostel::errors::Failure kUnsupportedAssemblyCodeUnit = 25002;
inline constexpr ostel::errors::Failure kUnsupportedHomeKind = 25003;
inline constexpr ostel::errors::Failure kUnsupportedRegisterClass = 25004;
inline constexpr ostel::errors::Failure kNoScratchRegister = 25005;
inline constexpr ostel::errors::Failure kNoInverseConditionalJump = 25006;

// Fills the package's message table and the guard lowering's inverse conditional jumps. Called
// once at start-up, before any worker runs; both tables are only read afterwards. Calling it
// again does nothing.
void Initialize();
// The message table (25001-25006); the tables are filled on first use when Initialize was not
// called.
const ostel::errors::FailureMap& Failures();
// Raises the package's fatal emitter diagnostic.
template <class... A>
[[noreturn]] void RaiseSelectorFailure(ostel::errors::Failure code, A&&... args) {
  ostel::errors::RaiseFatal(ostel::errors::Component::Emitter, Failures(), code, nullptr, std::forward<A>(args)...);
}

// The conditional jump that holds when the mnemonic's condition does not; false for a mnemonic
// without one (only the twelve of je/jne, jb/jae, jbe/ja, jl/jge, jle/jg, jo/jno have one).
std::pair<OperationCode, bool> InverseConditionalJump(const OperationCode& jump);

// ---- Assembly unit adapter -----------------------------------------------------------------

class AssemblyCodeUnitAdapter;

// The one wrapper the adapter hands out for the instruction appended last, rebound at each append.
class InstructionAdapter final : public backend::Instruction {
 public:
  explicit InstructionAdapter(AssemblyCodeUnitAdapter* owner) : owner_(owner) {}
  void Rebind(model::Instruction* instruction) { instruction_ = instruction; }
  backend::Instruction& AppendDirective(const DirectiveOption& directive) override;
  // A directive the unit keeps.
  void AppendKept(model::DirectivePtr kept) { instruction_->AppendDirective(std::move(kept)); }
  void AppendKeptRow(const elf::LocationRow* row) { instruction_->AppendKeptRow(row); }

 private:
  model::Instruction* instruction_ = nullptr;
  AssemblyCodeUnitAdapter* owner_;
};

// The x86-64 unit behind the back end's interface; the emitter and the lowerings see only the
// interface, the optimizer adapter and the tests reach the model unit.
class AssemblyCodeUnitAdapter final : public backend::AssemblyCodeUnit {
 public:
  explicit AssemblyCodeUnitAdapter(model::AssemblyCodeUnitPtr unit) : unit_(std::move(unit)) { LearnRowMaker(); }
  // A unit made without a debug registry: its location directives are all none.
  AssemblyCodeUnitAdapter(model::AssemblyCodeUnitPtr unit, bool mayLocate)
      : mayLocate_(mayLocate), unit_(std::move(unit)) {
    LearnRowMaker();
  }

  model::AssemblyCodeUnit& Model() { return *unit_; }
  // The lowerings' append (internal.h), which reads the unit and the operand tables in line.
  friend backend::Instruction& AppendCoded(backend::AssemblyCodeUnit& unit, AssemblyCodeUnitAdapter* adapter,
                                           std::uint64_t coded, Labels& labels, std::int64_t index,
                                           const SelectorOperand* operands);
  const model::AssemblyCodeUnit& Model() const { return *unit_; }

  void ActivateFunctionFile(const std::string& sourcePath) override;
  void AppendExistingReadOnlyDataItem(elf::ReadOnlyDataItem item) override;
  backend::Instruction& AppendInstruction(const OperationCode& operation, const Labels& labels, std::int64_t index,
                                          std::vector<OperandPtr> operands) override;
  backend::Instruction& AppendPrefixedInstruction(const OperationCode& prefix, const OperationCode& operation,
                                                  const Labels& labels, std::int64_t index,
                                                  std::vector<OperandPtr> operands) override;
  void AppendReadOnlyDataItem(elf::ReadOnlyDataKind kind, bool global, const Labels& labels, elf::Value value) override;
  void AppendRuntime() override;
  DirectiveOption DeclarationLocation(const std::string& name, std::int64_t index, elf::Debugger selector,
                                      const std::vector<std::string>& comments) override;
  void DeferDirective(const DirectiveOption& directive) override;
  Error Export(ostel::exporting::ExportFormat format, std::ostream& writer) override;
  bool HasDebugInformation() const override;
  std::int64_t InstructionCount() const override;
  BlockRanges IntermediateBlockMap() const override { return blocks_; }
  backend::Instruction* LastInstruction() override;
  DirectiveOption Location(std::int64_t index, elf::Debugger selector,
                           const std::vector<std::string>& comments) override;
  std::uint64_t NextLabelSequence() override;
  Error Print(std::ostream& writer, const std::vector<std::string>& arguments) override;
  void RecordInlineRun(const std::string& callee, std::int64_t site, const std::string& startLabel,
                       const std::string& endLabel) override;
  void RecordInlineSite(std::int64_t site, const std::string& callee, std::int64_t tokenIndex,
                        std::int64_t fileIdentifier) override;
  void SetIntermediateBlockMap(BlockRanges blocks) override { blocks_ = std::move(blocks); }
  std::vector<elf::Directive> TakeDeferredDirectives() override;
  // The model unit writes the text; once it refers to no instruction, the directives and label
  // operands kept for them go too.
  void FormatEmitted() override;

  // The selector's own append: the operands are read in place, the labels taken; the operation
  // codes were found when the mnemonics were written (a prefix of none is no prefix). As with AppendInstruction, a
  // refused instruction leaves none.
  backend::Instruction& AppendSelected(model::OperationCode prefix, model::OperationCode mnemonic, Labels& labels,
                                       std::int64_t index, std::span<const SelectorOperand> operands);
  // The same for an instruction whose one operand is the label (without a relocation), made as
  // the model's label operand at once.
  backend::Instruction& AppendSelectedToLabel(model::OperationCode mnemonic, Labels& labels, std::int64_t index,
                                              std::string&& label);
  // The same for a label the caller jumps to again and again (a failure reason's trampoline),
  // known by a small number of the caller's: its operand is made from the text on first use and
  // kept for the unit's whole life, so every jump to it shares one, as the conversion of one
  // backend operand shares it.
  backend::Instruction& AppendSelectedToKeptLabel(model::OperationCode mnemonic, Labels& labels, std::int64_t index,
                                                  std::size_t number, const std::string& label);
  // Location with at most one comment, handed down as a text (no list is made for it).
  DirectiveOption NotedLocation(std::int64_t index, elf::Debugger selector, std::string_view note);
  // Whether NotedRow makes the rows (a unit with a debug registry and the model's row maker, which
  // writes debug information).
  bool MakesRows() const { return makesRows_; }
  // Whether no operation's row can be anything but none: the unit has no debug registry, or its
  // row maker writes no debug information (which it settles when it is made, for its whole life).
  bool Rowless() const { return rowless_; }
  // The ".loc" row NotedLocation gives, made where the unit keeps it as its numbers alone (so it
  // is never moved or copied on its way to the instruction, and owns nothing to let go of); null
  // when the token has none. A row that needs a directive of its own is given in `directive`
  // instead. Only when MakesRows.
  const elf::LocationRow* NotedRow(std::int64_t index, elf::Debugger selector, std::string_view note,
                                   DirectiveOption& directive) {
    elf::LocationRow* row = rows_.Make();
    using Made = model::DebugUnit::NotedRow;
    const Made made = rowMaker_->NotedRowInto(*row, index, selector, note);
    if (made == Made::Made) [[likely]] return row;
    rows_.Unmake();
    if (made == Made::NeedsDirective) directive = rowMaker_->NotedLocation(index, selector, note);
    return nullptr;
  }
  // A kept row handed to the first instruction a lowering's frame appends next (a transport
  // operation that takes over an operation's pending row appends it through a frame of its own);
  // Reclaim takes it back when it is still waiting and gives null otherwise.
  void AwaitRow(const elf::LocationRow* row) { awaiting_ = row; }
  const elf::LocationRow* ReclaimRow(const elf::LocationRow* row) {
    if (awaiting_ != row) return nullptr;
    awaiting_ = nullptr;
    return row;
  }
  // Attaches a kept row to an instruction appended through the unit (whatever the adapter hands
  // out is its one wrapper). Inline: nearly every operation's first instruction gets its row here.
  void AttachKept(backend::Instruction& instruction, const elf::LocationRow* row) {
    static_cast<InstructionAdapter&>(instruction).AppendKeptRow(row);
  }
  // The same for the row waiting (see AwaitRow), when there is one: a frame's first instruction
  // without a directive of its own takes it.
  void AttachAwaitingRow(backend::Instruction& instruction) {
    if (awaiting_) [[unlikely]] {
      AttachKept(instruction, awaiting_);
      awaiting_ = nullptr;
    }
  }
  // The directive kept for as long as the unit lives, pointed at by a pointer that owns nothing.
  model::DirectivePtr KeepDirective(elf::Directive&& directive) { return directives_.Keep(std::move(directive)); }
  // False when the unit has no debug registry, so that no location can be anything but none.
  bool MayLocate() const { return mayLocate_; }

 private:
  void LearnRowMaker() {
    x86Unit_ = ConcreteUnit(unit_.get());
    rowMaker_ = unit_ ? unit_->RowMaker() : nullptr;
    const bool writesDebug = rowMaker_ != nullptr && rowMaker_->HasDebugInformation();
    makesRows_ = mayLocate_ && writesDebug;
    rowless_ = !mayLocate_ || (rowMaker_ != nullptr && !writesDebug);
  }
  bool mayLocate_ = true;
  bool makesRows_ = false;
  bool rowless_ = false;
  // The model unit as its own type, when it is the x86-64 unit: the appends hold and link their
  // instruction through it without a virtual call. None for any other unit.
  static model::assemblyCodeUnit* ConcreteUnit(model::AssemblyCodeUnit* unit);
  model::Instruction* HoldNew();
  model::Instruction* AppendHeld(model::Instruction* held);
  backend::Instruction& AppendToLabelOperand(model::OperationCode mnemonic, Labels& labels, std::int64_t index,
                                             model::Operand* label);
  void FillHeld(model::Instruction* held, model::OperationCode prefix, model::OperationCode mnemonic, Labels& labels,
                std::int64_t index, std::span<const SelectorOperand> operands);
  backend::Instruction& AppendSelectedToModel(model::OperationCode prefix, model::OperationCode mnemonic,
                                              Labels& labels, std::int64_t index,
                                              std::span<const SelectorOperand> operands);
  model::assemblyCodeUnit* x86Unit_ = nullptr;
  // The process-wide model operand of each register, by its number, reached without the
  // selector's tables being looked up for every operand.
  static const model::OperandPtr* RegisterOperandTable();
  const model::OperandPtr* registerOperands_ = RegisterOperandTable();
  // The model unit's debug unit, asked for the rows without the model's call in between.
  const model::DebugUnit* rowMaker_ = nullptr;
  // The kept row waiting for the next append (see AwaitRow).
  const elf::LocationRow* awaiting_ = nullptr;
  BlockRanges blocks_;
  // The wrapper of the last appended instruction, handed out by reference and valid until the next
  // append (one wrapper, rebound, so an append allocates nothing for it).
  backend::Instruction& Wrap(model::Instruction* instruction);
  InstructionAdapter last_{this};
  // The operands converted for the model, memory operands without a symbol shared per unit (a
  // frame slot is addressed the same way again and again; model operands are never changed in
  // place except for label and symbol renames, which such an operand lacks).
  // Integer immediates are shared the same way, by kind and value. A label is only ever renamed
  // to the one local form of its text, whichever instruction it is met in, so the uses of one
  // backend label operand share one model operand too.
  model::OperandList Convert(std::span<const OperandPtr> operands);
  void ConvertInto(model::OperandList& out, std::span<const OperandPtr> operands);
  void ConvertInto(model::OperandList& out, std::span<const SelectorOperand> operands);
  model::OperandPtr ConvertOne(const OperandPtr& operand);
  void PushConverted(model::OperandList& out, const OperandPtr& operand);
  model::Operand* Known(const SelectorOperand& op, const model::OperandPtr* registers);
  void PushMade(model::OperandList& out, const SelectorOperand& op);
  model::OperandPtr ConvertShared(const backend::Operand& operand);
  // The shared operands of a frame slot and of an integer immediate held as model numbers, made
  // on first use, with a direct-mapped table of the recent ones in front of each map.
  model::Operand* SharedMemoryOperand(std::uint64_t key, const SelectorOperand& op);
  model::Operand* SharedImmediateOperand(const SelectorOperand& op);
  model::Operand* OwnImmediateOperand(const SelectorOperand& op);
  struct RecentShared {
    std::uint64_t key = 0;
    model::Operand* operand = nullptr;
  };
  struct RecentImmediate {
    std::uint64_t bits = 0;
    std::uint8_t kind = 0;
    model::Operand* operand = nullptr;
  };
  // A unit's frame slots are a few thousand (the functions share most offsets), met in every
  // function; its immediates are mostly met once, so a larger table would only hold them longer.
  static constexpr int kRecentMemoryBits = 12;
  static constexpr int kRecentImmediateBits = 10;
  static std::size_t RecentMemorySlot(std::uint64_t key) {
    return (key * 0x9E3779B97F4A7C15ull) >> (64 - kRecentMemoryBits);
  }
  static std::size_t RecentImmediateSlot(const SelectorOperand& op);
  std::vector<RecentShared> recentMemory_ = std::vector<RecentShared>(std::size_t{1} << kRecentMemoryBits);
  std::vector<RecentImmediate> recentImmediates_ = std::vector<RecentImmediate>(std::size_t{1} << kRecentImmediateBits);
  std::unordered_map<std::uint64_t, model::Operand*> memoryOperands_;
  std::unordered_map<std::uint64_t, model::Operand*> immediateOperands_[9];
  // The shared operands themselves, made in place instead of a shared block each.
  elf::KeptStore<model::Operand> sharedOperands_;
  // The model operand last converted from a backend operand, by the backend operand's address
  // (room for the frame slots of a large function, which the recent-operand tables hand out again).
  struct ConvertedOperand {
    OperandPtr from;
    model::OperandPtr to;
  };
  static constexpr int kConvertedBits = 11;
  std::vector<ConvertedOperand> converted_ = std::vector<ConvertedOperand>(std::size_t{1} << kConvertedBits);
  // The operands made for one instruction alone: the label operands of the jumps and calls
  // appended to a label by its text, and the immediates met once. Made in place here instead of
  // one allocation each (in blocks of hundreds: a deque's block holds three), and let go of with
  // the function's text.
  elf::KeptStore<model::Operand> freshOperands_;
  // The kept label operands of AppendSelectedToKeptLabel by the caller's number (null before
  // first use); they live in the shared operands' store.
  std::vector<model::Operand*> keptLabels_;
  // The directives attached through the selector (most are the ".loc" rows, one per operation),
  // kept here the same way instead of a shared block each.
  elf::DirectiveStore directives_;
  elf::RowStore rows_;
  // The operands shared per unit are held in the store above; the instructions get pointers that
  // own nothing, so handing them out never touches a shared count. Declared last, the unit is
  // destroyed first, while the operands it points at still live.
  model::AssemblyCodeUnitPtr unit_;
};

// The model unit made from the configuration (copied field by field) and the one registry, when
// present, wrapped without a block map.
std::unique_ptr<AssemblyCodeUnitAdapter> NewAssemblyCodeUnit(holvet::debugging::DebugInformation* debugInformation,
                                                             const AssemblyCodeUnitConfiguration& configuration);

// ---- Register bridge and operands ----------------------------------------------------------

// The model register of a backend name (any case); register 0 for an unknown name.
model::Register toAMD64Register(const Register& name);
std::vector<model::Register> toAMD64Registers(const std::vector<Register>& names);
// The lower-case name; empty for register 0.
Register toBackendRegister(model::Register reg);
std::vector<Register> toBackendRegisters(const std::vector<model::Register>& registers);
// The view of the register's family at the size and true; the name and false when the register
// has no family view of that size (an xmm register, rip, an unknown name).
std::pair<Register, bool> registerWithOperandSize(const Register& name, OperandSize size);

// The model operand of a backend operand: the shared register operands for known registers, a
// fresh operand otherwise. An unknown kind raises 25001; a relocation other than none or
// GOT-relative the model's 20013.
model::OperandPtr toAMD64Operand(const backend::Operand& operand);
std::vector<model::OperandPtr> toAMD64Operands(const std::vector<OperandPtr>& operands);

OperandPtr registerOperand(const Register& reg);
OperandPtr memoryOperand(const Register& base, OperandSize size, std::int64_t offset);
OperandPtr memoryOperand(const Register& base, OperandSize size, std::int64_t offset, const std::string& symbol);
OperandPtr immediateOperand(std::int64_t value);
OperandPtr labelOperand(const std::string& label);

// The offset and base of a frame-slot home; any other kind raises 25003.
std::pair<std::int64_t, Register> requireStackHome(const Home& home);
// [base + offset] of the size for a frame slot, the register's view of the size (or the register
// as named when it has none) for a register home; any other kind raises 25003.
OperandPtr homeOperand(const Home& home, OperandSize size);

// ---- Scratch supplier ----------------------------------------------------------------------

// The general-purpose pool is the given names in order; the floating-point pool is xmm0, xmm1.
// Class 3 and above raise 25004; a pool whose every register conflicts with the exclusions
// raises 25005. Nothing is remembered between calls.
std::unique_ptr<ScratchSupplier> NewScratchSupplier(const std::vector<std::string>& names);

// ---- Lowerings -----------------------------------------------------------------------------

std::unique_ptr<backend::Transport> NewTransport(const ostel::typesystem::TypeRegistry* typeRegistry);
// Calls, prologue, epilogue and return values; the transport must outlive the lowering.
std::unique_ptr<FunctionLowering> NewFunctionLowering(backend::Transport* transport,
                                                      const ostel::typesystem::TypeRegistry* typeRegistry);
std::unique_ptr<RuntimeFailureLowering> NewRuntimeFailureLowering();
// The storage lowering moves scalars and aggregates through the transport, which must outlive it
// (a lowering that only loads and normalizes indexes may have none).
std::unique_ptr<StorageLowering> NewStorageLowering(backend::Transport* transport);
std::unique_ptr<OperationLowering> NewOperationLowering();
std::unique_ptr<BitSequenceLowering> NewBitSequenceLowering();
std::unique_ptr<WideIntegerLowering> NewWideIntegerLowering();
std::unique_ptr<ControlLowering> NewControlLowering();
std::unique_ptr<LiteralLowering> NewLiteralLowering();

// ---- Facts and optimizer -------------------------------------------------------------------

// The facts the peephole optimizer asks, worked out for the unit when first asked. The block list
// gives each control-flow block's id, its function's name and the program point of its last
// quarvel instruction (negative for an empty block). Either oracle may be absent;
// the placement must outlive the facts.
struct FactsBlock {
  std::int64_t Id = 0;
  std::string Function;
  std::int64_t ExitPoint = -1;
};
std::unique_ptr<OptimizationFacts> NewOptimizationFacts(std::vector<FactsBlock> blocks,
                                                        const placement::Result& placement, LiveOutOracle liveOut,
                                                        LiveHullOracle liveHull);

// The x86-64 peephole optimizer behind the back end's interface, run over the adapter's model unit
// and block ranges with the facts; a unit that is not this package's adapter raises 25002 naming
// its type. The two instruction counts are left to the emitter.
std::unique_ptr<Optimizer> NewOptimizer(const ostel::platform::Abi* abi, ostel::platform::Optimization optimization);

}  // namespace holvet::emitter::backend::x86_64
