// The two backend targets and the table that picks one for a platform.
//
// Each target is a record without fields. Supports and LiteralFoldsInPlace are the targets' own;
// the other factories make the instruction selector's objects, and a target whose selector is not
// part of the build raises NotBuiltYet naming what is missing, which the driver reports as a
// diagnostic rather than a crash.
#include <memory>
#include <vector>

#include "holvet/emitter/emitter.h"
#include "holvet/emitter/optimization.h"

namespace holvet::emitter {

namespace {

using ostel::platform::ApplicationBinaryInterface;
using ostel::platform::InstructionProfile;
using ostel::platform::InstructionSetArchitecture;
using ostel::platform::OperatingSystem;
using ostel::platform::Optimization;
using ostel::platform::StringEncoding;
using ostel::platform::TargetPlatform;

bool EncodingSupported(StringEncoding encoding) {
  return encoding == StringEncoding::Utf8 || encoding == StringEncoding::Utf32;
}

// Changes nothing and counts nothing: the stand-in until the x86-64 peephole optimizer lands.
class unchangedOptimizer final : public backend::Optimizer {
 public:
  OptimizationResult Peephole(backend::AssemblyCodeUnit&, const backend::OptimizationFacts&) override { return {}; }
};

class systemVAMD64BackendTarget final : public backendTarget {
 public:
  bool AdmitsOperand(backend::OperandFamily, const ostel::typesystem::TypeDescriptor*) const override {
    backend::RaiseNotBuiltYet(kX86_64SelectorMissing);
  }
  // Every 64-bit value can be moved as an immediate.
  bool LiteralFoldsInPlace(std::int64_t) const override { return true; }
  std::unique_ptr<AssemblyCodeUnit> NewAssemblyCodeUnit(const AssemblyCodeUnitConfiguration&,
                                                        debugging::DebugInformation*) const override {
    backend::RaiseNotBuiltYet(kX86_64SelectorMissing);
  }
  std::unique_ptr<backend::BitSequenceLowering> NewBitSequenceLowering() const override {
    backend::RaiseNotBuiltYet(kX86_64SelectorMissing);
  }
  std::unique_ptr<backend::ControlLowering> NewControlLowering() const override {
    backend::RaiseNotBuiltYet(kX86_64SelectorMissing);
  }
  std::unique_ptr<backend::FunctionLowering> NewFunctionLowering(backend::Transport&,
                                                                 const ostel::typesystem::TypeRegistry&) const override {
    backend::RaiseNotBuiltYet(kX86_64SelectorMissing);
  }
  std::unique_ptr<backend::LiteralLowering> NewLiteralLowering() const override {
    backend::RaiseNotBuiltYet(kX86_64SelectorMissing);
  }
  std::unique_ptr<backend::OperationLowering> NewOperationLowering() const override {
    backend::RaiseNotBuiltYet(kX86_64SelectorMissing);
  }
  std::unique_ptr<backend::OptimizationFacts> NewOptimizationFacts(const cfg::ControlFlowGraph&,
                                                                   const placement::Result&,
                                                                   const backend::LiveOutOracle&,
                                                                   const backend::LiveHullOracle&) const override {
    backend::RaiseNotBuiltYet(kX86_64SelectorMissing);
  }
  // The only profile, SSE2, has no fused multiply-add: the optimizer never sees the contraction
  // bit, so it cannot plant FMA instructions the processor may lack.
  std::unique_ptr<backend::Optimizer> NewOptimizer(const ostel::typesystem::AbiPtr&,
                                                   Optimization optimization) const override {
    [[maybe_unused]] const Optimization withoutContraction = optimization & ~Optimization::FpContract;
    return std::make_unique<unchangedOptimizer>();
  }
  std::unique_ptr<backend::RuntimeFailureLowering> NewRuntimeFailureLowering() const override {
    backend::RaiseNotBuiltYet(kX86_64SelectorMissing);
  }
  std::unique_ptr<backend::ScratchSupplier> NewScratchSupplier(
      const std::vector<placement::RegisterName>&) const override {
    backend::RaiseNotBuiltYet(kX86_64SelectorMissing);
  }
  std::unique_ptr<backend::StorageLowering> NewStorageLowering(backend::Transport&) const override {
    backend::RaiseNotBuiltYet(kX86_64SelectorMissing);
  }
  std::unique_ptr<backend::Transport> NewTransport(const ostel::typesystem::TypeRegistry&) const override {
    backend::RaiseNotBuiltYet(kX86_64SelectorMissing);
  }
  std::unique_ptr<backend::WideIntegerLowering> NewWideIntegerLowering() const override {
    backend::RaiseNotBuiltYet(kX86_64SelectorMissing);
  }
  bool Supports(const TargetPlatform& p) const override {
    return p.OperatingSystem == OperatingSystem::Linux && p.InstructionSetArchitecture == InstructionSetArchitecture::Amd64 &&
           p.InstructionProfile == InstructionProfile::X86_64_SSE2 && EncodingSupported(p.StringEncoding) &&
           p.ApplicationBinaryInterface == ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV;
  }
};

class aarch64BackendTarget final : public backendTarget {
 public:
  bool AdmitsOperand(backend::OperandFamily, const ostel::typesystem::TypeDescriptor*) const override {
    backend::RaiseNotBuiltYet(kAArch64BackendMissing);
  }
  // An add or compare immediate holds 12 unsigned bits.
  bool LiteralFoldsInPlace(std::int64_t value) const override { return value >= 0 && value <= 4095; }
  std::unique_ptr<AssemblyCodeUnit> NewAssemblyCodeUnit(const AssemblyCodeUnitConfiguration&,
                                                        debugging::DebugInformation*) const override {
    backend::RaiseNotBuiltYet(kAArch64BackendMissing);
  }
  std::unique_ptr<backend::BitSequenceLowering> NewBitSequenceLowering() const override {
    backend::RaiseNotBuiltYet(kAArch64BackendMissing);
  }
  std::unique_ptr<backend::ControlLowering> NewControlLowering() const override {
    backend::RaiseNotBuiltYet(kAArch64BackendMissing);
  }
  std::unique_ptr<backend::FunctionLowering> NewFunctionLowering(backend::Transport&,
                                                                 const ostel::typesystem::TypeRegistry&) const override {
    backend::RaiseNotBuiltYet(kAArch64BackendMissing);
  }
  std::unique_ptr<backend::LiteralLowering> NewLiteralLowering() const override {
    backend::RaiseNotBuiltYet(kAArch64BackendMissing);
  }
  std::unique_ptr<backend::OperationLowering> NewOperationLowering() const override {
    backend::RaiseNotBuiltYet(kAArch64BackendMissing);
  }
  std::unique_ptr<backend::OptimizationFacts> NewOptimizationFacts(const cfg::ControlFlowGraph&,
                                                                   const placement::Result&,
                                                                   const backend::LiveOutOracle&,
                                                                   const backend::LiveHullOracle&) const override {
    backend::RaiseNotBuiltYet(kAArch64BackendMissing);
  }
  std::unique_ptr<backend::Optimizer> NewOptimizer(const ostel::typesystem::AbiPtr&, Optimization) const override {
    backend::RaiseNotBuiltYet(kAArch64BackendMissing);
  }
  std::unique_ptr<backend::RuntimeFailureLowering> NewRuntimeFailureLowering() const override {
    backend::RaiseNotBuiltYet(kAArch64BackendMissing);
  }
  std::unique_ptr<backend::ScratchSupplier> NewScratchSupplier(
      const std::vector<placement::RegisterName>&) const override {
    backend::RaiseNotBuiltYet(kAArch64BackendMissing);
  }
  std::unique_ptr<backend::StorageLowering> NewStorageLowering(backend::Transport&) const override {
    backend::RaiseNotBuiltYet(kAArch64BackendMissing);
  }
  std::unique_ptr<backend::Transport> NewTransport(const ostel::typesystem::TypeRegistry&) const override {
    backend::RaiseNotBuiltYet(kAArch64BackendMissing);
  }
  std::unique_ptr<backend::WideIntegerLowering> NewWideIntegerLowering() const override {
    backend::RaiseNotBuiltYet(kAArch64BackendMissing);
  }
  bool Supports(const TargetPlatform& p) const override {
    return p.OperatingSystem == OperatingSystem::Linux && p.InstructionSetArchitecture == InstructionSetArchitecture::Arm64 &&
           p.InstructionProfile == InstructionProfile::AArch64_V8 && EncodingSupported(p.StringEncoding) &&
           p.ApplicationBinaryInterface == ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64;
  }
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
