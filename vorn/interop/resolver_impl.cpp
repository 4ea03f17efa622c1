/*
 * Turns the libraries of a unit into type descriptors, constants and functions for one target and
 * string encoding. A resolver is made first, with an index of the declared types; named types are
 * then built on demand by mutual recursion between references and names, and kept in the
 * resolver's cache. A name being built sits in a guard set, which lets a pointer back to it become
 * a forward pointer and turns other ways back into an error. Declarations are resolved before
 * functions on the same resolver, so a function that names a type gets the descriptor already made
 * for the declarations.
 */
#include "vorn/interop/resolver_impl.h"

#include <utility>

#include "vorn/interop/error.h"
#include "vorn/interop/interop_impl.h"
#include "vorn/interop/text_impl.h"

namespace vorn::interop {

namespace {

constexpr std::string_view kNil = "<nil>";
constexpr std::string_view kEmpty = "<empty>";

// Expects a kind already trimmed and lower-cased, as resolveContractTypeReference prepares it;
// "Pointer" would not match.
bool IsPointerKind(std::string_view kind) {
  return kind == "pointer" || kind == "const_pointer" || kind == "borrowed_pointer";
}

bool IsDynamicArrayKind(std::string_view kind) {
  return kind == "dynamic_array" || kind == "dynamic_vector" || kind == "dynamic_matrix";
}

}  // namespace

std::string encodingName(ostel::platform::StringEncoding encoding) {
  switch (encoding) {
    case ostel::platform::StringEncoding::Utf8: return "utf-8";
    case ostel::platform::StringEncoding::Utf32: return "utf-32";
    default: return "";
  }
}

// This is the one form of key shared by the bindings, the cache, the guard set and the forward
// pointers. A key built in another way, for example without trimming, would miss its entry in
// them.
std::string qualifiedTypeName(std::string_view libraryName, std::string_view typeName) {
  std::string out(TrimText(libraryName));
  out += '.';
  out += TrimText(typeName);
  return out;
}

// In a library "posix", "OsError" gives "posix.OsError", while "c. T" gives "c.T" whatever library
// refers to it, because both sides are trimmed again when joined.
Result<std::string> qualifyReferencedTypeName(std::string_view libraryName, std::string_view functionName,
                                              std::string_view name) {
  const std::string_view trimmed = TrimText(name);
  if (trimmed.empty()) return NewInteropError(kInvalidNamedTypeReference, nullptr, kEmpty, functionName, libraryName);
  const auto dot = trimmed.find('.');
  if (dot == std::string_view::npos) return qualifiedTypeName(libraryName, trimmed);
  const std::string_view first = trimmed.substr(0, dot), second = trimmed.substr(dot + 1);
  // The name is split at its first dot, so a dot left in the second part means at least two:
  // "a.b.c" splits into "a" and "b.c" and is refused. Blank sides are tested after trimming, so
  // "a. " fails as "a." does.
  if (second.find('.') != std::string_view::npos || TrimText(first).empty() || TrimText(second).empty()) {
    return NewInteropError(kInvalidNamedTypeReference, nullptr, trimmed, functionName, libraryName);
  }
  return qualifiedTypeName(first, second);
}

Result<ts::DataTypeOrigin> libraryLanguageOrigin(std::string_view language, std::string_view libraryName) {
  const std::string normalized = LowerText(TrimText(language));
  if (normalized == "c") return ts::DataTypeOrigin::C | ts::DataTypeOrigin::External;
  if (normalized == "vorn") return ts::DataTypeOrigin::Vorn | ts::DataTypeOrigin::External;
  // The diagnostic carries the language as the contract spells it, not the normalized form that
  // was compared.
  return NewInteropError(kUnsupportedLanguage, nullptr, language, libraryName);
}

bool libraryLanguageIs(const LibraryContractEntry& library, std::string_view language) {
  return TrimmedEqualFold(library.Language, language);
}

// The bindings keep the addresses of the entries in libraries and of their type contracts. The
// vector and its type lists must therefore outlive the resolver and must not grow, shrink or be
// reassigned while it is in use.
Result<contractTypeResolver> newContractTypeResolver(std::vector<LibraryContractEntry>& libraries,
                                                     ostel::platform::StringEncoding encoding,
                                                     const ts::TypeRegistry& registry) {
  contractTypeResolver resolver;
  resolver.typeRegistry = &registry;
  const auto& abi = ts::RequireAbi(registry.Abi());
  switch (abi.Kind()) {
    case ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV: resolver.architecture = "amd64"; break;
    case ostel::platform::ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64: resolver.architecture = "arm64"; break;
    // For another ABI the architecture stays empty, and resolution goes on without a name to
    // select by.
    default: break;
  }
  resolver.encoding = encodingName(encoding);
  for (auto& library : libraries) {
    // A library that states no ABI is accepted for every target. Otherwise both names are
    // normalized before they are compared, while the diagnostic shows them as written.
    if (!library.Contract.Abi.empty() &&
        normalizeAbiIdentifier(library.Contract.Abi) != normalizeAbiIdentifier(abi.Name())) {
      return NewInteropError(kContractAbiMismatch, nullptr, library.Name, library.Contract.Abi, abi.Name());
    }
    for (auto& type : Items(library.Contract.Types)) {
      // emplace keeps the first binding and reports the second as not fresh. Names are compared in
      // their trimmed form, so "T" and " T " in one library clash, and so do equal type names in
      // two libraries that share a name.
      auto [it, fresh] =
          resolver.bindings.emplace(qualifiedTypeName(library.Name, type.Name), typeContractBinding{&library, &type});
      if (!fresh) return NewInteropError(kDuplicateTypeContract, nullptr, type.Name, library.Name);
    }
  }
  return resolver;
}

// The order of the tests matters: a finished type is answered from the cache before the cycle and
// depth tests, so a type used many times costs one build and adds no nesting.
Result<const ts::TypeDescriptor*> resolveContractNamedType(contractTypeResolver& resolver,
                                                           const LibraryContractEntry& library,
                                                           std::string_view reportingFunction, std::string_view name) {
  auto qualified = qualifyReferencedTypeName(library.Name, reportingFunction, name);
  if (!qualified) return qualified.Err();
  const std::string& key = *qualified;
  if (auto it = resolver.cache.find(key); it != resolver.cache.end()) return it->second;
  auto binding = resolver.bindings.find(key);
  if (binding == resolver.bindings.end()) {
    return NewInteropError(kTypeContractNotFound, nullptr, key, reportingFunction, library.Name);
  }
  // If A holds B by value and B holds A, building A inserts A, building B inserts B, and the
  // reference back to A is found here. Without this test the recursion would go on until the depth
  // bound stopped it with a different diagnostic.
  if (resolver.resolving.contains(key)) {
    return NewInteropError(kCyclicTypeContract, nullptr, key, reportingFunction, library.Name);
  }
  // The size is taken before the insertion, so exactly kMaxNamedTypeNesting names can be in
  // progress and the next one is refused. This bounds the recursion for long chains that contain
  // no cycle.
  if (resolver.resolving.size() >= kMaxNamedTypeNesting) {
    return NewInteropError(kNamedTypesTooDeep, nullptr, key, reportingFunction, library.Name, kMaxNamedTypeNesting);
  }
  resolver.resolving.insert(key);
  // The type is built on behalf of the library that declares it, not the one that refers to it, so
  // that bare names inside the contract are looked up in their own library. The reporting function
  // stays that of the referrer.
  auto built = resolveContractType(resolver, *binding->second.library, *binding->second.contract, reportingFunction);
  // Erased before the result is examined, so that a failed build does not leave its name behind to
  // be taken for a cycle.
  resolver.resolving.erase(key);
  if (!built) return built.Err();
  const ts::TypeDescriptor* type = *built;
  resolver.cache.emplace(key, type);
  // Pointers made to this type during its own build still point at placeholders, and they get the
  // finished descriptor here. No more can be added under this key afterwards, since the name has
  // left the guard set and later references find the cache.
  if (auto pending = resolver.forwardPointers.find(key); pending != resolver.forwardPointers.end()) {
    for (const ts::TypeDescriptor* pointer : pending->second) ts::CompleteForwardPointer(pointer, type);
    resolver.forwardPointers.erase(pending);
  }
  return type;
}

// Dispatches on the normalized kind and calls itself for the target of a pointer and the element
// of an array. The diagnostics of refuse quote the kind of the reference at this level, so a fault
// deeper down is reported with the inner kind.
Result<const ts::TypeDescriptor*> resolveContractTypeReference(contractTypeResolver& resolver,
                                                               const LibraryContractEntry& library,
                                                               std::string_view reportingFunction,
                                                               const TypeReferenceContract* reference, bool admitVoid) {
  if (!reference) return NewInteropError(kInvalidTypeReferencePayload, nullptr, kNil, reportingFunction, library.Name);
  const std::string kind = LowerText(TrimText(reference->Kind));
  auto refuse = [&]() -> Error {
    return NewInteropError(kInvalidTypeReferencePayload, nullptr, kind, reportingFunction, library.Name);
  };
  if (kind == "void") {
    if (!admitVoid) return refuse();
    return ts::VoidType();
  }
  if (kind == "builtin") {
    const std::string_view name = TrimText(reference->Name);
    if (name.empty()) return refuse();
    const ts::TypeDescriptor* type = resolver.typeRegistry->BuiltInDataType(std::string(name));
    // The registry answers an unrecognized name with the unknown type rather than an error, so it
    // has to be turned into a refusal here.
    if (ts::IsUnknownType(type)) return refuse();
    return type;
  }
  if (kind == "named") return resolveContractNamedType(resolver, library, reportingFunction, reference->Name);
  if (IsPointerKind(kind)) {
    if (!reference->To) return refuse();
    auto origin = libraryLanguageOrigin(library.Language, library.Name);
    if (!origin) return origin.Err();
    // Only a borrowed pointer is marked as an alias; "pointer" and "const_pointer" get the same
    // origin from this step.
    const ts::DataTypeOrigin pointerOrigin =
        kind == "borrowed_pointer" ? (*origin | ts::DataTypeOrigin::Alias) : *origin;
    const TypeReferenceContract& to = *reference->To;
    if (TrimmedEqualFold(to.Kind, "named")) {
      // A pointer back to a type that is still being built closes a cycle: it points at a
      // placeholder until that type is finished.
      auto target = qualifyReferencedTypeName(library.Name, reportingFunction, to.Name);
      // A malformed target name is not reported here: the test simply fails, and the general path
      // below qualifies the name again and returns the diagnostic.
      if (target && resolver.resolving.contains(*target)) {
        const ts::TypeDescriptor* placeholder = ts::NewIncompleteTypeDescriptor(resolver.Arena(), *target, *origin);
        const ts::TypeDescriptor* pointer =
            ts::NewPointerTypeDescriptor(resolver.Arena(), placeholder, pointerOrigin, resolver.Abi());
        // Filed under the target's key, where resolveContractNamedType looks once the target is
        // built. For a record Node with a field "pointer" to Node, the field gets this pointer at
        // once and Node can be finished.
        resolver.forwardPointers[*target].push_back(pointer);
        return pointer;
      }
    }
    // Void is admitted as a target, which is how an untyped pointer is expressed.
    auto target = resolveContractTypeReference(resolver, library, reportingFunction, &to, true);
    if (!target) return target.Err();
    if (ts::IsUnknownType(*target)) return refuse();
    return static_cast<const ts::TypeDescriptor*>(
        ts::NewPointerTypeDescriptor(resolver.Arena(), *target, pointerOrigin, resolver.Abi()));
  }
  if (IsDynamicArrayKind(kind)) {
    if (!reference->Element) return refuse();
    // An element gets no placeholder. A record Node with a dynamic array of Node is refused as a
    // cycle, while a dynamic array of pointers to Node resolves, because the pointer branch breaks
    // the cycle.
    auto element = resolveContractTypeReference(resolver, library, reportingFunction, &*reference->Element, false);
    if (!element) return element.Err();
    if (ts::IsVoidType(*element) || ts::IsUnknownType(*element)) return refuse();
    auto origin = libraryLanguageOrigin(library.Language, library.Name);
    if (!origin) return origin.Err();
    if (kind == "dynamic_vector") {
      return static_cast<const ts::TypeDescriptor*>(
          ts::NewDynamicVectorTypeDescriptor(resolver.Arena(), "", *element, *origin, resolver.Abi()));
    }
    if (kind == "dynamic_matrix") {
      return static_cast<const ts::TypeDescriptor*>(
          ts::NewDynamicMatrixTypeDescriptor(resolver.Arena(), "", *element, *origin, resolver.Abi()));
    }
    return static_cast<const ts::TypeDescriptor*>(
        ts::NewDynamicArrayTypeDescriptor(resolver.Arena(), "", *element, *origin, resolver.Abi()));
  }
  return NewInteropError(kInvalidTypeReferenceKind, nullptr, reference->Kind, reportingFunction, library.Name);
}

Result<std::map<std::string, ImportedContractDeclarations>> interoperabilityUnit::resolveContractDeclarationsWithResolver(
    contractTypeResolver& resolver) {
  std::map<std::string, ImportedContractDeclarations> out;
  // The system libraries' types resolve first, so that their error domains (posix.OsError) take the
  // first ids whatever other contracts a build loads ahead of them: the standard library's runtime
  // raises its operating-system failures under that one id.
  for (const auto& library : Contracts.Libraries) {
    if (!TrimmedEqualFold(library.Type, "system")) continue;
    for (const auto& type : Items(library.Contract.Types)) {
      // Only the effect on the resolver is wanted: the descriptor goes into the cache, and the
      // main loop below gets the same one when it reaches this library in its listed order.
      auto resolved = resolveContractNamedType(resolver, library, kContractTypesFunction, TrimText(type.Name));
      if (!resolved) return resolved.Err();
    }
  }
  for (const auto& library : Contracts.Libraries) {
    ImportedContractDeclarations declarations;
    declarations.Types.reserve(Items(library.Contract.Types).size());
    // Shared by enumeration literals, error codes and plain constants, but made anew for each
    // library: two enumerations of one library may not both have a literal "None", while two
    // libraries may.
    std::set<std::string, std::less<>> constantNames;
    for (const auto& type : Items(library.Contract.Types)) {
      const std::string name(TrimText(type.Name));
      auto resolved = resolveContractNamedType(resolver, library, kContractTypesFunction, name);
      if (!resolved) return resolved.Err();
      const ts::TypeDescriptor* descriptor = *resolved;
      declarations.Types.push_back(ImportedDataType{name, library.Name, descriptor});
      // Other types are declared but contribute no constants.
      if (!descriptor->IsEnum() && !descriptor->IsErrorDomain()) continue;
      const auto* enumeration = ts::AsInterface<ts::EnumTypeDescriptor>(descriptor);
      if (!enumeration) continue;
      const auto origin =
          descriptor->IsErrorDomain() ? ImportedConstantOrigin::ErrorCode : ImportedConstantOrigin::EnumLiteral;
      for (const auto& literal : enumeration->Literals()) {
        if (!constantNames.insert(literal).second) {
          return NewInteropError(kDuplicateConstantContract, nullptr, literal, library.Name);
        }
        declarations.Constants.push_back(ImportedConstant{literal, library.Name, descriptor,
                                                          std::any(enumeration->Ordinal(literal).first), origin});
      }
    }
    for (const auto& constant : Items(library.Contract.Constants)) {
      auto resolved = resolveContractConstant(library, resolver, constant);
      if (!resolved) return resolved.Err();
      // A constant without a value for this target is left out before its name is recorded, so it
      // does not clash with another of the same name that does have one.
      if (!*resolved) continue;
      if (!constantNames.insert((*resolved)->IdentifierName).second) {
        return NewInteropError(kDuplicateConstantContract, nullptr, (*resolved)->IdentifierName, library.Name);
      }
      declarations.Constants.push_back(std::move(**resolved));
    }
    out.insert_or_assign(library.Name, std::move(declarations));
  }
  // Once every library's types are made, so that a borrowed domain has this build's id.
  for (const auto& library : Contracts.Libraries) {
    if (Error err = resolveBorrowedDomainIds(resolver, library)) return err;
  }
  return out;
}

Result<std::vector<ImportedFunction>> interoperabilityUnit::resolveContractFunctionsWithResolver(
    contractTypeResolver& resolver, ostel::platform::StringEncoding encoding, const ts::TypeRegistry& registry) {
  std::vector<ImportedFunction> out;
  for (const auto& library : Contracts.Libraries) {
    for (const auto& function : Items(library.Contract.Functions)) {
      // Every encoding other than utf-8 selects the utf-32 symbol.
      const std::string& symbol = encoding == ostel::platform::StringEncoding::Utf8 ? function.ExternalNameUtf8
                                                                                     : function.ExternalNameUtf32;
      // A function without an intrinsic and without a symbol for this encoding is left out
      // silently. The exception works one way: a utf-32 build keeps a function that has only a
      // utf-8 symbol if its strings can be converted at the call, while a utf-8 build drops one
      // that has only a utf-32 symbol.
      if (function.Intrinsic.empty() && symbol.empty() &&
          !(encoding == ostel::platform::StringEncoding::Utf32 && functionMarshalsAtBoundary(library, function))) {
        continue;
      }
      auto resolved = resolveContractFunction(library, resolver, function, encoding, registry);
      if (!resolved) return resolved.Err();
      out.push_back(std::move(resolved).Value());
    }
  }
  return out;
}

// Makes a resolver of its own, so no cached type or domain count carries over to another call, and
// ResolvedLibraryDomainIds is left as it was. Callers that need declarations and functions to
// share descriptors use ResolveContractSurface.
Result<std::map<std::string, ImportedContractDeclarations>> interoperabilityUnit::ResolveContractDeclarations(
    ostel::platform::StringEncoding encoding, const ts::TypeRegistry& registry) {
  auto resolver = newContractTypeResolver(Contracts.Libraries, encoding, registry);
  if (!resolver) return resolver.Err();
  return resolveContractDeclarationsWithResolver(*resolver);
}

Result<std::vector<ImportedFunction>> interoperabilityUnit::ResolveContractFunctions(
    ostel::platform::StringEncoding encoding, const ts::TypeRegistry& registry) {
  auto resolver = newContractTypeResolver(Contracts.Libraries, encoding, registry);
  if (!resolver) return resolver.Err();
  return resolveContractFunctionsWithResolver(*resolver, encoding, registry);
}

Result<std::map<std::string, ImportedContractSurface>> interoperabilityUnit::ResolveContractSurface(
    ostel::platform::StringEncoding encoding, const ts::TypeRegistry& registry) {
  auto resolver = newContractTypeResolver(Contracts.Libraries, encoding, registry);
  if (!resolver) return resolver.Err();
  // Must come before the functions: it builds the system libraries' types first, and a function
  // resolved earlier could cause another library's type to be built ahead of them.
  auto declarations = resolveContractDeclarationsWithResolver(*resolver);
  if (!declarations) return declarations.Err();
  auto functions = resolveContractFunctionsWithResolver(*resolver, encoding, registry);
  if (!functions) return functions.Err();
  std::map<std::string, ImportedContractSurface> surfaces;
  for (const auto& library : Contracts.Libraries) {
    // Made for every library, so one without functions still appears in the result.
    ImportedContractSurface surface;
    if (auto it = declarations->find(library.Name); it != declarations->end()) {
      surface.Declarations = std::move(it->second);
    }
    surfaces.insert_or_assign(library.Name, std::move(surface));
  }
  for (auto& function : *functions) {
    // The library name is read for the lookup before the function is moved away. Functions keep
    // the order of their contracts within each surface.
    if (auto it = surfaces.find(function.LibraryName); it != surfaces.end()) {
      it->second.Functions.push_back(std::move(function));
    }
  }
  // Reached only when everything has resolved; after a failure the unit keeps the map of an
  // earlier successful call.
  ResolvedLibraryDomainIds = std::move(resolver->libraryDomainIds);
  return surfaces;
}

}  // namespace vorn::interop
