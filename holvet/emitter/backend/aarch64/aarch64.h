// The AArch64 instruction selector under AAPCS64: the lowerings the emitter hands each quarvel
// instruction to, the transport, the scratch suppliers, the adapter that shows the AArch64
// assembly code unit as the back end's `AssemblyCodeUnit`, the optimization facts and the
// optimizer adapter.
//
// The lowerings keep no state: one record of each kind serves a whole compilation unit, and the
// emitter passes itself, as the context, to every call. The function lowering keeps the transport
// it is given but moves values through the emission functions directly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "holvet/emitter/aarch64/unit.h"
#include "holvet/emitter/backend/backend.h"
#include "holvet/emitter/backend/optimization.h"
#include "holvet/emitter/backend/optimizer/framework.h"
#include "holvet/emitter/backend/optimizer/result.h"
#include "holvet/emitter/backend/seam.h"
#include "holvet/placement/placement.h"
#include "ostel/errors/errors.h"
#include "ostel/platform/platform.h"
#include "ostel/typesystem/registry.h"

namespace holvet::emitter::backend::aarch64 {

namespace model = holvet::emitter::aarch64;
using backend::Labels;

// ---- Messages ------------------------------------------------------------------------------

inline constexpr ostel::errors::Failure kUnsupportedOperandKind = 24001;
inline constexpr ostel::errors::Failure kUnsupportedAssemblyCodeUnit = 24002;
inline constexpr ostel::errors::Failure kUnsupportedHomeKind = 24003;
inline constexpr ostel::errors::Failure kUnsupportedRegisterClass = 24004;
inline constexpr ostel::errors::Failure kNoScratchRegister = 24005;
inline constexpr ostel::errors::Failure kNoInverseConditionalBranch = 24006;

// Fills the message table, the inverse branches and the register tables. Called once at start-up,
// before any worker runs; the tables are only read afterwards, and a first use fills them when
// this was not called. Calling it again does nothing.
void Initialize();
// The message table (24001-24006).
const ostel::errors::FailureMap& Failures();
template <class... A>
[[noreturn]] void RaiseSelectorFailure(ostel::errors::Failure code, A&&... args) {
  ostel::errors::RaiseFatal(ostel::errors::Component::Emitter, Failures(), code, nullptr, std::forward<A>(args)...);
}

// The conditional branch that holds when the given one's does not: the pairs b.eq/b.ne, b.lo/b.hs,
// b.ls/b.hi, b.lt/b.ge, b.le/b.gt and b.vc/b.vs, spelled exactly so; false for anything else.
std::pair<OperationCode, bool> InverseConditionalBranch(const OperationCode& branch);

// ---- Assembly unit adapter -----------------------------------------------------------------

class AssemblyCodeUnitAdapter;

// The handle of the instruction appended last: one wrapper, rebound at each append.
class InstructionAdapter final : public backend::Instruction {
 public:
  void Rebind(model::Instruction* instruction) { instruction_ = instruction; }
  model::Instruction* Model() const { return instruction_; }
  backend::Instruction& AppendDirective(const DirectiveOption& directive) override;

 private:
  model::Instruction* instruction_ = nullptr;
};

// The AArch64 unit behind the back end's interface, with the block map the emitter sets.
class AssemblyCodeUnitAdapter final : public backend::AssemblyCodeUnit {
 public:
  explicit AssemblyCodeUnitAdapter(model::AssemblyCodeUnitPtr unit) : unit_(std::move(unit)) {}

  model::AssemblyCodeUnit& Model() { return *unit_; }
  const model::AssemblyCodeUnit& Model() const { return *unit_; }

