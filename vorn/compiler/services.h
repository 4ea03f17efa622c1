// What the driver needs of the subsystems it calls, as interfaces. Each subsystem that is not
// part of the build yet stands here as a named placeholder that does nothing and reports nothing;
// the phases that are missing are listed by `Missing`, so the driver never claims work that no
// one did.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ostel/platform/platform.h"
#include "ostel/support/error.h"
#include "vorn/interop/interop.h"

namespace ostel::typesystem {
class TypeRegistry;
}
namespace ostel::profiling {
class Timings;
}

namespace vorn::compiler {

using ostel::support::Error;
using ostel::support::Result;

class BinaryUnit;

// How external libraries are linked.
using ExternalLinkProfile = vorn::interop::ExternalLinkProfile;

// Integer division of compile-time evaluation.
enum class DivisionMode : std::int32_t {
  Truncating = 0,
  Floored = 1,
};

// The process-wide configuration of compile-time evaluation.
struct EvaluationConfiguration {
  bool CheckedArithmetic = false;
  bool CheckedCasts = false;
  bool TreatNaNAsWarning = false;
  bool TreatInfAsWarning = false;
  DivisionMode IntegerDivisionMode = DivisionMode::Truncating;
};

// An imported library's start-up routine and the libraries whose routines must run first.
struct LibraryInitializer {
  std::string Name;
  std::string Initializer;
  std::vector<std::string> Requires;
};

// The loaded contracts of one build.
class InteroperabilityUnit {
 public:
  virtual ~InteroperabilityUnit() = default;
  virtual Error LoadAdditionalContracts(const std::string& path) = 0;
  virtual Error LoadEmbeddedStandardLibraryContracts(ostel::platform::StringEncoding encoding) = 0;
  virtual Error LoadContractManifest() = 0;
  virtual Result<std::vector<std::string>> GetLinkerFlags() = 0;
  virtual bool LibraryNameExists(const std::string& name) const = 0;
  virtual bool RequiredLibraryExists(const std::string& name) const = 0;
  // The loaded libraries that declare an initializer, in library order.
  virtual std::vector<LibraryInitializer> LibraryInitializers() const { return {}; }
  // The ids the loaded Vorn libraries gave their own error domains, mapped onto this build's.
  virtual interop::LibraryDomainIdMap LibraryDomainIds() const { return {}; }
};

// "vorn-stdlib-<encoding>.external".
std::string GetStandardLibraryContractsFileName(ostel::platform::StringEncoding encoding);

// A declaration published under a namespace, as the check for exported names that clash across
// units sees it: its node kind, its constant kind bits (constants only) and its name.
struct PublishedDeclaration {
  std::int64_t Kind = 0;
  std::uint64_t ConstantKind = 0;
  std::string IdentifierName;
};

// The namespaces and published declarations of one target.
class GlobalRegistry {
 public:
  virtual ~GlobalRegistry() = default;
  virtual Error RegisterExternalNamespaces() = 0;
  virtual bool NamespaceExists(const std::string& name) const { return false; }
  virtual Error RegisterNamespace(const std::string& name) { return nullptr; }
  // The declarations published under the namespace, in publication order.
  virtual std::vector<PublishedDeclaration> Declarations(const std::string& namespaceName) const { return {}; }
  // The type registry the registry holds, when it holds one.
  virtual ostel::typesystem::TypeRegistry* TypeRegistry() const { return nullptr; }
};

// Run mode's inputs.
struct RunRequest {
  std::string Script;
  std::vector<std::string> ProgramArguments;
  std::string Optimize;
  std::string StandardLibrary;
  std::string MemoryClass;
  std::string Tasking;
  std::int64_t StackSize = 0;
  std::string DisplayName;
  bool Remarks = false;
};

struct RunOutcome {
  int ExitCode = 0;
  Error Err;
};

// Every subsystem the command line and the driver call.
class Subsystems {
 public:
  virtual ~Subsystems() = default;

  // The names of the phases that are placeholders in this build, in phase order.
  virtual std::vector<std::string> Missing() const = 0;

  // The language server over the given streams, until the client ends the connection.
  virtual Error Serve(std::istream& input, std::ostream& output) = 0;
  // Compiles, links and runs one source file like a script.
  virtual RunOutcome Run(const RunRequest& request) = 0;

  // Registries made by the binary unit's preparation.
  virtual void SetEvaluationConfiguration(const EvaluationConfiguration& configuration) = 0;
  virtual std::shared_ptr<ostel::typesystem::TypeRegistry> NewTypeRegistry(
      ostel::platform::ApplicationBinaryInterface abi, ostel::platform::StringEncoding encoding) = 0;
  virtual Result<std::shared_ptr<InteroperabilityUnit>> NewInteroperabilityUnit(ExternalLinkProfile profile) = 0;
  virtual std::shared_ptr<GlobalRegistry> NewGlobalRegistry(
      std::shared_ptr<InteroperabilityUnit> interop, const ostel::platform::TargetPlatform& platform,
      std::shared_ptr<ostel::typesystem::TypeRegistry> typeRegistry) = 0;
  // A timing table started now; none when profiling is not part of the build.
  virtual std::shared_ptr<ostel::profiling::Timings> NewTimings() = 0;

  // The host toolchain check before linking.
  virtual Error ValidateHostEnvironment(const BinaryUnit& unit, bool noPie, bool staticLink) = 0;

