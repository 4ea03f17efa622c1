/*
 * Turns a test's ContextOptions into a working x86-64 emitter context. The constructor hands part
 * of the options to the target-neutral base, builds the supplier and lowerings, fills a unit
 * configuration for Linux on System V and finally attaches all four parts to the base.
 */
#include "holvet/emitter/backend/x86_64/testing/context.h"

namespace holvet::emitter::backend::x86_64::testing {

// The base is initialised before the members, so it still reads `options` before the move; after
// that only `options_` holds the values.
FakeContext::FakeContext(const ts::TypeRegistry& registry, ContextOptions options)
    : FakeContextBase(registry, options.BinaryKind, options.Optimization, options.Encoding),
      options_(std::move(options)),
      supplier_(NewScratchSupplier(options_.ScratchPool)),
      failures_(NewRuntimeFailureLowering()),
      storage_(NewStorageLowering(nullptr)) {
  AssemblyCodeUnitConfiguration c;
  c.OutputBinaryKind = options_.BinaryKind;
  c.OutputCompilationKind = options_.CompilationKind;
  c.Optimization = options_.Optimization;
  c.GlobalNames = options_.GlobalNames;
  c.UsedExternalNames = options_.ExternalNames;
  c.TargetPlatform = {ostel::platform::OperatingSystem::Linux, ostel::platform::InstructionSetArchitecture::Amd64,
                      ostel::platform::InstructionProfile::X86_64_SSE2, options_.Encoding,
                      ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV};
  c.AssemblySyntax = options_.Syntax;
  c.TypeRegistry = &registry;
  c.SourcePath = options_.SourcePath;
  c.FileIdentifier = 1;
  c.DriverDisplayName = "vorn test";
  unit_ = NewAssemblyCodeUnit(options_.Debug, c);
  // The base gets plain pointers; the unique_ptr members keep ownership.
  Attach(unit_.get(), supplier_.get(), failures_.get(), storage_.get());
}

}  // namespace holvet::emitter::backend::x86_64::testing
