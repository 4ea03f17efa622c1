// Resolution of the loaded contracts into the type system: the resolver of one surface resolution
// with its cache of named types, its cycle guard and its forward pointers, and the steps that turn
// type contracts, type references, constants and functions into descriptors and values.
//
// Every step stops at its first failure and hands it back unchanged. A "reporting function" is the
// language name of the function in whose name a failing reference is reported; the placeholders
// "<contract-types>" and "<contract-constants>" stand for the declarations of a library, and a
// record's qualified name for the fields of that record.
#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ostel/platform/platform.h"
#include "ostel/typesystem/typesystem.h"
#include "vorn/interop/contract.h"
#include "vorn/interop/resolved.h"

namespace vorn::interop {

namespace ts = ostel::typesystem;

// A type contract and the library that declares it. The contract is the unit's own record, so that
// the computed fingerprint can be written back into it.
struct typeContractBinding {
  const LibraryContractEntry* library = nullptr;
  TypeContract* contract = nullptr;
};

// The state of one surface resolution.
struct contractTypeResolver {
  const ts::TypeRegistry* typeRegistry = nullptr;
  // "amd64", "arm64" or empty: selects record variants and per-architecture constant values.
  std::string architecture;
  // "utf-8", "utf-32" or empty: selects per-encoding constant values.
  std::string encoding;
  // Qualified type name → its contract; fixed once the resolver is made.
  std::map<std::string, typeContractBinding> bindings;
  // Named types resolved so far.
  std::map<std::string, const ts::TypeDescriptor*> cache;
  // Named types being built right now.
  std::set<std::string> resolving;
  // Pointers to a placeholder of a type still being built, completed once it is finished.
  std::map<std::string, std::vector<const ts::TypeDescriptor*>> forwardPointers;
  // Error domains made so far; gives the next domain id.
  std::int32_t errorDomainCount = 0;
  // Library name → the id a Vorn library gave one of its own domains → the id made here.
  LibraryDomainIdMap libraryDomainIds;

