/*
 * Loads the library contracts that the imports of the parsed sources select. The requested imports
 * are widened by those of generic templates, the partitions are loaded, and both steps repeat
 * until nothing new is asked for; then borrowed domain files are loaded and the surface is
 * resolved. The build phases reach this through a dynamic cast of the binary unit's
 * interoperability unit, so a build with another kind of unit passes through without loading.
 */
#include "vorn/compiler/contract_interop.h"

#include <algorithm>

#include "vorn/compiler/binary_unit.h"
#include "vorn/compiler/tree_registry.h"

namespace vorn::compiler {

namespace {

// Adds the name to the namespace's list; true when it was not there yet.
bool Request(RequestedImports& requested, const std::string& space, const std::string& name) {
  // Creates the namespace's entry when it is absent, which is what makes templates of that library
  // count as requested from then on.
  auto& names = requested[space];
  if (std::find(names.begin(), names.end(), name) != names.end()) return false;
  names.push_back(name);
  return true;
}

}  // namespace

RequestedImports WithTemplateImports(RequestedImports requested,
                                     const std::vector<interop::LibraryGenericTemplate>& templates) {
  // A further pass is needed when a template stands in the list before the one that requests its
  // library. Names are only added and the templates are finite, so the loop ends.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& generic : templates) {
      if (!requested.contains(generic.LibraryName)) continue;
      for (const auto& imported : generic.Template.Imports) {
        if (imported.Namespace.empty()) continue;
        const std::string name = imported.Name == "." || imported.Name.empty() ? "*" : imported.Name;
        // Request comes first because `||` short-circuits: the other way round, names would be
        // skipped once grew is true.
        grew = Request(requested, imported.Namespace, name) || grew;
      }
    }
  }
  return requested;
}

Error contractInteroperability::ImportSelectedContracts(const RequestedImports& requested,
                                                        ostel::platform::StringEncoding encoding,
                                                        const ostel::typesystem::TypeRegistry& registry) {
  // A loaded partition may bring templates whose imports select further partitions.
  RequestedImports wanted = requested;
  for (;;) {
    if (Error err = unit_->LoadSelectedContractPartitions(wanted)) return err;
    RequestedImports widened = WithTemplateImports(wanted, unit_->GenericTemplateContracts());
    // Equal sets mean that the templates loaded so far ask for nothing beyond what was just
    // loaded.
    if (widened == wanted) break;
    wanted = std::move(widened);
  }
  if (Error err = unit_->LoadBorrowedDomainFiles()) return err;
  auto surfaces = unit_->ResolveContractSurface(encoding, registry);
  return surfaces ? nullptr : surfaces.Err();
}

std::vector<std::string> contractPhaseSubsystems::Missing() const {
  std::vector<std::string> missing;
  for (auto& phase : PhaseSubsystems::Missing()) {
    if (phase != "import-contracts") missing.push_back(phase);
  }
  return missing;
}

std::shared_ptr<compiler::GlobalRegistry> contractPhaseSubsystems::NewGlobalRegistry(
    std::shared_ptr<InteroperabilityUnit> interop, const ostel::platform::TargetPlatform& platform,
    std::shared_ptr<ostel::typesystem::TypeRegistry>) {
  return std::make_shared<treeRegistry>(platform, std::move(interop));
}

Error contractPhaseSubsystems::LoadSelectedContracts(BinaryUnit& unit, const RequestedImports& requested) {
  auto* contracts = dynamic_cast<contractInteroperability*>(unit.Interoperability.get());
  // A null error means success, so the import is skipped here and does not fail.
  if (contracts == nullptr || unit.TypeRegistry == nullptr) return nullptr;
  return contracts->ImportSelectedContracts(requested, unit.TargetPlatform.StringEncoding, *unit.TypeRegistry);
}

const interop::InteroperabilityUnit* ContractInteroperabilityOf(const BinaryUnit& unit) {
  const auto* contracts = dynamic_cast<const contractInteroperability*>(unit.Interoperability.get());
  // The pointer is borrowed and is valid only while the binary unit's interoperability unit lives.
  return contracts != nullptr ? &contracts->Unit() : nullptr;
}

Result<std::shared_ptr<InteroperabilityUnit>> NewContractInteroperability(ExternalLinkProfile profile) {
  auto made = interop::newInteroperabilityUnit(profile);
  if (!made) return made.Err();
  return std::shared_ptr<InteroperabilityUnit>(std::make_shared<contractInteroperability>(std::move(made).Value()));
}

}  // namespace vorn::compiler
