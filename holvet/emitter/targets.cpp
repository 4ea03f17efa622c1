// The two backend targets and the table that picks one for a platform.
//
// Each target is a record without fields. Supports, LiteralFoldsInPlace and the guard stubs' size
// are the targets' own; the other factories make the instruction selector's objects.
#include <memory>
#include <vector>

#include "holvet/emitter/backend/aarch64/aarch64.h"
#include "holvet/emitter/backend/aarch64/optimizer/optimizer.h"
#include "holvet/emitter/backend/x86_64/x86_64.h"
#include "holvet/emitter/emitter.h"

namespace holvet::emitter {

namespace {

using ostel::platform::ApplicationBinaryInterface;
using ostel::platform::InstructionProfile;
using ostel::platform::InstructionSetArchitecture;
using ostel::platform::OperatingSystem;
using ostel::platform::Optimization;
using ostel::platform::StringEncoding;
using ostel::platform::TargetPlatform;
namespace x86 = backend::x86_64;
namespace arm = backend::aarch64;
namespace armpeep = backend::aarch64::optimizer;

// The AArch64 peephole optimizer as the pass the selector's optimizer adapter drives.
class aarch64PeepholePass final : public arm::PeepholePass {
 public:
  explicit aarch64PeepholePass(std::unique_ptr<armpeep::Optimizer> optimizer) : optimizer_(std::move(optimizer)) {}
  backend::optimizer::PeepholeOutcome Peephole(arm::model::AssemblyCodeUnit& unit, const backend::BlockRanges& blocks,
                                               const backend::OptimizationFacts& facts) override {
    return optimizer_->Peephole(unit, blocks, &facts);
  }

