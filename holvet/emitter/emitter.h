// The emitter: it turns one placed quarvel unit into one assembly code unit for one target. The
// back end's emission entry fills a BackendInput, validates it, makes the emitter and drives it:
// Emit lowers every instruction through the target's lowerings, Optimize runs the target's
// peephole optimizer when the assembly_peephole bit is set, and GetAssemblyCodeUnit hands the
// unit over for printing.
//
// The emitter is also the context every lowering receives; that side lives in emitter_impl.h and
// is reached by the selectors only through the seam's context interfaces.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "holvet/cfg/cfg.h"
#include "holvet/debugging/debugging.h"
#include "holvet/emitter/backend/backend.h"
#include "holvet/emitter/backend/seam.h"
#include "holvet/emitter/backend/optimization.h"
#include "holvet/placement/placement.h"
#include "ostel/errors/errors.h"
#include "ostel/platform/platform.h"
#include "ostel/typesystem/registry.h"
#include "quarvel/intermediate/unit.h"

namespace holvet::emitter {

using backend::AssemblyCodeUnit;
using backend::AssemblyCodeUnitConfiguration;
using backend::OptimizationResult;
using quarvel::intermediate::IntermediateCodeUnit;

// The five runtime-safety switches the lowerings ask about.
struct RuntimeSafetyConfiguration {
  bool CheckedArithmetic = false;
  bool CheckedCasts = false;
  bool CheckedHeap = false;
  bool IncludeSourceContextMap = false;
  bool NilChecksExplicit = false;
};

// Everything one emitter is made from. The emitter only refers to the unit, graph, placement,
// registries and oracles: the caller keeps them alive for the emitter's lifetime.
struct BackendInput {
  IntermediateCodeUnit* IntermediateCode = nullptr;
  const placement::Result* PlacementResult = nullptr;
  const cfg::ControlFlowGraph* ControlFlowGraph = nullptr;
  const ostel::typesystem::TypeRegistry* TypeRegistry = nullptr;
  ostel::platform::TargetPlatform TargetPlatform{};
  ostel::platform::OutputKind OutputBinaryKind{};
  ostel::platform::OutputKind OutputCompilationKind{};
  ostel::platform::Optimization Optimization{};
  RuntimeSafetyConfiguration RuntimeSafety;
  std::vector<std::string> GlobalNames;
  std::vector<std::string> UsedExternalNames;
  ostel::platform::AssemblySyntax AssemblySyntax{};
  std::string SourcePath;
  std::int64_t FileIdentifier = 1;
  std::string DriverDisplayName;
  // Absent for a unit without debug information.
  debugging::DebugInformation* DebugInformation = nullptr;
  backend::LiveOutOracle LiveOut;
  backend::LiveHullOracle LiveHull;
  // Called, when given, as soon as the emitter has read the graph for the last time (only
  // without a peephole pass that reads the unit, whose facts read it at the end), so the caller
  // may free it then, and the liveness with it: the facts are its only reader here.
  std::function<void()> ControlFlowGraphRead;
  // Called, when given, with each function's placement once the emitter has left that function
  // for the next one (only without a peephole pass that reads the unit, whose facts read every
  // placement at the end), so the caller may free what only that function's code reads.
  std::function<void(const placement::FunctionPlacement&)> FunctionEmitted;
  // Called, when given, after functions have been lowered (only without a peephole pass that
  // reads the unit), with the number of instructions from the start of the stream the emitter
  // will not read again, nor their operands through them: the caller may free them as emission
  // goes.
  std::function<void(std::size_t count)> InstructionsLowered;
  // Each function's assembly text is written as soon as it is emitted and its instructions are
  // dropped (only without a peephole pass that reads the unit, which edits it whole); the unit
  // can then be printed, not exported as a structured document.
  bool FormatAsEmitted = false;
  // The directory that text may be set aside in (an unnamed file) until the unit is printed;
  // empty to keep it in memory.
  std::string TextSpillDirectory;

