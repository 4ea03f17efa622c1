// The interoperability unit: every library contract that one binary unit can import, loaded from
// the compiler's built-in contracts and the contract files that the user names, validated and
// merged into one list of libraries.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ostel/platform/platform.h"
#include "ostel/support/error.h"
#include "vorn/interop/contract.h"
#include "vorn/interop/resolved.h"

namespace ostel::typesystem {
class TypeRegistry;
}  // namespace ostel::typesystem

namespace vorn::interop {

// The link profile whose linker flags the unit hands out.
enum class ExternalLinkProfile : std::int32_t {
  Static = 0,
  Shared = 1,
};

// "static" or "shared"; the empty text for a value outside the table.
std::string String(ExternalLinkProfile profile);

// Namespace → the names that the sources import from it; "*" (or an empty list) for all of them.
using RequestedImports = std::map<std::string, std::vector<std::string>>;

// Library or namespace → the names that can be imported from it, sorted and without repeats.
using ImportableNames = std::map<std::string, std::vector<std::string>>;

class InteroperabilityUnit {
 public:
  virtual ~InteroperabilityUnit() = default;

  // Every generic template of every library, in load and then contract order.
  virtual std::vector<LibraryGenericTemplate> GenericTemplateContracts() const = 0;

  // The linker flags of the unit's link profile, library by library in load order. Empty flags are
  // dropped, and a path (a flag not beginning with "-" that does not follow "-rpath") is passed
  // only the first time it appears.
  virtual Result<std::vector<std::string>> GetLinkerFlags() const = 0;

  // The resolved functions that the compilation unit called, sorted by their key (library,
  // language name, encoding). The encoding is not consulted: the keys already carry it.
  virtual std::vector<ImportedFunction> GetUsedFunctions(std::string_view unit,
                                                         ostel::platform::StringEncoding encoding) const = 0;

  // Every loaded library's and every manifest namespace's importable names.
  virtual ImportableNames ImportableSurface() const = 0;

  // Whether a library that is not import-protected has a function of exactly this language name:
  // such names are reserved for every program.
  virtual bool IsContractFunctionName(std::string_view name) const = 0;

  // The format-string mode and format argument index of a resolved function, and whether it takes
  // a format string at all; empty text, 0 and false when no function was resolved under the name.
  virtual std::tuple<std::string, std::int64_t, bool> IsFormatStringFunction(
      std::string_view library, std::string_view function, ostel::platform::StringEncoding encoding) const = 0;

  // The start-up routines of the libraries, in load order, without any reordering.
  virtual std::vector<LibraryInitializer> LibraryInitializers() const = 0;

  // The recorded domain ids of the Vorn libraries, as the last surface resolution numbered their
  // domains (every resolution of the same loaded contracts numbers them alike).
  virtual LibraryDomainIdMap LibraryDomainIds() const = 0;

  // Whether a library of exactly this name is loaded.
  virtual bool LibraryNameExists(std::string_view name) const = 0;

  // The loaded libraries' names in load order.
  virtual std::vector<std::string> LibraryNames() const = 0;

  // Loads a contract file from disk and merges its libraries. A file already merged (whatever
  // spelling of its path reached it) is not loaded again. Flags of the file that name an archive
  // lying beside it are rewritten to that archive's path.
  virtual Error LoadAdditionalContracts(std::string_view path) = 0;

  // Loads the error-domain files of the manifest namespaces whose error domains the loaded
  // functions name.
  virtual Error LoadBorrowedDomainFiles() = 0;

  // Reads and checks the built-in manifest of the system contracts and keeps it.
  virtual Error LoadContractManifest() = 0;

  // Loads the built-in standard library contract of the string encoding.
  virtual Error LoadEmbeddedStandardLibraryContracts(ostel::platform::StringEncoding encoding) = 0;

  // Loads, in byte order of their file names, the partitions that the requested imports select;
  // each partition loads at most once.
  virtual Error LoadSelectedContractPartitions(const RequestedImports& requested) = 0;

  // The manifest's namespace names in manifest order; empty without a manifest.
  virtual std::vector<std::string> ManifestNamespaceNames() const = 0;

  // The names that a library offers its own templates without an import: each type followed by its
  // literals, then the functions, then the constants, in contract order, repeats kept.
  virtual std::vector<std::string> PublishedLibraryNames(std::string_view library) const = 0;

  // Whether some loaded library lists exactly this name among the libraries it requires.
  virtual bool RequiredLibraryExists(std::string_view name) const = 0;

  // The named types and constants of every library, keyed by library name.
  virtual Result<std::map<std::string, ImportedContractDeclarations>> ResolveContractDeclarations(
      ostel::platform::StringEncoding encoding, const ostel::typesystem::TypeRegistry& registry) = 0;

  // The functions that the encoding selects, in library and then contract order.
  virtual Result<std::vector<ImportedFunction>> ResolveContractFunctions(
      ostel::platform::StringEncoding encoding, const ostel::typesystem::TypeRegistry& registry) = 0;

  // Resolves every loaded library into its surface of typed functions, named types and constants
  // for the string encoding and the registry's target, keyed by library name. The first failure
  // ends the resolution and nothing is returned. Named types are built anew by every call (compare
  // them with Equal, not by identity); a resolved function is kept by the unit and handed out
  // unchanged by later calls. Fingerprints that were missing are written into the type contracts.
  virtual Result<std::map<std::string, ImportedContractSurface>> ResolveContractSurface(
      ostel::platform::StringEncoding encoding, const ostel::typesystem::TypeRegistry& registry) = 0;

  // Records that the compilation unit calls the library's function; 461 when no function was
  // resolved under that name for the encoding. Calls are serialised with each other and with
  // GetUsedFunctions, so analysis workers may track at the same time.
  virtual Error TrackUsedFunction(std::string_view unit, std::string_view library, std::string_view function,
                                  ostel::platform::StringEncoding encoding) = 0;
};

// Makes the unit for the link profile and loads the built-in default contracts into it.
Result<std::unique_ptr<InteroperabilityUnit>> newInteroperabilityUnit(ExternalLinkProfile profile);

}  // namespace vorn::interop