  // The phases over the binary unit, in the driver's order. Each prints its own reports to the
  // writer and returns the error that stops the compilation.
  virtual Error Parse(BinaryUnit& unit, std::ostream& writer) = 0;
  virtual Error ImportContracts(BinaryUnit& unit, std::ostream& writer) = 0;
  virtual Error Synthesize(BinaryUnit& unit, std::ostream& writer) = 0;
  virtual Error Analyze(BinaryUnit& unit, std::ostream& writer, int pass) = 0;
  virtual Error SettleImportedSurfaces(BinaryUnit& unit, std::ostream& writer) = 0;
  virtual Error Quality(BinaryUnit& unit, std::ostream& writer, int checkpoint) = 0;
  virtual Error Generate(BinaryUnit& unit, std::ostream& writer) = 0;
  virtual void Obligations(BinaryUnit& unit) = 0;
  virtual Error ReportObligations(BinaryUnit& unit, std::ostream& writer) = 0;
  virtual void Inline(BinaryUnit& unit) = 0;
  virtual void ControlFlow(BinaryUnit& unit, bool exportWanted, bool ssa) = 0;
  virtual void Placement(BinaryUnit& unit) = 0;
  virtual Error ReportFrameBudgets(BinaryUnit& unit, std::ostream& writer) = 0;
  virtual Error Collect(BinaryUnit& unit, std::ostream& writer) = 0;
  virtual Error Emit(BinaryUnit& unit, std::ostream& writer, bool verbose) = 0;
  virtual Error Persist(BinaryUnit& unit, std::ostream& writer) = 0;
  virtual Error Export(BinaryUnit& unit, std::ostream& writer) = 0;
  virtual Error Link(BinaryUnit& unit, std::ostream& writer) = 0;
  // Prints the timing table and writes "profile.json" into the build directory.
  virtual Error ReportTimings(BinaryUnit& unit, std::ostream& writer) = 0;
};

// Every subsystem as a placeholder: nothing runs, nothing is reported, and `Missing` names all of
// them. Tests derive their fakes from it and override what they exercise.
class PlaceholderSubsystems : public Subsystems {
 public:
  std::vector<std::string> Missing() const override;
  Error Serve(std::istream& input, std::ostream& output) override;
  RunOutcome Run(const RunRequest& request) override;
  void SetEvaluationConfiguration(const EvaluationConfiguration& configuration) override {}
  std::shared_ptr<ostel::typesystem::TypeRegistry> NewTypeRegistry(ostel::platform::ApplicationBinaryInterface,
                                                                   ostel::platform::StringEncoding) override {
    return nullptr;
  }
  Result<std::shared_ptr<InteroperabilityUnit>> NewInteroperabilityUnit(ExternalLinkProfile profile) override;
  std::shared_ptr<GlobalRegistry> NewGlobalRegistry(std::shared_ptr<InteroperabilityUnit>,
                                                    const ostel::platform::TargetPlatform&,
                                                    std::shared_ptr<ostel::typesystem::TypeRegistry>) override;
  std::shared_ptr<ostel::profiling::Timings> NewTimings() override { return nullptr; }
  Error ValidateHostEnvironment(const BinaryUnit&, bool, bool) override { return nullptr; }
  Error Parse(BinaryUnit&, std::ostream&) override { return nullptr; }
  Error ImportContracts(BinaryUnit&, std::ostream&) override { return nullptr; }
  Error Synthesize(BinaryUnit&, std::ostream&) override { return nullptr; }
  Error Analyze(BinaryUnit&, std::ostream&, int) override { return nullptr; }
  Error SettleImportedSurfaces(BinaryUnit&, std::ostream&) override { return nullptr; }
  Error Quality(BinaryUnit&, std::ostream&, int) override { return nullptr; }
  Error Generate(BinaryUnit&, std::ostream&) override { return nullptr; }
  void Obligations(BinaryUnit&) override {}
  Error ReportObligations(BinaryUnit&, std::ostream&) override { return nullptr; }
  void Inline(BinaryUnit&) override {}
  void ControlFlow(BinaryUnit&, bool, bool) override {}
  void Placement(BinaryUnit&) override {}
  Error ReportFrameBudgets(BinaryUnit&, std::ostream&) override { return nullptr; }
  Error Collect(BinaryUnit&, std::ostream&) override { return nullptr; }
  Error Emit(BinaryUnit&, std::ostream&, bool) override { return nullptr; }
  Error Persist(BinaryUnit&, std::ostream&) override { return nullptr; }
  Error Export(BinaryUnit&, std::ostream&) override { return nullptr; }
  Error Link(BinaryUnit&, std::ostream&) override { return nullptr; }
  Error ReportTimings(BinaryUnit&, std::ostream&) override { return nullptr; }
};

// The subsystems of this build: the type registry, the interoperability unit with the built-in
// contracts, the timing table and the host toolchain check, and placeholders for the rest.
class BuildSubsystems : public PlaceholderSubsystems {
 public:
  std::vector<std::string> Missing() const override;
  // Hands the build's configuration to compile-time evaluation, so constants fold under it.
  void SetEvaluationConfiguration(const EvaluationConfiguration& configuration) override;
  std::shared_ptr<ostel::typesystem::TypeRegistry> NewTypeRegistry(ostel::platform::ApplicationBinaryInterface abi,
                                                                   ostel::platform::StringEncoding encoding) override;
  Result<std::shared_ptr<InteroperabilityUnit>> NewInteroperabilityUnit(ExternalLinkProfile profile) override;
  std::shared_ptr<ostel::profiling::Timings> NewTimings() override;
  Error ValidateHostEnvironment(const BinaryUnit& unit, bool noPie, bool staticLink) override;
  Error ReportTimings(BinaryUnit& unit, std::ostream& writer) override;
};

// The subsystems of this build.
Subsystems& DefaultSubsystems();

}  // namespace vorn::compiler
