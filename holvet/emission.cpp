/*
 * Runs a back end from checked input to finished assembly unit, and builds the separate unit of
 * runtime routines. Emit keeps one order: validation before the emitter exists, lowering before
 * the peephole pass, and the unit taken out last, because that step consumes the emitter.
 */
#include "holvet/emission.h"

namespace holvet {

Emission Emit(const emitter::BackendInput& input, ostel::profiling::Timings* timings) {
  ostel::profiling::Stopwatch watch(timings, "emit");
  input.Validate();
  auto emitter = emitter::newEmitter(input);
  emitter->Emit();
  watch.Lap("lower");
  Emission emission;
  // This has to be read while the emitter is still owned here, since the move below gives it away.
  // The lap after it is recorded even when the pass returns nothing.
  emission.Optimization = emitter->Optimize();
  watch.Lap("peephole");
  // The unit outlives the emitter: it moves out through the one owner the emitter has.
  emission.AssemblyCode = emitter::TakeAssemblyCodeUnit(std::move(emitter));
  return emission;
}

std::unique_ptr<emitter::AssemblyCodeUnit> Runtime(const ostel::platform::TargetPlatform& platform,
                                                   ostel::platform::AssemblySyntax syntax,
                                                   const std::string& sourcePath,
                                                   const std::string& driverDisplayName, bool checkedHeap) {
  emitter::AssemblyCodeUnitConfiguration configuration;
  configuration.OutputBinaryKind = ostel::platform::OutputKind::Runtime;
  configuration.OutputCompilationKind = ostel::platform::OutputKind::Runtime;
  configuration.Optimization = ostel::platform::Optimization::Release;
  configuration.FileIdentifier = 0;
  configuration.TargetPlatform = platform;
  configuration.AssemblySyntax = syntax;
  configuration.SourcePath = sourcePath;
  configuration.DriverDisplayName = driverDisplayName;
  configuration.CheckedHeap = checkedHeap;
  // The null second argument is what leaves this unit without debug information.
  auto unit = emitter::NewAssemblyCodeUnit(configuration, nullptr);
  unit->AppendRuntime();
  return unit;
}

}  // namespace holvet
