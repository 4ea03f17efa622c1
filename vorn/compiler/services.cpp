/*
 * Supplies the compiler's subsystems in two layers: a base whose phases do nothing and succeed,
 * and a derived set that forwards a few services to real implementations. Running a script passes
 * the current object back into the driver, so overrides made further down take part in that
 * compilation. In this file a null error means success, so a placeholder step lets its caller
 * carry on. One shared instance, built on demand, serves callers that bring no subsystems of their
 * own.
 */
#include "vorn/compiler/services.h"

#include "vorn/evaluation/evaluation.h"

#include "ostel/profiling/profiling.h"
#include "ostel/support/format.h"
#include "ostel/typesystem/registry.h"
#include "vorn/compiler/binary_unit.h"
#include "vorn/compiler/contract_interop.h"
#include "vorn/compiler/driver.h"
#include "vorn/compiler/link/gnu.h"
#include "vorn/compiler/paths.h"
#include "vorn/compiler/phases.h"
#include "vorn/compiler/run_mode.h"

namespace vorn::compiler {

using ostel::support::NewError;

namespace {

// Loads nothing: the contract subsystem is not part of the build yet.
class PlaceholderInteroperabilityUnit final : public InteroperabilityUnit {
 public:
  Error LoadAdditionalContracts(const std::string&) override { return nullptr; }
  Error LoadEmbeddedStandardLibraryContracts(ostel::platform::StringEncoding) override { return nullptr; }
  Error LoadContractManifest() override { return nullptr; }
  // An empty list is a successful result, so the caller gets no extra linker flags rather than a
  // failure.
  Result<std::vector<std::string>> GetLinkerFlags() override { return std::vector<std::string>(); }
  bool LibraryNameExists(const std::string&) const override { return false; }
  bool RequiredLibraryExists(const std::string&) const override { return false; }
};

// Registers nothing: the syntax-tree services are not part of the build yet.
class PlaceholderGlobalRegistry final : public GlobalRegistry {
 public:
  Error RegisterExternalNamespaces() override { return nullptr; }
};

}  // namespace

std::vector<std::string> PlaceholderSubsystems::Missing() const {
  // The names stand in phase order, and BuildSubsystems::Missing filters this list by exact
  // spelling, so a renamed entry must change there too.
  return {"parse",       "import-contracts", "synthesize", "analyze", "quality", "generate", "obligation", "inline",
          "controlflow", "placement",        "collect",    "emit",    "persist", "export",   "link",       "profile"};
}

// Fails at once and touches neither stream.
Error PlaceholderSubsystems::Serve(std::istream&, std::ostream&) {
  return NewError("the language server is not part of this build of the compiler yet");
}

// Compiles through the driver with these subsystems, so a build whose phases are placeholders
// fails the run with the driver's own account of what is missing.
RunOutcome PlaceholderSubsystems::Run(const RunRequest& request) {
  RunContext context;
  // The lambda keeps a bare pointer to this object, so the context must not outlive it. Passing
  // *this keeps virtual dispatch, so the driver calls the overrides of a derived class.
  context.Compile = [this](const DriverArguments& arguments, std::ostream& writer) {
    return Driver(arguments, writer, *this);
  };
  // The qualifier is needed: inside this class a plain Run would find the member, not the
  // namespace function.
  return compiler::Run(request, context);
}

Result<std::shared_ptr<InteroperabilityUnit>> PlaceholderSubsystems::NewInteroperabilityUnit(ExternalLinkProfile) {
  // The pointer is converted to the interface type first, so the Result is built from exactly the
  // type it holds.
  return std::shared_ptr<InteroperabilityUnit>(std::make_shared<PlaceholderInteroperabilityUnit>());
}

std::shared_ptr<GlobalRegistry> PlaceholderSubsystems::NewGlobalRegistry(
    std::shared_ptr<InteroperabilityUnit>, const ostel::platform::TargetPlatform&,
    std::shared_ptr<ostel::typesystem::TypeRegistry>) {
  return std::make_shared<PlaceholderGlobalRegistry>();
}

std::shared_ptr<ostel::typesystem::TypeRegistry> BuildSubsystems::NewTypeRegistry(
    ostel::platform::ApplicationBinaryInterface abi, ostel::platform::StringEncoding encoding) {
  return ostel::typesystem::NewTypeRegistry(abi, encoding);
}

Result<std::shared_ptr<InteroperabilityUnit>> BuildSubsystems::NewInteroperabilityUnit(ExternalLinkProfile profile) {
  return NewContractInteroperability(profile);
}

std::vector<std::string> BuildSubsystems::Missing() const {
  std::vector<std::string> missing;
  // The qualified call bypasses virtual dispatch; a plain Missing() would call this override again
  // without end. Of the base's 16 names, 15 remain.
  for (auto& phase : PlaceholderSubsystems::Missing()) {
    if (phase != "profile") missing.push_back(phase);
  }
  return missing;
}

// Two distinct types share the name EvaluationConfiguration, so the fields are copied one by one.
// A field added to the compiler's struct has no effect on evaluation until it is copied here as
// well.
void BuildSubsystems::SetEvaluationConfiguration(const EvaluationConfiguration& configuration) {
  vorn::evaluation::EvaluationConfiguration evaluation;
  evaluation.CheckedArithmetic = configuration.CheckedArithmetic;
  evaluation.CheckedCasts = configuration.CheckedCasts;
  evaluation.TreatNaNAsWarning = configuration.TreatNaNAsWarning;
  evaluation.TreatInfAsWarning = configuration.TreatInfAsWarning;
  // Any value other than Floored becomes Truncating. The modes differ for negative operands: -7 /
  // 2 gives -4 floored and -3 truncating.
  evaluation.IntegerDivisionMode = configuration.IntegerDivisionMode == DivisionMode::Floored
                                       ? vorn::evaluation::DivisionMode::Floored
                                       : vorn::evaluation::DivisionMode::Truncating;
  vorn::evaluation::SetEvaluationConfiguration(evaluation);
}

std::shared_ptr<ostel::profiling::Timings> BuildSubsystems::NewTimings() { return ostel::profiling::NewTimings(); }

Error BuildSubsystems::ValidateHostEnvironment(const BinaryUnit& unit, bool noPie, bool staticLink) {
  return link::ValidateHostEnvironment(unit.TargetPlatform, unit.LinkConfiguration.StandardLibraryPath,
                                       unit.LinkConfiguration.HolvetRuntimePath, noPie, staticLink);
}

// The table is printed before the JSON is written, so a failed write still leaves the printed
// report. The returned error comes from the write alone, and the unit keeps ownership of the
// timings.
Error BuildSubsystems::ReportTimings(BinaryUnit& unit, std::ostream& writer) {
  ostel::profiling::Report(unit.timings.get(), writer);
  return ostel::profiling::PersistJson(unit.timings.get(), JoinPath({unit.FilePathSet.BuildDirectory, "profile.json"}));
}

Subsystems& DefaultSubsystems() {
  // Constructed on the first call and shared by later callers, so any state it holds carries over
  // from one build to the next.
  static contractPhaseSubsystems subsystems;
  return subsystems;
}

}  // namespace vorn::compiler
