// The record behind InteroperabilityUnit, with the loaders and merging that fill it. Loading,
// merging and resolution change it and must run alone; reading may run from several threads while
// nothing writes. Only use tracking takes a lock, so that analysis workers may track their calls
// while emission workers read the use sets.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "vorn/interop/contract.h"
#include "vorn/interop/embedded.h"
#include "vorn/interop/interop.h"
#include "vorn/interop/resolved.h"
#include "vorn/interop/resolver_impl.h"

namespace vorn::interop {

class interoperabilityUnit final : public InteroperabilityUnit {
 public:
  interoperabilityUnit(interop::ExternalLinkProfile profile, std::shared_ptr<const BuiltInFileSet> files);

  std::vector<LibraryGenericTemplate> GenericTemplateContracts() const override;
  Result<std::vector<std::string>> GetLinkerFlags() const override;
  std::vector<ImportedFunction> GetUsedFunctions(std::string_view unit,
                                                 ostel::platform::StringEncoding encoding) const override;
  ImportableNames ImportableSurface() const override;
  bool IsContractFunctionName(std::string_view name) const override;
  std::tuple<std::string, std::int64_t, bool> IsFormatStringFunction(
      std::string_view library, std::string_view function, ostel::platform::StringEncoding encoding) const override;
  std::vector<LibraryInitializer> LibraryInitializers() const override;
  LibraryDomainIdMap LibraryDomainIds() const override { return ResolvedLibraryDomainIds; }
  bool LibraryNameExists(std::string_view name) const override;
  std::vector<std::string> LibraryNames() const override;
  Error LoadAdditionalContracts(std::string_view path) override;
  Error LoadBorrowedDomainFiles() override;
  Error LoadContractManifest() override;
  Error LoadEmbeddedStandardLibraryContracts(ostel::platform::StringEncoding encoding) override;
  Error LoadSelectedContractPartitions(const RequestedImports& requested) override;
  std::vector<std::string> ManifestNamespaceNames() const override;
  std::vector<std::string> PublishedLibraryNames(std::string_view library) const override;
  bool RequiredLibraryExists(std::string_view name) const override;
  Result<std::map<std::string, ImportedContractDeclarations>> ResolveContractDeclarations(
      ostel::platform::StringEncoding encoding, const ts::TypeRegistry& registry) override;
  Result<std::vector<ImportedFunction>> ResolveContractFunctions(ostel::platform::StringEncoding encoding,
                                                                 const ts::TypeRegistry& registry) override;
  Result<std::map<std::string, ImportedContractSurface>> ResolveContractSurface(
      ostel::platform::StringEncoding encoding, const ts::TypeRegistry& registry) override;
  Error TrackUsedFunction(std::string_view unit, std::string_view library, std::string_view function,
                          ostel::platform::StringEncoding encoding) override;

  // The partition files that the requested imports select, each once, sorted by byte order.
  std::vector<std::string> selectContractPartitions(const RequestedImports& requested) const;

  // The named types and constants of every library, in the unit's order.
  Result<std::map<std::string, ImportedContractDeclarations>> resolveContractDeclarationsWithResolver(
      contractTypeResolver& resolver);
  // The functions that the encoding selects, in library and then contract order.
  Result<std::vector<ImportedFunction>> resolveContractFunctionsWithResolver(contractTypeResolver& resolver,
                                                                            ostel::platform::StringEncoding encoding,
                                                                            const ts::TypeRegistry& registry);
  // One function for the encoding, kept in Cache under "library:function:encoding" and handed out
  // unchanged from there.
  Result<ImportedFunction> resolveContractFunction(const LibraryContractEntry& library, contractTypeResolver& resolver,
                                                   const FunctionContract& function,
                                                   ostel::platform::StringEncoding encoding,
                                                   const ts::TypeRegistry& registry);

  // Reads the default contracts from the built-in file set into Contracts and validates them.
  Error loadEmbedded();
  // Loads "contracts/" + name from the built-in file set once, merged without a directory.
  Error loadEmbeddedPartition(std::string_view fileName);
  // Parses a contract file, rewrites its co-located archive paths when a directory is given, and
  // merges its libraries; the file's description is not kept.
  Error mergeContractPayload(std::string_view bytes, std::string_view source, std::string_view directory,
                             ContractForm form = ContractForm::Text);
  // Checks the file's libraries and appends or merges each of them in order; a library of a new
  // name is moved out of the file.
  Error mergeLibraries(LibraryContractFile& file);

  const BuiltInFileSet& BuiltInFiles() const { return *files_; }
  ContractForm BuiltInForm() const { return files_->Packed() ? ContractForm::Packed : ContractForm::Text; }

  // The merged libraries in load order; the description is the default contracts'.
  LibraryContractFile Contracts;                         // library_contracts
  std::optional<ContractManifestFile> Manifest;           // contract_manifest
  std::map<std::string, ImportedFunction> Cache;          // cache: "library:function:encoding"
  std::map<std::string, std::set<std::string>> UsedFunctions;  // used_functions: unit → cache keys
  interop::ExternalLinkProfile ExternalLinkProfile;            // external_link_profile
  // Contract files merged from disk, by canonical path, and built-in standard library contracts,
  // by their name in the built-in set.
  std::set<std::string> LoadedContractPaths;             // loaded_contract_paths
  std::set<std::string> LoadedPartitions;                // loaded_partitions
  // The recorded domain ids of the last successful surface resolution.
  LibraryDomainIdMap ResolvedLibraryDomainIds;

 private:
  std::shared_ptr<const BuiltInFileSet> files_;
  // Serialises use tracking with itself and with the reading of the use sets.
  mutable std::mutex useLock_;
};

// The key of a resolved function in the unit's cache: "library:function:encoding", the encoding by
// its display name ("cstd:Puts:utf-8").
std::string functionCacheKey(std::string_view library, std::string_view function,
                             ostel::platform::StringEncoding encoding);

// The name under which messages name the built-in manifest.
inline constexpr std::string_view kManifestName = "manifest.json";

// Makes a unit whose built-in contracts come from the given file set.
Result<std::unique_ptr<interoperabilityUnit>> newInteroperabilityUnitFrom(ExternalLinkProfile profile,
                                                                          std::shared_ptr<const BuiltInFileSet> files);

// Rewrites, in place, every static and then every shared flag of each library that does not begin
// with "-" to the path of the directory joined with the flag's last path element, when a file
// system entry that is not a directory exists there.
void resolveColocatedArchivePaths(LibraryContractFile& file, std::string_view directory);

// Merges an incoming library into the held one of the same name.
Error mergeLibraryContract(LibraryContractEntry& held, const LibraryContractEntry& incoming);

// Trimmed, lower-cased, without any "-", "_" or blank: "x8664elfgnusystemv".
std::string normalizeAbiIdentifier(std::string_view abi);

}  // namespace vorn::interop
