/*
 * Builds the fake context on which the selector's tests run their lowerings. The constructor turns
 * the test's options into a unit configuration, creates the unit from it, and hands unit, scratch
 * supplier, failure lowering and storage lowering to the base as plain pointers while keeping
 * ownership itself.
 */
#include "holvet/emitter/backend/aarch64/testing/context.h"

namespace holvet::emitter::backend::aarch64::testing {

AssemblyCodeUnitConfiguration Configuration(OutputKind binaryKind, OutputKind compilationKind,
                                            ostel::platform::StringEncoding encoding) {
  AssemblyCodeUnitConfiguration c;
  c.OutputBinaryKind = binaryKind;
  c.OutputCompilationKind = compilationKind;
  c.TargetPlatform = {ostel::platform::OperatingSystem::Linux, ostel::platform::InstructionSetArchitecture::Arm64,
                      ostel::platform::InstructionProfile::AArch64_V8, encoding,
                      ostel::platform::ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64};
  c.FileIdentifier = 1;
  c.DriverDisplayName = "vorn test";
  return c;
}

// The base reads its values from options before they are moved; from then on only options_ may be
// used.
FakeContext::FakeContext(const ts::TypeRegistry& registry, ContextOptions options)
    : FakeContextBase(registry, options.BinaryKind, options.Optimization, options.Encoding),
      options_(std::move(options)),
      supplier_(NewScratchSupplier(options_.ScratchPool)),
      failures_(NewRuntimeFailureLowering()),
      storage_(NewStorageLowering(nullptr)) {
  AssemblyCodeUnitConfiguration c = Configuration(options_.BinaryKind, options_.CompilationKind, options_.Encoding);
  c.Optimization = options_.Optimization;
  c.GlobalNames = options_.GlobalNames;
  c.UsedExternalNames = options_.ExternalNames;
  // Stored as a pointer, so the registry must outlive the context.
  c.TypeRegistry = &registry;
  c.SourcePath = options_.SourcePath;
  unit_ = NewAssemblyCodeUnit(options_.Debug, c);
  Attach(unit_.get(), supplier_.get(), failures_.get(), storage_.get());
}

}  // namespace holvet::emitter::backend::aarch64::testing