  void ActivateFunctionFile(const std::string& function) override { unit_->ActivateFunctionFile(function); }
  void AppendExistingReadOnlyDataItem(elf::ReadOnlyDataItem item) override;
  // The mnemonic and operands converted; an operand the model cannot take is refused before
  // anything is appended.
  backend::Instruction& AppendInstruction(const OperationCode& operation, const Labels& labels, std::int64_t index,
                                          std::vector<OperandPtr> operands) override;
  backend::Instruction& AppendPrefixedInstruction(const OperationCode& prefix, const OperationCode& operation,
                                                  const Labels& labels, std::int64_t index,
                                                  std::vector<OperandPtr> operands) override;
  void AppendReadOnlyDataItem(elf::ReadOnlyDataKind kind, bool global, const Labels& labels, elf::Value value) override;
  void AppendRuntime() override { unit_->AppendRuntime(); }
  DirectiveOption DeclarationLocation(const std::string& name, std::int64_t index, elf::Debugger selector,
                                      const std::vector<std::string>& comments) override;
  void DeferDirective(const DirectiveOption& directive) override;
  // A text export relays far branches first, as Print does.
  Error Export(ostel::exporting::ExportFormat format, std::ostream& writer) override;
  bool HasDebugInformation() const override { return unit_->HasDebugInformation(); }
  std::int64_t InstructionCount() const override { return unit_->InstructionCount(); }
  BlockRanges IntermediateBlockMap() const override { return blocks_; }
  backend::Instruction* LastInstruction() override;
  DirectiveOption Location(std::int64_t index, elf::Debugger selector,
                           const std::vector<std::string>& comments) override;
  std::uint64_t NextLabelSequence() override { return unit_->NextLabelSequence(); }
  // Relays every conditional and compare branch whose label lies out of its reach first
  // (RelayFarBranches), then writes the unit.
  Error Print(std::ostream& writer, const std::vector<std::string>& arguments) override;
  void RecordInlineRun(const std::string& callee, std::int64_t site, const std::string& startLabel,
                       const std::string& endLabel) override {
    unit_->RecordInlineRun(callee, site, startLabel, endLabel);
  }
  void RecordInlineSite(std::int64_t site, const std::string& callee, std::int64_t tokenIndex,
                        std::int64_t fileIdentifier) override {
    unit_->RecordInlineSite(site, callee, tokenIndex, fileIdentifier);
  }
  void SetIntermediateBlockMap(BlockRanges blocks) override { blocks_ = std::move(blocks); }
  std::vector<elf::Directive> TakeDeferredDirectives() override;

  // The selector's own append: the model operation and operands as they are, the labels taken.
  model::Instruction* AppendModel(model::OperationCode operation, std::vector<std::string>&& labels,
                                  std::int64_t index, model::OperandList&& operands) {
    return unit_->AppendInstruction(operation, std::move(labels), index, std::move(operands));
  }
  // The location directives as the model keeps them, for the selector's own frames.
  model::DirectivePtr ModelLocation(std::int64_t index, elf::Debugger selector, std::string_view comment);
  model::DirectivePtr ModelDeclarationLocation(const std::string& name, std::int64_t index, std::string_view comment);

  // A conditional branch, cbz or cbnz reaches 1 MiB either way. Each one whose label lies farther
  // becomes the inverse branch over an unconditional `b` to the label, until no branch is out of
  // reach (each instruction is 4 bytes, so a relay can push another branch out of reach). Gives
  // the number of branches relayed.
  std::int64_t RelayFarBranches();