  const ts::AbiPtr& Abi() const { return typeRegistry->Abi(); }
  ts::TypeArena& Arena() const { return typeRegistry->Arena(); }
};

inline constexpr std::string_view kContractTypesFunction = "<contract-types>";
inline constexpr std::string_view kContractConstantsFunction = "<contract-constants>";
inline constexpr std::string_view kBorrowedDomainIdsFunction = "<borrowed-domain-ids>";

// The deepest nesting of named types being built at once, the same bound as the nesting of a
// contract text: each level is resolved inside the one that refers to it.
inline constexpr std::size_t kMaxNamedTypeNesting = kMaxContractNesting;

// The first domain id of the error domains that contracts declare, and the last.
inline constexpr std::int32_t kFirstContractDomainId = 0x4000;
inline constexpr std::int32_t kLastContractDomainId = 0x7FFF;
// The ids a library gives its own domains lie below the contract range.
inline constexpr std::int32_t kLastLibraryDomainId = kFirstContractDomainId - 1;

// "utf-8", "utf-32", or the empty text for any other encoding.
std::string encodingName(ostel::platform::StringEncoding encoding);

// The library's name and the type's name, both trimmed, joined by a dot.
std::string qualifiedTypeName(std::string_view libraryName, std::string_view typeName);
// A bare name is a type of the referring library; "lib.T" a type of the library lib (421 for an
// empty name, an empty side of the dot, or more than one dot).
Result<std::string> qualifyReferencedTypeName(std::string_view libraryName, std::string_view functionName,
                                              std::string_view name);
// c and external for "c", vorn and external for "vorn" (trimmed, without regard to case); 464
// otherwise.
Result<ts::DataTypeOrigin> libraryLanguageOrigin(std::string_view language, std::string_view libraryName);
// The library's language is the given one (trimmed, without regard to case).
bool libraryLanguageIs(const LibraryContractEntry& library, std::string_view language);

// Binds every type contract of every library (448 for a name bound twice) after checking each
// library's stated ABI against the registry's (460).
Result<contractTypeResolver> newContractTypeResolver(std::vector<LibraryContractEntry>& libraries,
                                                     ostel::platform::StringEncoding encoding,
                                                     const ts::TypeRegistry& registry);

// The named type, built once per resolver; 421, 422 and 423 for a name that is malformed, unbound
// or part of a cycle that no pointer breaks.
Result<const ts::TypeDescriptor*> resolveContractNamedType(contractTypeResolver& resolver,
                                                           const LibraryContractEntry& library,
                                                           std::string_view reportingFunction, std::string_view name);
// The descriptor of a type reference; a missing reference is refused (420). Void is admitted only
// where admitVoid says so.
Result<const ts::TypeDescriptor*> resolveContractTypeReference(contractTypeResolver& resolver,
                                                               const LibraryContractEntry& library,
                                                               std::string_view reportingFunction,
                                                               const TypeReferenceContract* reference, bool admitVoid);

// The descriptor of a type contract of the library, with its layout and fingerprint checked.
Result<const ts::TypeDescriptor*> resolveContractType(contractTypeResolver& resolver,
                                                      const LibraryContractEntry& library, TypeContract& contract,
                                                      std::string_view reportingFunction);
// Maps the ids a Vorn library's build gave the error domains it borrows from other contracts onto
// this build's ids of them, beside those of its own domains.
Error resolveBorrowedDomainIds(contractTypeResolver& resolver, const LibraryContractEntry& library);
Result<const ts::TypeDescriptor*> resolveErrorDomainTypeContract(contractTypeResolver& resolver,
                                                                 const LibraryContractEntry& library,
                                                                 const TypeContract& contract,
                                                                 std::string_view qualifiedName,
                                                                 ts::DataTypeOrigin origin);
// No layout passes.
Error validateTypeLayoutContract(const std::optional<TypeLayoutContract>& layout, std::string_view qualifiedName,
                                 std::string_view libraryName, const ts::TypeDescriptor* descriptor);
// Checks the stated fingerprint, or writes the computed one into the contract.
Error applyTypeFingerprintContract(TypeContract& contract, const ts::TypeDescriptor* descriptor,
                                   std::string_view qualifiedName, std::string_view libraryName);

// The constant for the resolver's target, or none (without an error) when the contract gives no
// value for the target's architecture or string encoding.
Result<std::optional<ImportedConstant>> resolveContractConstant(const LibraryContractEntry& library,
                                                                contractTypeResolver& resolver,
                                                                const ConstantContract& constant);
bool isSupportedConstantContractType(const ts::TypeDescriptor* type);
// The conversion of a raw JSON value (null or absent: none) into a value of the type.
Result<std::any> resolveConstantContractValue(const Json* raw, const ts::TypeDescriptor* type);

// Whether a C function's strings can be converted at the call, so that a utf-32 build may call its
// utf-8 symbol.
bool functionMarshalsAtBoundary(const LibraryContractEntry& library, const FunctionContract& function);
bool typeReferenceInvolvesString(const LibraryContractEntry& library, const TypeReferenceContract* reference,
                                 std::set<std::string>& visited);
bool namedTypeContractInvolvesString(const LibraryContractEntry& library, std::string_view name,
                                     std::set<std::string>& visited);
bool isBuiltInStringReference(const TypeReferenceContract* reference);
bool isStringArrayReference(const TypeReferenceContract* reference);

// The callback slot of a parameter whose contract carries a callback.
Result<ts::CallbackSlot> resolveCallbackSlot(const LibraryContractEntry& library, contractTypeResolver& resolver,
                                             const FunctionContract& function, const ParameterContract& parameter,
                                             std::int64_t parameterIndex, const ts::TypeDescriptor* parameterType);

// The failure domain, error test and sentinel of a function.
struct errorConvention {
  const ts::TypeDescriptor* FailsDomain = nullptr;
  ts::ErrorTest Test = ts::ErrorTest::None;
  std::int64_t Sentinel = 0;
};
Result<errorConvention> resolveErrorConvention(const LibraryContractEntry& library, contractTypeResolver& resolver,
                                               const FunctionContract& function, const ts::TypeDescriptor* returnType);
// The test and sentinel of a convention spelled exactly, and whether it is known.
struct conventionTest {
  ts::ErrorTest Test = ts::ErrorTest::None;
  std::int64_t Sentinel = 0;
  bool Known = false;
};
conventionTest errorTestForConvention(std::string_view convention);
Result<const ts::TypeDescriptor*> errorDomainForFunction(const LibraryContractEntry& library,
                                                         contractTypeResolver& resolver,
                                                         const FunctionContract& function);
Result<const ts::TypeDescriptor*> libraryErrorDomain(const LibraryContractEntry& library,
                                                     contractTypeResolver& resolver, const FunctionContract& function);
// The least name (in byte order) of the library's error-domain type contracts, and true.
std::pair<std::string, bool> errorDomainNameInNamespace(const contractTypeResolver& resolver,
                                                        std::string_view libraryName);

// Checks a stated aggregate return mode against how the target ABI returns the type.
Error validateAggregateReturnMode(const ts::TypeRegistry& registry, std::string_view mode,
                                  const ts::TypeDescriptor* returnType, std::string_view functionName,
                                  std::string_view libraryName);
// Refuses an aggregate that the target's passing rules cannot classify (a System V structure that
// holds, within its register-sized part, a field the eightbyte rules cannot place).
Error checkAggregateClassifiable(const ts::TypeRegistry& registry, const ts::TypeDescriptor* type,
                                 std::string_view functionName, std::string_view libraryName);

}  // namespace vorn::interop