  // Panics on an incomplete input: the unit (22002), the placement result (22003), the graph and
  // the type registry (22002), in that order. The registry and the oracles may be absent.
  void Validate() const;
};

// One instruction set's factories. The targets are stateless and shared.
class backendTarget {
 public:
  virtual ~backendTarget() = default;
  virtual bool AdmitsOperand(backend::OperandFamily family, const ostel::typesystem::TypeDescriptor* type) const = 0;
  virtual bool LiteralFoldsInPlace(std::int64_t value) const = 0;
  virtual std::unique_ptr<AssemblyCodeUnit> NewAssemblyCodeUnit(const AssemblyCodeUnitConfiguration& configuration,
                                                                debugging::DebugInformation* debug) const = 0;
  virtual std::unique_ptr<backend::BitSequenceLowering> NewBitSequenceLowering() const = 0;
  virtual std::unique_ptr<backend::ControlLowering> NewControlLowering() const = 0;
  virtual std::unique_ptr<backend::FunctionLowering> NewFunctionLowering(
      backend::Transport& transport, const ostel::typesystem::TypeRegistry& registry) const = 0;
  virtual std::unique_ptr<backend::LiteralLowering> NewLiteralLowering() const = 0;
  virtual std::unique_ptr<backend::OperationLowering> NewOperationLowering() const = 0;
  virtual std::unique_ptr<backend::OptimizationFacts> NewOptimizationFacts(const cfg::ControlFlowGraph& graph,
                                                                           const placement::Result& placement,
                                                                           const backend::LiveOutOracle& liveOut,
                                                                           const backend::LiveHullOracle& liveHull) const = 0;
  virtual std::unique_ptr<backend::Optimizer> NewOptimizer(const ostel::typesystem::AbiPtr& abi,
                                                           ostel::platform::Optimization optimization) const = 0;
  virtual std::unique_ptr<backend::RuntimeFailureLowering> NewRuntimeFailureLowering() const = 0;
  virtual std::unique_ptr<backend::ScratchSupplier> NewScratchSupplier(
      const std::vector<placement::RegisterName>& pool) const = 0;
  virtual std::unique_ptr<backend::StorageLowering> NewStorageLowering(backend::Transport& transport) const = 0;
  virtual std::unique_ptr<backend::Transport> NewTransport(const ostel::typesystem::TypeRegistry& registry) const = 0;
  virtual std::unique_ptr<backend::WideIntegerLowering> NewWideIntegerLowering() const = 0;
  virtual bool Supports(const ostel::platform::TargetPlatform& platform) const = 0;
  // Whether the target's peephole pass reads the emitted unit as a whole (its model, the graph,
  // the placements and the liveness through the facts). A pass that reads nothing lets emission
  // release and write as it goes, as without the pass.
  virtual bool PeepholeReadsUnit() const { return true; }
  // The most instructions one cold stub of a guard takes, where a guard's branch reaches only so
  // far: pending stubs count against the island threshold by it. 0 where the branch reaches
  // any stub.
  virtual std::int64_t GuardStubSizeBound() const { return 0; }
};

// Facts that know nothing of a unit: every answer is the conservative one.
std::unique_ptr<backend::OptimizationFacts> NewConservativeFacts();

// The target table: System V AMD64 first, then AArch64.
const std::vector<const backendTarget*>& BackendTargets();
// The first target of the table that supports the platform; none is the fatal 22001.
const backendTarget& resolveBackendTarget(const ostel::platform::TargetPlatform& platform);
// The resolved target's assembly code unit of the configuration's platform.
std::unique_ptr<AssemblyCodeUnit> NewAssemblyCodeUnit(const AssemblyCodeUnitConfiguration& configuration,
                                                      debugging::DebugInformation* debug);

class Emitter {
 public:
  virtual ~Emitter() = default;
  // Lowers the whole unit; every failure leaves as a panic.
  virtual void Emit() = 0;
  virtual AssemblyCodeUnit& GetAssemblyCodeUnit() = 0;
  // The peephole pass's statistics, or none when the assembly_peephole bit is off.
  virtual std::optional<OptimizationResult> Optimize() = 0;
};

// Validates the input, resolves the target from its platform and builds the emitter.
std::unique_ptr<Emitter> newEmitter(const BackendInput& input);
// The same around a given target (the table is not consulted).
std::unique_ptr<Emitter> newEmitterForTarget(const BackendInput& input, const backendTarget& target);

// The emitter's assembly code unit, taken over when the emitter is done with it.
std::unique_ptr<AssemblyCodeUnit> TakeAssemblyCodeUnit(std::unique_ptr<Emitter> emitter);

// ---- Failures ------------------------------------------------------------------------------

inline constexpr ostel::errors::Failure kUnsupportedTargetPlatform = 22001;
inline constexpr ostel::errors::Failure kInvalidBackendInput = 22002;
inline constexpr ostel::errors::Failure kMissingPlacementResult = 22003;
inline constexpr ostel::errors::Failure kAddressContractFailed = 22060;
inline constexpr ostel::errors::Failure kGeneralScratchDemandExceeded = 22061;
inline constexpr ostel::errors::Failure kFloatingScratchDemandExceeded = 22062;
inline constexpr ostel::errors::Failure kUnsupportedConstantTableValue = 22066;
inline constexpr ostel::errors::Failure kInstructionInNoBlock = 22067;
inline constexpr ostel::errors::Failure kSupplementFilesNotDense = 22069;

// The emitter's message table (22001-22069, no 22064), read-only.
const ostel::errors::FailureMap& Failures();

// Raises the fatal emitter diagnostic of the code.
template <class... A>
[[noreturn]] void RaiseEmitterFailure(ostel::errors::Failure code, A&&... args) {
  ostel::errors::RaiseFatal(ostel::errors::Component::Emitter, Failures(), code, nullptr, std::forward<A>(args)...);
}
template <class... A>
[[noreturn]] void RaiseEmitterFailureWrapping(ostel::errors::Failure code, ostel::support::Error inner, A&&... args) {
  ostel::errors::RaiseFatal(ostel::errors::Component::Emitter, Failures(), code, std::move(inner),
                            std::forward<A>(args)...);
}

}  // namespace holvet::emitter