 private:
  backend::Instruction& Wrap(model::Instruction* instruction);
  InstructionAdapter last_;
  BlockRanges blocks_;
  model::AssemblyCodeUnitPtr unit_;
};

// The model unit made from the configuration and the registry, when given, wrapped with an empty
// block map.
std::unique_ptr<AssemblyCodeUnitAdapter> NewAssemblyCodeUnit(holvet::debugging::DebugInformation* debugInformation,
                                                             const AssemblyCodeUnitConfiguration& configuration);

// ---- Register bridge and operands ----------------------------------------------------------

// The model register of a backend name in any case; register 0 for a name the tables lack.
model::Register toAArch64Register(const Register& name);
std::vector<model::Register> toAArch64Registers(const std::vector<Register>& names);
// The lower-case name; empty for register 0.
Register toBackendRegister(model::Register reg);
std::vector<Register> toBackendRegisters(const std::vector<model::Register>& registers);

// Backend operands of model registers.
OperandPtr registerOperand(model::Register reg);
OperandPtr memoryOperand(model::Register base, std::int64_t bits, std::int64_t offset);

// The model operand of a backend operand. A register name the tables lack is 24001 naming it;
// a kind outside 0-3 is 24001 with the kind; got_pc_rel is the model's 24101.
model::OperandPtr toAArch64Operand(const backend::Operand& operand);
model::OperandList toAArch64Operands(const std::vector<OperandPtr>& operands);

// The offset and base of a frame-slot home; any other kind is 24003 with the kind.
std::pair<std::int64_t, model::Register> requireStackHome(const Home& home);

// ---- Scratch suppliers ---------------------------------------------------------------------

// The general-purpose pool is the names in order (any case); the floating-point pool is d16, d17.
// A class other than 1 and 2 is 24004; a pool whose every register shares a family with a name to
// avoid, or a width the first free register has no form of, is 24005. Nothing is remembered
// between calls.
std::unique_ptr<ScratchSupplier> NewScratchSupplier(const std::vector<std::string>& names);
// A supplier that asks the inner one with x10 added to every exclusion: the prologue of a nested
// function keeps the depth difference there until it creates the static link.
std::unique_ptr<ScratchSupplier> NewDepthReservingScratchSupplier(ScratchSupplier& inner);

// ---- Lowerings -----------------------------------------------------------------------------

std::unique_ptr<backend::Transport> NewTransport(const ostel::typesystem::TypeRegistry* typeRegistry);
// Calls, prologue, epilogue, return values and the failure channel.
std::unique_ptr<FunctionLowering> NewFunctionLowering(backend::Transport* transport,
                                                      const ostel::typesystem::TypeRegistry* typeRegistry);
std::unique_ptr<RuntimeFailureLowering> NewRuntimeFailureLowering();
// Named storage, the operations, bit sequences, wide integers, jumps and literals.
std::unique_ptr<StorageLowering> NewStorageLowering(backend::Transport* transport);
std::unique_ptr<OperationLowering> NewOperationLowering();
std::unique_ptr<BitSequenceLowering> NewBitSequenceLowering();
std::unique_ptr<WideIntegerLowering> NewWideIntegerLowering();
std::unique_ptr<ControlLowering> NewControlLowering();
std::unique_ptr<LiteralLowering> NewLiteralLowering();

// ---- Facts and optimizer -------------------------------------------------------------------

// One control-flow block as the facts see it: its id, its function's name and the program point
// of its last quarvel instruction (negative for an empty block).
struct FactsBlock {
  std::int64_t Id = 0;
  std::string Function;
  std::int64_t ExitPoint = -1;
};
// The facts, worked out whole when made and only read afterwards, so that peephole workers may ask
// them at once. Either oracle may be absent (the live-out oracle must be safe to call from several
// threads); the placement must outlive the facts.
std::unique_ptr<OptimizationFacts> NewOptimizationFacts(std::vector<FactsBlock> blocks,
                                                        const placement::Result& placement, LiveOutOracle liveOut,
                                                        LiveHullOracle liveHull);

// What the optimizer adapter drives: a peephole pass over the model unit's instruction list, which
// holds what the pass links in (its block anchors, its new instructions).
class PeepholePass {
 public:
  virtual ~PeepholePass() = default;
  virtual backend::optimizer::PeepholeOutcome Peephole(model::AssemblyCodeUnit& unit, const BlockRanges& blocks,
                                                       const OptimizationFacts& facts) = 0;
};
// The adapter over the pass; a unit that is not this package's adapter is 24002 naming its type.
std::unique_ptr<Optimizer> NewOptimizerAdapter(std::unique_ptr<PeepholePass> pass);
// The adapter over the stand-in pass, which changes nothing and counts nothing, until the AArch64
// peephole patterns exist.
std::unique_ptr<Optimizer> NewOptimizer(const ostel::platform::Abi* abi, ostel::platform::Optimization optimization);

}  // namespace holvet::emitter::backend::aarch64
