// Validation of library contracts before they join the interoperability unit. Every check stops at
// its first failure and hands it back; nothing is collected or repaired. Only
// validateLibraryLanguage writes: it stores the normalised language back into the entry.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "vorn/interop/contract.h"

namespace vorn::interop {

// The whole list of the default contracts as one set: library names unique, each library's
// language and surface, function names unique across all of them, then the lenient linkage scan.
Error validateLibraryContracts(std::vector<LibraryContractEntry>& libraries);
Error validateLibraryLanguage(LibraryContractEntry& library);
Error validateLibraryContractSurface(const LibraryContractEntry& library);
Error validateLibraryFunctions(const LibraryContractEntry& library);
Error validateLibraryTypes(const LibraryContractEntry& library);
Error validateLibraryConstants(const LibraryContractEntry& library);
Error validateLibraryGenericTemplates(const LibraryContractEntry& library);
Error validateLibraryContractIdentifiers(const LibraryContractEntry& library);
// A library about to be appended against the loaded ones (by name).
Error validateFunctionNamesAcrossLibraries(const LibraryContractEntry& library,
                                           const std::map<std::string, const LibraryContractEntry*>& loaded);
// No linkage symbol bound twice; the lenient scan lets one library bind a symbol to several of its
// own functions.
Error scanExternalFunctionNames(const std::vector<LibraryContractEntry>& libraries, bool allowRepeatsInLibrary);

// The fingerprint version of a type contract: 0 means 2; 1 and 2 stand; anything else is 449.
Result<std::int32_t> resolveTypeFingerprintVersion(const TypeContract& type, std::string_view typeName,
                                                   std::string_view libraryName);
// The highest fingerprint version supported.
inline constexpr std::int32_t kLatestTypeFingerprintVersion = 2;

}  // namespace vorn::interop
