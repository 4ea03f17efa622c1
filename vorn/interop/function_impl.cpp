// Function contracts: the linkage symbol for the string encoding, the parameters with their passing
// modes and callback slots, the result, the error convention and the aggregate return mode, checked
// against what can cross the boundary and made into an imported function type.
#include <string>
#include <utility>

#include "holvet/placement/abi/abi.h"
#include "vorn/interop/error.h"
#include "vorn/interop/interop_impl.h"
#include "vorn/interop/resolver_impl.h"
#include "vorn/interop/text_impl.h"

namespace vorn::interop {

namespace {

// Both spellings are also quoted in error messages, so matching and reporting share one text.
constexpr std::string_view kConstantValueMode = "call_by_constant_value";
constexpr std::string_view kConstantAddressMode = "call_by_constant_address";

std::optional<ts::ParameterPassingMode> PassingMode(std::string_view mode) {
  if (mode == "call_by_value") return ts::ParameterPassingMode::ByValue;
  if (mode == kConstantValueMode) return ts::ParameterPassingMode::ByConstantValue;
  if (mode == kConstantAddressMode) return ts::ParameterPassingMode::ByConstantAddress;
  return std::nullopt;
}

// Letters run on past hexadecimal, so 'g' gives 16 and 'z' gives 35; other characters give 99. All
// of these are at least 16, which lets the caller reject them with the single test digit >= base.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// A signed 64-bit integer: an optional sign, then decimal digits, or digits after "0x", "0o" or
// "0b" (or after a leading "0", octal), with single underscores between digits.
std::optional<std::int64_t> ParseSentinel(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() > 1 && text[0] == '0') {
    // Setting bit 0x20 lowercases an ASCII letter, so "0X1F" and "0x1f" both select base 16.
    const char prefix = static_cast<char>(text[1] | 0x20);
    if (prefix == 'x' || prefix == 'o' || prefix == 'b') {
      base = prefix == 'x' ? 16 : prefix == 'o' ? 8 : 2;
      text.remove_prefix(2);
    } else {
      base = 8;  // the leading 0 is an octal digit itself, so "0_1" keeps its underscore between digits
    }
  }
  // Runs after the sign and prefix are removed, so "-", "0x" and "0x_1" are refused here along
  // with "_1" and "1_".
  if (text.empty() || text.front() == '_' || text.back() == '_') return std::nullopt;
  std::uint64_t magnitude = 0;
  bool afterUnderscore = false;
  for (char c : text) {
    if (c == '_') {
      if (afterUnderscore) return std::nullopt;
      afterUnderscore = true;
      continue;
    }
    afterUnderscore = false;
    const int digit = DigitValue(c);
    if (digit >= base) return std::nullopt;
    // Catches overflow of the unsigned 64-bit magnitude before a wrapped value can be used; the
    // tighter signed limits are applied after the loop.
    if (__builtin_mul_overflow(magnitude, static_cast<std::uint64_t>(base), &magnitude) ||
        __builtin_add_overflow(magnitude, static_cast<std::uint64_t>(digit), &magnitude)) {
      return std::nullopt;
    }
  }
  constexpr std::uint64_t kMaxMagnitude = std::uint64_t{1} << 63;
  // The negative side reaches one further: "-9223372036854775808" has magnitude 2^63 and is
  // accepted, while the same digits without the minus are refused.
  if (negative) {
    if (magnitude > kMaxMagnitude) return std::nullopt;
    // The negation is done in unsigned arithmetic because int64 cannot hold +2^63. For that
    // magnitude, 0 - 2^63 wraps to 2^63, which converts to the smallest int64.
    return static_cast<std::int64_t>(0 - magnitude);
  }
  if (magnitude >= kMaxMagnitude) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

// ---- What the System V eightbyte rules can place -----------------------------------------------
//
// The classification stops the compiler on a field it cannot place, so the contracts refuse such
// an aggregate with a diagnostic before asking it.

bool IsScalarLeaf(const ts::TypeDescriptor* t) {
  return t->IsPrimitive() || t->IsPointer() || t->IsFile() || ts::IsBitSequenceType(t) || t->IsWideInteger() ||
         ts::OrdinalStorageType(t).second;
}

// Declared ahead because the two walks call each other: a structure can hold an array whose
// elements are structures.
const ts::TypeDescriptor* UnplaceableElement(const ts::ArrayTypeDescriptor* array);

// The first field type, at any depth, that the eightbyte rules cannot place; none when all fit.
const ts::TypeDescriptor* UnplaceableField(const ts::StructureTypeDescriptor* structure) {
  // The result is dropped on purpose: asking for the size is what lays the structure out, and the
  // walk over its fields comes after that.
  structure->Size();
  for (const ts::StructureField* field : structure->Fields()) {
    const ts::TypeDescriptor* type = ts::OrUnknown(field->DataType());
    if (IsScalarLeaf(type)) continue;
    if (type->IsBuiltInString() || type->IsStructure()) {
      const auto* inner = ts::AsInterface<ts::StructureTypeDescriptor>(type);
      // A type that claims to be a structure but offers no structure interface cannot be walked,
      // so it is itself reported as unplaceable.
      if (!inner) return type;
      if (const auto* found = UnplaceableField(inner)) return found;
      continue;
    }
    if (type->IsArray()) {
      const auto* inner = ts::AsInterface<ts::ArrayTypeDescriptor>(type);
      if (!inner) return type;
      if (const auto* found = UnplaceableElement(inner)) return found;
      continue;
    }
    // Neither scalar, structure nor array. Such a type stops the walk when it is a field, whereas
    // UnplaceableElement returns null for it as an array element.
    return type;
  }
  return nullptr;
}

// An element the rules cannot place sends the array to memory; only the fields of structure
// elements can stop them.
const ts::TypeDescriptor* UnplaceableElement(const ts::ArrayTypeDescriptor* array) {
  const ts::TypeDescriptor* element = ts::OrUnknown(array->ElementType());
  // With no elements, or with scalar ones, there is no field below that could fail.
  if (array->ElementCount() <= 0 || IsScalarLeaf(element)) return nullptr;
  if (element->IsBuiltInString() || element->IsStructure()) {
    const auto* inner = ts::AsInterface<ts::StructureTypeDescriptor>(element);
    // An element without a structure interface gives null here, in contrast to UnplaceableField,
    // which returns the type.
    return inner ? UnplaceableField(inner) : nullptr;
  }
  if (element->IsArray()) {
    const auto* inner = ts::AsInterface<ts::ArrayTypeDescriptor>(element);
    return inner ? UnplaceableElement(inner) : nullptr;
  }
  return nullptr;
}

}  // namespace

// Turns the convention's text into the test made on the function's result. The words must match
// exactly; only the number after "sentinel:" is trimmed. So "sentinel: -1" gives a Sentinel test
// against -1, while "sentinel:0x" has no digits and falls through to the unknown result.
conventionTest errorTestForConvention(std::string_view convention) {
  if (convention == "negative_errno") return {ts::ErrorTest::NegativeErrno, 0, true};
  // The same test as "sentinel:0": a null result signals the failure.
  if (convention == "null_errno") return {ts::ErrorTest::Sentinel, 0, true};
  constexpr std::string_view kSentinel = "sentinel:";
  if (convention.starts_with(kSentinel)) {
    if (auto value = ParseSentinel(TrimText(convention.substr(kSentinel.size())))) {
      return {ts::ErrorTest::Sentinel, *value, true};
    }
  }
  return {};
}

// Finds the error domain a library declares among the resolver's bindings, and returns its trimmed
// name with true, or an empty name with false when there is none.
std::pair<std::string, bool> errorDomainNameInNamespace(const contractTypeResolver& resolver,
                                                        std::string_view libraryName) {
  const std::string library(TrimText(libraryName));
  const std::string prefix = library + ".";
  // The bindings are ordered by qualified name, so the first match has the least type name.
  for (auto it = resolver.bindings.lower_bound(prefix); it != resolver.bindings.end(); ++it) {
    // Keys with a common prefix are adjacent in the ordered bindings, so the first key without it
    // ends the scan.
    if (!it->first.starts_with(prefix)) break;
    const typeContractBinding& binding = it->second;
    // The prefix alone is not proof: for library "a", the key "a.b.T" could belong to a library
    // named "a.b". The binding's own library decides.
    if (TrimText(binding.library->Name) != library) continue;
    if (TrimmedEqualFold(binding.contract->Kind, "error_domain")) {
      return {std::string(TrimText(binding.contract->Name)), true};
    }
  }
  return {"", false};
}

// A null descriptor without an error means that the library declares no domain. Callers must test
// for it separately from a failed resolution; resolveErrorConvention turns it into 523.
Result<const ts::TypeDescriptor*> libraryErrorDomain(const LibraryContractEntry& library,
                                                     contractTypeResolver& resolver, const FunctionContract& function) {
  auto [name, found] = errorDomainNameInNamespace(resolver, library.Name);
  if (!found) return static_cast<const ts::TypeDescriptor*>(nullptr);
  return resolveContractNamedType(resolver, library, function.LanguageName, name);
}

// A domain named by the function takes precedence over the library's own. A missing error contract
// or a blank domain falls back to libraryErrorDomain, whose null result is passed on.
Result<const ts::TypeDescriptor*> errorDomainForFunction(const LibraryContractEntry& library,
                                                         contractTypeResolver& resolver,
                                                         const FunctionContract& function) {
  const std::string_view domain = function.Errors ? TrimText(function.Errors->Domain) : std::string_view();
  if (domain.empty()) return libraryErrorDomain(library, resolver, function);
  auto named = resolveContractNamedType(resolver, library, function.LanguageName, domain);
  if (!named) return named;
  // The failure channel numbers its codes by the domain's id, which only an error domain has.
  if (!(*named)->IsErrorDomain()) {
    return NewInteropError(kNotAnErrorDomain, nullptr, function.LanguageName, library.Name, (*named)->String());
  }
  return named;
}

// A function without an error contract gets the default convention, and no domain is looked up
// even if its library has one. Otherwise the convention text is judged first, then the result
// type, then the domain, and the first failure is returned.
Result<errorConvention> resolveErrorConvention(const LibraryContractEntry& library, contractTypeResolver& resolver,
                                               const FunctionContract& function, const ts::TypeDescriptor* returnType) {
  if (!function.Errors) return errorConvention{};
  auto noDomain = [&] {
    return NewInteropError(kNoErrorDomain, nullptr, function.LanguageName, library.Name, library.Name);
  };
  const std::string& convention = function.Errors->Convention;
  errorConvention out;
  // Only a blank text in a vorn library takes this path. If such a library does state a
  // convention, it goes through the same checks as any other.
  if (TrimText(convention).empty() && libraryLanguageIs(library, "vorn")) {
    // A Vorn library's function fails into its domain without a lifted C check.
    auto domain = errorDomainForFunction(library, resolver, function);
    if (!domain) return domain.Err();
    if (!*domain) return noDomain();
    out.FailsDomain = *domain;
    return out;
  }
  const conventionTest test = errorTestForConvention(convention);
  if (!test.Known) {
    return NewInteropError(kUnknownErrorConvention, nullptr, function.LanguageName, library.Name, convention);
  }
  if (ts::IsAggregateType(returnType)) {
    return NewInteropError(kErrorConventionOnAggregate, nullptr, function.LanguageName, library.Name,
                           returnType->String());
  }
  auto domain = errorDomainForFunction(library, resolver, function);
  if (!domain) return domain.Err();
  if (!*domain) return noDomain();
  out.FailsDomain = *domain;
  out.Test = test.Test;
  out.Sentinel = test.Sentinel;
  return out;
}

// Guards the System V classification: null means that it can be asked about this type. A null type
// and a type that is not an aggregate pass at once, as does everything under another ABI.
Error checkAggregateClassifiable(const ts::TypeRegistry& registry, const ts::TypeDescriptor* type,
                                 std::string_view functionName, std::string_view libraryName) {
  const auto& abi = ts::RequireAbi(registry.Abi());
  if (abi.Kind() != ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV) return nullptr;
  if (!type || !ts::IsAggregateType(type)) return nullptr;
  const ts::TypeDescriptor* unplaceable = nullptr;
  if (type->IsStructure()) {
    const auto* structure = ts::AsInterface<ts::StructureTypeDescriptor>(type);
    // System V sends an ordinary aggregate larger than two eightbytes to memory as a whole, so its
    // fields need no placing. A 16-byte structure is still walked; a 24-byte one is not.
    if (structure && structure->Size() <= 16) unplaceable = UnplaceableField(structure);
  } else if (type->IsArray()) {
    const auto* array = ts::AsInterface<ts::ArrayTypeDescriptor>(type);
    if (array && array->Size() <= 16) unplaceable = UnplaceableElement(array);
  }
  if (!unplaceable) return nullptr;
  return NewInteropError(kUnclassifiableAggregate, nullptr, type->String(), functionName, libraryName, abi.Name(),
                         unplaceable->String());
}

// Checks a stated return mode against the one the ABI really uses. Blank text states nothing and
// passes, so a contract needs the mode only when it wants it verified.
Error validateAggregateReturnMode(const ts::TypeRegistry& registry, std::string_view mode,
                                  const ts::TypeDescriptor* returnType, std::string_view functionName,
                                  std::string_view libraryName) {
  const std::string normalized = LowerText(TrimText(mode));
  if (normalized.empty()) return nullptr;
  if (normalized != "register" && normalized != "hidden_return") {
    return NewInteropError(kUnsupportedAggregateReturnMode, nullptr, mode, functionName, libraryName);
  }
  if (!returnType || !(returnType->IsStructure() || returnType->IsArray() || returnType->IsSet())) {
    return NewInteropError(kAggregateReturnModeWithoutAggregate, nullptr, mode, functionName, libraryName);
  }
  // Must come before AggregatePassesInMemory, which applies the placement rules to the same type
  // and cannot be given an unplaceable field.
  if (auto err = checkAggregateClassifiable(registry, returnType, functionName, libraryName)) return err;
  const std::string_view expected =
      holvet::placement::abi::AggregatePassesInMemory(&registry, returnType) ? "hidden_return" : "register";
  if (normalized != expected) {
    return NewInteropError(kAggregateReturnModeMismatch, nullptr, functionName, libraryName, expected, normalized);
  }
  return nullptr;
}

// Settles the symbol first, then the intrinsic, the parameters in order, the result and the error
// convention, and returns the first failure. Only a fully checked function enters Cache, so a
// failed contract is checked again on the next request.
Result<ImportedFunction> interoperabilityUnit::resolveContractFunction(const LibraryContractEntry& library,
                                                                       contractTypeResolver& resolver,
                                                                       const FunctionContract& function,
                                                                       ostel::platform::StringEncoding encoding,
                                                                       const ts::TypeRegistry& registry) {
  const std::string encodingText = encodingName(encoding);
  // The encoding is part of the key because the same function can link to a different symbol under
  // Utf8 and Utf32.
  const std::string key = functionCacheKey(library.Name, function.LanguageName, encoding);
  if (auto it = Cache.find(key); it != Cache.end()) return it->second;
  const std::string& name = function.LanguageName;

  std::string symbol;
  bool marshals = false;
  switch (encoding) {
    case ostel::platform::StringEncoding::Utf8: symbol = function.ExternalNameUtf8; break;
    case ostel::platform::StringEncoding::Utf32:
      symbol = function.ExternalNameUtf32;
      // A Utf32 build with no symbol of its own borrows the Utf8 one, provided the function can
      // marshal at the boundary. The marshals flag carries this into the function type; otherwise
      // the symbol stays empty and is refused below.
      if (symbol.empty() && functionMarshalsAtBoundary(library, function)) {
        symbol = function.ExternalNameUtf8;
        marshals = true;
      }
      break;
    default:
      // An encoding without a name is reported by its number, so the message is not left blank.
      return NewInteropError(kUnexpectedStringEncoding, nullptr,
                             encodingText.empty() ? std::to_string(static_cast<std::int32_t>(encoding)) : encodingText);
  }
  if (symbol.empty() && function.Intrinsic.empty()) {
    return NewInteropError(kUnresolvedExternalName, nullptr, encodingText, name, library.Name);
  }
  // Tests the symbol chosen above, which after the Utf32 fallback is the Utf8 name.
  if (function.Parks && !symbol.starts_with("__vorn_")) {
    return NewInteropError(kParkingWithoutShim, nullptr, name, library.Name, symbol);
  }
  ts::IntrinsicKind intrinsic = ts::IntrinsicKind::None;
  if (!function.Intrinsic.empty()) {
    auto [kind, known] = ts::IntrinsicKindByName(function.Intrinsic);
    if (!known) return NewInteropError(kUnknownIntrinsicKind, nullptr, function.Intrinsic, name, library.Name);
    if (!function.Parameters.empty() || !TrimText(function.ReturnType.Kind).empty()) {
      return NewInteropError(kIntrinsicWithSignature, nullptr, name, library.Name);
    }
    intrinsic = kind;
  }

  const bool isC = libraryLanguageIs(library, "c");
  ts::FunctionParameters parameters;
  for (std::size_t i = 0; i < function.Parameters.size(); ++i) {
    const ParameterContract& p = function.Parameters[i];
    auto resolved = resolveContractTypeReference(resolver, library, name, &p.Type, false);
    if (!resolved) return resolved.Err();
    const ts::TypeDescriptor* type = *resolved;
    auto mode = PassingMode(p.PassingMode);
    if (!mode) return NewInteropError(kUnsupportedPassingMode, nullptr, p.PassingMode, p.Name, name, library.Name);
    // Looks at the kind written in the contract, not at the resolved descriptor in type.
    if (TrimmedEqualFold(p.Type.Kind, "const_pointer") && *mode != ts::ParameterPassingMode::ByConstantValue) {
      return NewInteropError(kConstPointerPassingMode, nullptr, p.Name, name, library.Name, kConstantValueMode);
    }
    const bool dynamic = type->Kind() == ts::DataTypeKind::DynamicArray;
    // Dynamic arrays are admitted by name here, beside pointers and plain types.
    if (*mode == ts::ParameterPassingMode::ByConstantValue &&
        !(type->IsPointer() || type->HasCapability(ts::DataTypeCapability::Plain) || dynamic)) {
      return NewInteropError(kConstantValueNeedsPointerOrPlain, nullptr, p.Name, name, library.Name,
                             kConstantValueMode, type->String());
    }
    // The type must be an aggregate, plain or a carrier of heap storage, and then not one of the
    // excluded kinds. The size is tested last, so it is not asked of dynamic arrays, conformant
    // arrays or wide integers.
    if (*mode == ts::ParameterPassingMode::ByConstantAddress &&
        !((ts::IsAggregateType(type) || type->HasCapability(ts::DataTypeCapability::Plain) ||
           ts::CarriesHeapStorage(type)) &&
          !dynamic && !ts::IsConformantArrayType(type) && !type->IsWideInteger() && type->Size() > 16)) {
      return NewInteropError(kConstantAddressNeedsWideAggregate, nullptr, p.Name, name, library.Name,
                             kConstantAddressMode, type->String());
    }
    // Only call_by_value is refused here; an array under another mode goes on to the remaining
    // checks.
    if (isC && type->IsArray() && *mode == ts::ParameterPassingMode::ByValue) {
      return NewInteropError(kArrayByValueInC, nullptr, library.Name, name, type->String());
    }
    if (isC && dynamic && !ts::IsDynamicStringArrayType(type)) {
      return NewInteropError(kDynamicArrayInC, nullptr, library.Name, name, type->String());
    }
    // A value passed by address is not split into registers, so its fields need no classification.
    // Conformant arrays are left out too.
    if (*mode != ts::ParameterPassingMode::ByConstantAddress && !ts::IsConformantArrayType(type)) {
      if (auto err = checkAggregateClassifiable(registry, type, name, library.Name)) return err;
    }
    if (p.Callback) {
      auto slot = resolveCallbackSlot(library, resolver, function, p, static_cast<std::int64_t>(i), type);
      if (!slot) return slot.Err();
      parameters.push_back(ts::NewCallbackParameter(resolver.Arena(), type, *mode, std::move(slot).Value()));
    } else {
      parameters.push_back(ts::NewFunctionParameter(resolver.Arena(), type, *mode));
    }
  }

  // A blank return kind leaves the result void, so a contract need not spell that out.
  const ts::TypeDescriptor* result = ts::VoidType();
  if (!TrimText(function.ReturnType.Kind).empty()) {
    auto resolved = resolveContractTypeReference(resolver, library, name, &function.ReturnType, true);
    if (!resolved) return resolved.Err();
    result = *resolved;
  }
  if (isC && result->IsArray()) return NewInteropError(kArrayByValueInC, nullptr, library.Name, name, result->String());
  // Needed even when no return mode is stated, since validateAggregateReturnMode returns early on
  // a blank mode, before its own classification check.
  if (auto err = checkAggregateClassifiable(registry, result, name, library.Name)) return err;
  if (auto err = validateAggregateReturnMode(registry, function.Abi.AggregateReturnMode, result, name, library.Name)) {
    return err;
  }
  auto origin = libraryLanguageOrigin(library.Language, library.Name);
  if (!origin) return origin.Err();

  const ts::FunctionTypeDescriptor* type = nullptr;
  if (intrinsic != ts::IntrinsicKind::None) {
    // The intrinsic's type takes neither parameters, error convention nor effects; those are
    // worked out only in the other branch.
    type = ts::NewIntrinsicFunctionTypeDescriptor(resolver.Arena(), intrinsic, *origin, resolver.Abi());
  } else {
    auto convention = resolveErrorConvention(library, resolver, function, result);
    if (!convention) return convention.Err();
    const bool isVorn = libraryLanguageIs(library, "vorn");
    // A vorn library that states no effects is assumed to touch shared state, while a C library
    // without them is not. For example, a vorn function without Effects gets touchesShared true,
    // maySuspend false and unstated true, so the assumption stays distinguishable from a stated
    // effect.
    const bool unstated = isVorn && !function.Effects;
    const bool touchesShared = unstated || (function.Effects && function.Effects->TouchesShared);
    const bool maySuspend = function.Effects && function.Effects->MaySuspend;
    type = ts::NewImportedFunctionTypeDescriptor(resolver.Arena(), std::move(parameters), result, function.Variadic,
                                                 *origin, resolver.Abi(), marshals, function.Parks,
                                                 convention->FailsDomain, convention->Test, convention->Sentinel, isC,
                                                 function.Blocking, touchesShared, maySuspend, unstated);
  }
  ImportedFunction imported{function.LanguageName, symbol,           library.Name, type, function.FormatString,
                            function.FormatStringIndex, function.Description, false};
  Cache.insert_or_assign(key, imported);
  return imported;
}

}  // namespace vorn::interop