 private:
  std::unique_ptr<armpeep::Optimizer> optimizer_;
};

bool EncodingSupported(StringEncoding encoding) {
  return encoding == StringEncoding::Utf8 || encoding == StringEncoding::Utf32;
}

// Each control-flow block as the facts see it: its id, its function and the program point of its
// last instruction (-1 for an empty block), so that the selectors need not read the graph.
template <class Block>
std::vector<Block> FactsBlocksOf(const cfg::ControlFlowGraph& graph) {
  std::vector<Block> blocks;
  blocks.reserve(graph.Blocks().size());
  for (const cfg::BasicBlock* block : graph.Blocks()) {
    const auto& instructions = block->Instructions();
    blocks.push_back({block->Id(), block->FunctionName(), instructions.empty() ? -1 : instructions.back()->ProgramPoint});
  }
  return blocks;
}

std::vector<std::string> PoolNames(const std::vector<placement::RegisterName>& pool) {
  std::vector<std::string> names;
  names.reserve(pool.size());
  for (const placement::RegisterName& name : pool) names.push_back(name.String());
  return names;
}

// The System V AMD64 target builds the x86-64 instruction selector's records.
class systemVAMD64BackendTarget final : public backendTarget {
 public:
  bool AdmitsOperand(backend::OperandFamily family, const ostel::typesystem::TypeDescriptor* type) const override {
    return backend::AdmitsOperand(family, type);
  }
  // Every 64-bit value can be moved as an immediate.
  bool LiteralFoldsInPlace(std::int64_t) const override { return true; }
  std::unique_ptr<AssemblyCodeUnit> NewAssemblyCodeUnit(const AssemblyCodeUnitConfiguration& configuration,
                                                        debugging::DebugInformation* debug) const override {
    return x86::NewAssemblyCodeUnit(debug, configuration);
  }
  std::unique_ptr<backend::BitSequenceLowering> NewBitSequenceLowering() const override {
    return x86::NewBitSequenceLowering();
  }
  std::unique_ptr<backend::ControlLowering> NewControlLowering() const override { return x86::NewControlLowering(); }
  std::unique_ptr<backend::FunctionLowering> NewFunctionLowering(
      backend::Transport& transport, const ostel::typesystem::TypeRegistry& registry) const override {
    return x86::NewFunctionLowering(&transport, &registry);
  }
  std::unique_ptr<backend::LiteralLowering> NewLiteralLowering() const override { return x86::NewLiteralLowering(); }
  std::unique_ptr<backend::OperationLowering> NewOperationLowering() const override {
    return x86::NewOperationLowering();
  }
  // The facts see each block's function and the program point of its last instruction.
  std::unique_ptr<backend::OptimizationFacts> NewOptimizationFacts(const cfg::ControlFlowGraph& graph,
                                                                   const placement::Result& placement,
                                                                   const backend::LiveOutOracle& liveOut,
                                                                   const backend::LiveHullOracle& liveHull) const override {
    return x86::NewOptimizationFacts(FactsBlocksOf<x86::FactsBlock>(graph), placement, liveOut, liveHull);
  }
  // The only profile, SSE2, has no fused multiply-add: the optimizer never sees the contraction
  // bit, so it cannot plant FMA instructions the processor may lack.
  std::unique_ptr<backend::Optimizer> NewOptimizer(const ostel::typesystem::AbiPtr& abi,
                                                   Optimization optimization) const override {
    return x86::NewOptimizer(abi.get(), optimization & ~Optimization::FpContract);
  }
  std::unique_ptr<backend::RuntimeFailureLowering> NewRuntimeFailureLowering() const override {
    return x86::NewRuntimeFailureLowering();
  }
  std::unique_ptr<backend::ScratchSupplier> NewScratchSupplier(
      const std::vector<placement::RegisterName>& pool) const override {
    return x86::NewScratchSupplier(PoolNames(pool));
  }
  std::unique_ptr<backend::StorageLowering> NewStorageLowering(backend::Transport& transport) const override {
    return x86::NewStorageLowering(&transport);
  }
  std::unique_ptr<backend::Transport> NewTransport(const ostel::typesystem::TypeRegistry& registry) const override {
    return x86::NewTransport(&registry);
  }
  std::unique_ptr<backend::WideIntegerLowering> NewWideIntegerLowering() const override {
    return x86::NewWideIntegerLowering();
  }
  bool Supports(const TargetPlatform& p) const override {
    return p.OperatingSystem == OperatingSystem::Linux && p.InstructionSetArchitecture == InstructionSetArchitecture::Amd64 &&
           p.InstructionProfile == InstructionProfile::X86_64_SSE2 && EncodingSupported(p.StringEncoding) &&
           p.ApplicationBinaryInterface == ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV;
  }
  // The peephole pass reads the whole unit (its model, block ranges, graph, temporaries and
  // liveness through the facts), so emission keeps it all.
  bool PeepholeReadsUnit() const override { return true; }
};

// The AAPCS64 target builds the AArch64 instruction selector's records.
class aarch64BackendTarget final : public backendTarget {
 public:
  bool AdmitsOperand(backend::OperandFamily family, const ostel::typesystem::TypeDescriptor* type) const override {
    return backend::AdmitsOperand(family, type);
  }
  // An add or compare immediate holds 12 unsigned bits.
  bool LiteralFoldsInPlace(std::int64_t value) const override { return value >= 0 && value <= 4095; }
  std::unique_ptr<AssemblyCodeUnit> NewAssemblyCodeUnit(const AssemblyCodeUnitConfiguration& configuration,
                                                        debugging::DebugInformation* debug) const override {
    return arm::NewAssemblyCodeUnit(debug, configuration);
  }
  std::unique_ptr<backend::BitSequenceLowering> NewBitSequenceLowering() const override {
    return arm::NewBitSequenceLowering();
  }
  std::unique_ptr<backend::ControlLowering> NewControlLowering() const override { return arm::NewControlLowering(); }
  std::unique_ptr<backend::FunctionLowering> NewFunctionLowering(
      backend::Transport& transport, const ostel::typesystem::TypeRegistry& registry) const override {
    return arm::NewFunctionLowering(&transport, &registry);
  }
  std::unique_ptr<backend::LiteralLowering> NewLiteralLowering() const override { return arm::NewLiteralLowering(); }
  std::unique_ptr<backend::OperationLowering> NewOperationLowering() const override {
    return arm::NewOperationLowering();
  }
  std::unique_ptr<backend::OptimizationFacts> NewOptimizationFacts(const cfg::ControlFlowGraph& graph,
                                                                   const placement::Result& placement,
                                                                   const backend::LiveOutOracle& liveOut,
                                                                   const backend::LiveHullOracle& liveHull) const override {
    return arm::NewOptimizationFacts(FactsBlocksOf<arm::FactsBlock>(graph), placement, liveOut, liveHull);
  }
  std::unique_ptr<backend::Optimizer> NewOptimizer(const ostel::typesystem::AbiPtr& abi,
                                                   Optimization optimization) const override {
    return arm::NewOptimizerAdapter(std::make_unique<aarch64PeepholePass>(armpeep::NewOptimizer(abi.get(), optimization)));
  }
  std::unique_ptr<backend::RuntimeFailureLowering> NewRuntimeFailureLowering() const override {
    return arm::NewRuntimeFailureLowering();
  }
  std::unique_ptr<backend::ScratchSupplier> NewScratchSupplier(
      const std::vector<placement::RegisterName>& pool) const override {
    return arm::NewScratchSupplier(PoolNames(pool));
  }
  std::unique_ptr<backend::StorageLowering> NewStorageLowering(backend::Transport& transport) const override {
    return arm::NewStorageLowering(&transport);
  }
  std::unique_ptr<backend::Transport> NewTransport(const ostel::typesystem::TypeRegistry& registry) const override {
    return arm::NewTransport(&registry);
  }
  std::unique_ptr<backend::WideIntegerLowering> NewWideIntegerLowering() const override {
    return arm::NewWideIntegerLowering();
  }
  bool Supports(const TargetPlatform& p) const override {
    return p.OperatingSystem == OperatingSystem::Linux && p.InstructionSetArchitecture == InstructionSetArchitecture::Arm64 &&
           p.InstructionProfile == InstructionProfile::AArch64_V8 && EncodingSupported(p.StringEncoding) &&
           p.ApplicationBinaryInterface == ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64;
  }
  // A cold stub is at most six instructions: the value to classify moved, four pieces of the
  // source reference, and the branch (or the cleared message address and the branch).
  std::int64_t GuardStubSizeBound() const override { return 6; }
};

}  // namespace

const std::vector<const backendTarget*>& BackendTargets() {
  static const systemVAMD64BackendTarget amd64;
  static const aarch64BackendTarget aarch64;
  static const std::vector<const backendTarget*> table = {&amd64, &aarch64};
  return table;
}

const backendTarget& resolveBackendTarget(const TargetPlatform& platform) {
  for (const backendTarget* target : BackendTargets()) {
    if (target->Supports(platform)) return *target;
  }
  RaiseEmitterFailure(kUnsupportedTargetPlatform, platform.String());
}

std::unique_ptr<AssemblyCodeUnit> NewAssemblyCodeUnit(const AssemblyCodeUnitConfiguration& configuration,
                                                      debugging::DebugInformation* debug) {
  return resolveBackendTarget(configuration.TargetPlatform).NewAssemblyCodeUnit(configuration, debug);
}

}  // namespace holvet::emitter
