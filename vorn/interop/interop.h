// The interoperability unit: every library contract that one binary unit can import, loaded from
// the compiler's built-in contracts and the contract files that the user names, validated and
// merged into one list of libraries.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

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

class InteroperabilityUnit {
 public:
  virtual ~InteroperabilityUnit() = default;

  // Loads a contract file from disk and merges its libraries. A file already merged (whatever
  // spelling of its path reached it) is not loaded again. Flags of the file that name an archive
  // lying beside it are rewritten to that archive's path.
  virtual Error LoadAdditionalContracts(std::string_view path) = 0;

  // Loads the built-in standard library contract of the string encoding.
  virtual Error LoadEmbeddedStandardLibraryContracts(ostel::platform::StringEncoding encoding) = 0;

  // Resolves every loaded library into its surface of typed functions, named types and constants
  // for the string encoding and the registry's target, keyed by library name. The first failure
  // ends the resolution and nothing is returned. Named types are built anew by every call (compare
  // them with Equal, not by identity); a resolved function is kept by the unit and handed out
  // unchanged by later calls. Fingerprints that were missing are written into the type contracts.
  virtual Result<std::map<std::string, ImportedContractSurface>> ResolveContractSurface(
      ostel::platform::StringEncoding encoding, const ostel::typesystem::TypeRegistry& registry) = 0;
};

// Makes the unit for the link profile and loads the built-in default contracts into it.
Result<std::unique_ptr<InteroperabilityUnit>> newInteroperabilityUnit(ExternalLinkProfile profile);

}  // namespace vorn::interop
