/*
 * Checks library contracts for consistency and reports the first violation as an error; a null
 * Error means that a check passed. validateLibraryContracts leads a whole list through the checks:
 * for each library its name, its language, its contents and its function names against earlier
 * libraries, and finally the external symbols of all libraries together. Within one library,
 * separate passes cover functions, types, constants and templates before a last pass looks for
 * identifiers shared between lists. The order of checks decides which error a contract with
 * several faults gets. Apart from the language, which is stored in normalized form, the contracts
 * are only read.
 */
#include "vorn/interop/validation_impl.h"

#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "vorn/interop/error.h"
#include "vorn/interop/interop.h"
#include "vorn/interop/text_impl.h"

namespace vorn::interop {

namespace {

// These stand in for a name in diagnostics, where an empty text between the quotes would be hard
// to notice.
constexpr std::string_view kEmpty = "<empty>";
constexpr std::string_view kUnnamed = "<unnamed>";

// Records the name; false when it was recorded before.
bool Record(std::set<std::string, std::less<>>& seen, std::string_view name) {
  // The set keeps its own copy of the name, so the view that was passed in need not outlive the
  // call.
  return seen.emplace(name).second;
}

// Keys are compared exactly: "AMD64" or " arm64" is no architecture key, although kinds and
// languages are read without regard to case and outer white space.
bool IsArchitectureKey(std::string_view key) { return key == "amd64" || key == "arm64"; }

// Each field of the list: its trimmed name neither empty nor repeated within the list.
Error ValidateFieldList(const std::vector<TypeFieldContract>& fields, std::string_view type, const std::string& library) {
  // The set lives for one call, so the same field name may occur in different types and in
  // different variants of one type.
  std::set<std::string, std::less<>> seen;
  for (const auto& field : fields) {
    auto name = TrimText(field.Name);
    if (name.empty() || !Record(seen, name)) {
      // The name is reported as it was written: with the fields "x" and " x" the second is
      // refused, and the message shows ' x'.
      return NewInteropError(kInvalidFieldContract, nullptr, field.Name, type, library);
    }
  }
  return nullptr;
}

// Each literal (or code) of the list: its trimmed name neither empty nor repeated within the type.
Error ValidateLiteralList(const std::vector<TypeLiteralContract>& literals, Failure code, std::string_view type,
                          const std::string& library) {
  // A list without entries has no literal to blame, so the placeholder takes its place under the
  // caller's failure code.
  if (literals.empty()) return NewInteropError(code, nullptr, kEmpty, type, library);
  std::set<std::string, std::less<>> seen;
  for (const auto& literal : literals) {
    auto name = TrimText(literal.Name);
    if (name.empty() || !Record(seen, name)) return NewInteropError(code, nullptr, literal.Name, type, library);
  }
  return nullptr;
}

// The checks that the type's kind needs of its contract.
Error ValidateTypeKind(const TypeContract& t, std::string_view name, const std::string& library) {
  // The kind is normalized once, so " Record " is handled as "record" by all the comparisons
  // below. Each branch returns, and a kind that matches none of them reaches the error at the end.
  const std::string kind = LowerText(TrimText(t.Kind));
  if (kind == "set") {
    if (!t.ElementType) return NewInteropError(kMissingSetElementType, nullptr, name, library);
    return nullptr;
  }
  if (kind == "enum") return ValidateLiteralList(t.Literals, kInvalidEnumLiteral, name, library);
  if (kind == "alias") {
    if (!t.Type) return NewInteropError(kAliasWithoutTarget, nullptr, name, library);
    return nullptr;
  }
  if (kind == "array") {
    if (!t.ElementType) return NewInteropError(kMissingArrayElementType, nullptr, name, library);
    if (t.Dimensions.empty()) return NewInteropError(kMissingArrayDimensions, nullptr, name, library);
    for (const auto& d : t.Dimensions) {
      // Dimensions are checked in order, and the first bad one ends the validation. Equal bounds
      // pass and describe a dimension of one element, so 3..3 is valid while 3..2 is not.
      if (TrimText(d.IndexType.Kind).empty()) return NewInteropError(kMissingDimensionIndexType, nullptr, name, library);
      if (d.LowerBound > d.UpperBound) {
        return NewInteropError(kInvalidDimensionBounds, nullptr, name, library, d.LowerBound, d.UpperBound);
      }
      // The largest std::int64_t is refused as an upper bound because the value one past it cannot
      // be represented.
      if (d.UpperBound == std::numeric_limits<std::int64_t>::max()) {
        return NewInteropError(kUnsupportedUpperBound, nullptr, name, library, d.UpperBound);
      }
    }
    return nullptr;
  }
  if (kind == "bitset") {
    // Both bounds are optional, so their presence must be established before the next check
    // dereferences them.
    if (!t.LowerBound || !t.UpperBound) return NewInteropError(kMissingBitsetBounds, nullptr, name, library);
    // A bitset has to start at 0, and its upper bound may be 0 too: 0..0 and 0..31 pass, 1..31 and
    // 0..-1 do not.
    if (*t.LowerBound != 0 || *t.UpperBound < 0) {
      return NewInteropError(kInvalidBitsetBounds, nullptr, name, library, *t.LowerBound, *t.UpperBound);
    }
    return nullptr;
  }
  if (kind == "record") {
    // validateLibraryTypes lets a record have direct fields or variants, not both, so at most one
    // of these two steps has fields to look at. A record without any fields passes.
    if (auto err = ValidateFieldList(t.Fields, name, library)) return err;
    for (const auto& [arch, variant] : t.Variants) {
      // Every variant is checked as a list of its own: "fd" may stand in the amd64 and the arm64
      // variant, but not twice in one of them.
      if (auto err = ValidateFieldList(variant.Fields, name, library)) return err;
    }
    return nullptr;
  }
  if (kind == "subrange") {
    if (!t.BaseType) return NewInteropError(kMissingSubrangeBaseType, nullptr, name, library);
    if (!t.LowerBound || !t.UpperBound) return NewInteropError(kMissingSubrangeBounds, nullptr, name, library);
    // Unlike a bitset, a subrange may start anywhere, so -5..5 is valid, and so is a single value
    // such as 7..7.
    if (*t.LowerBound > *t.UpperBound) {
      return NewInteropError(kInvalidSubrangeBounds, nullptr, name, library, *t.LowerBound, *t.UpperBound);
    }
    return nullptr;
  }
  if (kind == "bitrecord") {
    if (!t.LowerBound || !t.UpperBound) return NewInteropError(kMissingBitrecordBounds, nullptr, name, library);
    if (*t.LowerBound != 0 || *t.UpperBound < 0) {
      return NewInteropError(kInvalidBitrecordBounds, nullptr, name, library, *t.LowerBound, *t.UpperBound);
    }
    // The bounds are checked first, so a bit record that lacks both valid bounds and fields is
    // reported for its bounds.
    if (t.BitFields.empty()) return NewInteropError(kMissingBitFields, nullptr, name, library);
    std::set<std::string, std::less<>> seen;
    for (const auto& field : t.BitFields) {
      auto fieldName = TrimText(field.Name);
      if (fieldName.empty() || !Record(seen, fieldName)) {
        return NewInteropError(kInvalidBitField, nullptr, field.Name, name, library);
      }
      // A field must start at bit 0 or later and cover at least one bit: offset 0 with width 1 is
      // the smallest window, and width 0 is refused.
      if (field.BitOffset < 0 || field.BitWidth < 1) {
        return NewInteropError(kInvalidBitFieldWindow, nullptr, fieldName, name, library, field.BitOffset,
                               field.BitWidth);
      }
    }
    return nullptr;
  }
  if (kind == "error_domain") return ValidateLiteralList(t.Literals, kInvalidErrorDomainCode, name, library);
  if (kind == "wide_integer") {
    // The width must exceed 64 bits, so 65 is the narrowest that passes.
    if (t.Width <= 64) return NewInteropError(kWideIntegerTooNarrow, nullptr, name, library, t.Width);
    return nullptr;
  }
  if (kind == "dynamic_array") {
    if (!t.ElementType) return NewInteropError(kMissingArrayElementType, nullptr, name, library);
    return nullptr;
  }
  // The kind is reported in its original spelling, not in the lower-case form used for matching.
  return NewInteropError(kUnsupportedTypeKind, nullptr, t.Kind, name, library);
}

}  // namespace

// Besides checking, this normalizes the entry: " Vorn " is stored as "vorn", so code that runs
// afterwards can compare the language exactly. That is why it takes a mutable entry and is not
// part of the table in validateLibraryContractSurface.
Error validateLibraryLanguage(LibraryContractEntry& library) {
  std::string language = LowerText(TrimText(library.Language));
  if (language.empty()) return NewInteropError(kMissingLanguage, nullptr, library.Name);
  if (language != "c" && language != "vorn") {
    return NewInteropError(kUnsupportedLanguage, nullptr, library.Language, library.Name);
  }
  // The entry changes only after both refusals are past, so a failed check leaves the language as
  // it was given and the message can quote it.
  library.Language = std::move(language);
  return nullptr;
}

// Both link profiles are required whatever the contract declares. Of functions, types, constants
// and templates, one is enough.
Error validateLibraryContractSurface(const LibraryContractEntry& library) {
  const LibraryContract& c = library.Contract;
  if (!c.Link.Static.Flags) return NewInteropError(kMissingLinkProfile, nullptr, ExternalLinkProfile::Static, library.Name);
  if (!c.Link.Shared.Flags) return NewInteropError(kMissingLinkProfile, nullptr, ExternalLinkProfile::Shared, library.Name);
  if (!c.Functions && !c.Types && !c.Constants && !c.GenericTemplates) {
    return NewInteropError(kMissingContractPayload, nullptr, library.Name);
  }
  // The pass over identifiers comes last, so a repeat that an earlier pass detects inside one list
  // gets that list's own error, and the general one is left for clashes between lists.
  for (auto check : {validateLibraryFunctions, validateLibraryTypes, validateLibraryConstants,
                     validateLibraryGenericTemplates, validateLibraryContractIdentifiers}) {
    if (auto err = check(library)) return err;
  }
  return nullptr;
}

Error validateLibraryFunctions(const LibraryContractEntry& library) {
  std::set<std::string, std::less<>> seen;
  for (const auto& fn : Items(library.Contract.Functions)) {
    auto name = TrimText(fn.LanguageName);
    // Names are compared as written here, and trimmed only for messages. "f" and " f" therefore
    // pass this check and meet in validateLibraryContractIdentifiers, which compares trimmed
    // names.
    if (!Record(seen, fn.LanguageName)) {
      return NewInteropError(kDuplicateFunctionInLibrary, nullptr, name, library.Name);
    }
    // An empty mode and "none" both mean that the function has no format string.
    const bool active = !fn.FormatString.empty() && fn.FormatString != "none";
    if (active) {
      const auto count = static_cast<std::int64_t>(fn.Parameters.size());
      // The index counts parameters from 0: with two parameters, 0 and 1 are valid. A function
      // without parameters cannot have a format string, since even index 0 is out of range.
      if (fn.FormatStringIndex < 0 || fn.FormatStringIndex >= count) {
        return NewInteropError(kFormatStringIndexOutOfRange, nullptr, fn.FormatStringIndex, name, library.Name);
      }
    } else if (fn.FormatStringIndex != 0) {
      return NewInteropError(kFormatStringIndexWithoutMode, nullptr, fn.FormatStringIndex, name, library.Name);
    }
    for (const auto& p : fn.Parameters) {
      // The kind is matched after trimming and without regard to case, but the passing mode must
      // be spelled exactly.
      if (TrimmedEqualFold(p.Type.Kind, "const_pointer") && p.PassingMode != "call_by_constant_value") {
        return NewInteropError(kConstPointerPassingMode, nullptr, p.Name, name, library.Name, "call_by_constant_value");
      }
    }
  }
  return nullptr;
}

Error validateLibraryTypes(const LibraryContractEntry& library) {
  std::set<std::string, std::less<>> seen;
  for (const auto& t : Items(library.Contract.Types)) {
    auto name = TrimText(t.Name);
    // An unnamed type could not be identified in later messages, so this comes before everything
    // else about the type.
    if (name.empty()) return NewInteropError(kInvalidFieldContract, nullptr, kEmpty, kUnnamed, library.Name);
    if (!t.Variants.empty()) {
      // Variants are settled before the kind's own rules, so variants on an enum are reported as
      // such even if its literals are invalid too.
      if (!TrimmedEqualFold(t.Kind, "record")) return NewInteropError(kVariantsOnNonRecord, nullptr, name, library.Name);
      if (!t.Fields.empty()) return NewInteropError(kVariantsWithFields, nullptr, name, library.Name);
      for (const auto& [key, variant] : t.Variants) {
        // Unknown keys are refused first and absent ones afterwards, so what passes has exactly
        // the two entries amd64 and arm64. With only amd64 and a misspelled second key, the error
        // names the misspelled key.
        if (!IsArchitectureKey(key)) return NewInteropError(kUnknownVariantArchitecture, nullptr, name, library.Name, key);
      }
      for (std::string_view arch : {"amd64", "arm64"}) {
        if (!t.Variants.contains(std::string(arch))) {
          return NewInteropError(kMissingVariantArchitecture, nullptr, name, library.Name, arch);
        }
      }
    }
    if (!Record(seen, name)) return NewInteropError(kDuplicateTypeContract, nullptr, name, library.Name);
    // Only the failure matters here: the version itself is dropped, and the call serves to refuse
    // a contract whose version cannot be resolved.
    if (auto version = resolveTypeFingerprintVersion(t, name, library.Name); !version) return version.Err();
    if (auto err = ValidateTypeKind(t, name, library.Name)) return err;
  }
  return nullptr;
}

Error validateLibraryConstants(const LibraryContractEntry& library) {
  std::set<std::string, std::less<>> seen;
  for (const auto& c : Items(library.Contract.Constants)) {
    auto name = TrimText(c.Name);
    if (name.empty()) return NewInteropError(kMissingConstantName, nullptr, library.Name);
    // A repeated name is reported ahead of a fault in the second constant's type or value. The
    // name is recorded at the end of the loop, once the constant has passed.
    if (seen.contains(name)) return NewInteropError(kDuplicateConstantContract, nullptr, name, library.Name);
    if (TrimText(c.Type.Kind).empty()) return NewInteropError(kMissingConstantType, nullptr, name, library.Name);
    const bool value = c.Value.has_value(), values = !c.Values.empty(), encodings = !c.Encodings.empty();
    // Exactly one form must be given. Having none is one error, a single value together with
    // values per architecture has an error of its own, and other mixtures, such as a value with
    // encodings, get the general one. With all three forms present, the specific error wins.
    const int forms = int(value) + int(values) + int(encodings);
    if (forms == 0) return NewInteropError(kMissingConstantValue, nullptr, name, library.Name);
    if (value && values) return NewInteropError(kValueWithPerArchitectureValues, nullptr, name, library.Name);
    if (forms > 1) return NewInteropError(kMultipleValueForms, nullptr, name, library.Name);
    for (const auto& [key, v] : c.Encodings) {
      if (key != "utf-8" && key != "utf-32") return NewInteropError(kUnknownValueEncoding, nullptr, name, library.Name, key);
    }
    for (const auto& [key, v] : c.Values) {
      // One architecture is enough for a constant, whereas the variants of a record must cover
      // both.
      if (!IsArchitectureKey(key)) return NewInteropError(kUnknownValueArchitecture, nullptr, name, library.Name, key);
    }
    seen.emplace(name);
  }
  return nullptr;
}

Error validateLibraryGenericTemplates(const LibraryContractEntry& library) {
  std::set<std::string, std::less<>> seen;
  for (const auto& g : Items(library.Contract.GenericTemplates)) {
    // Name, kind and body are tested as written here. The trimmed name serves only for messages.
    if (g.Name.empty()) return NewInteropError(kUnnamedGenericTemplate, nullptr, library.Name);
    auto name = TrimText(g.Name);
    if (g.Kind != "type" && g.Kind != "function") {
      return NewInteropError(kInvalidGenericTemplateKind, nullptr, name, library.Name, g.Kind);
    }
    if (g.Body.empty()) return NewInteropError(kMissingGenericTemplateBody, nullptr, name, library.Name);
    for (const auto& p : g.TypeParameters) {
      if (p.Name.empty()) return NewInteropError(kUnnamedTemplateParameter, nullptr, name, library.Name);
    }
    // The repeat is checked last, so a second template of the same name with an empty body is
    // reported for its body.
    if (!Record(seen, g.Name)) return NewInteropError(kDuplicateGenericTemplate, nullptr, name, library.Name);
  }
  return nullptr;
}

// Types, enumeration literals, constants and functions share one namespace in a library. If the
// enum Color has the literal "Red", a constant named " Red " is refused, because names are
// compared trimmed.
Error validateLibraryContractIdentifiers(const LibraryContractEntry& library) {
  std::set<std::string, std::less<>> seen;
  auto add = [&](std::string_view text) -> Error {
    auto name = TrimText(text);
    // A blank name is passed over, so that several of them do not count as repeats of one another.
    if (name.empty()) return nullptr;
    if (!Record(seen, name)) return NewInteropError(kDuplicateContractIdentifier, nullptr, name, library.Name);
    return nullptr;
  };
  for (const auto& t : Items(library.Contract.Types)) {
    if (auto err = add(t.Name)) return err;
    if (TrimmedEqualFold(t.Kind, "enum")) {
      for (const auto& literal : t.Literals) {
        if (auto err = add(literal.Name)) return err;
      }
    }
  }
  for (const auto& c : Items(library.Contract.Constants)) {
    if (auto err = add(c.Name)) return err;
  }
  for (const auto& fn : Items(library.Contract.Functions)) {
    if (auto err = add(fn.LanguageName)) return err;
  }
  return nullptr;
}

// Compares one library with those already loaded. It must not itself be among them, since its
// functions would then match their own names, and the map's pointers must not be null, as they are
// dereferenced unchecked.
Error validateFunctionNamesAcrossLibraries(const LibraryContractEntry& library,
                                           const std::map<std::string, const LibraryContractEntry*>& loaded) {
  if (library.ImportProtected) return nullptr;
  for (const auto& fn : Items(library.Contract.Functions)) {
    for (const auto& [loadedName, other] : loaded) {
      // Protection on either side lifts the rule: a protected library neither causes a clash nor
      // is held to one.
      if (other->ImportProtected) continue;
      for (const auto& held : Items(other->Contract.Functions)) {
        if (held.LanguageName == fn.LanguageName) {
          return NewInteropError(kDuplicateFunctionAcrossLibraries, nullptr, TrimText(fn.LanguageName), other->Name,
                                 library.Name);
        }
      }
    }
  }
  return nullptr;
}

Error scanExternalFunctionNames(const std::vector<LibraryContractEntry>& libraries, bool allowRepeatsInLibrary) {
  // Views into the libraries, which outlive the scan: no name is copied.
  struct externalFunctionInfo {
    std::string_view languageName;
    std::string_view libraryName;
  };
  // The two kinds of external name have separate tables, so one symbol may be used once as a UTF-8
  // name and once as a UTF-32 name.
  std::unordered_map<std::string_view, externalFunctionInfo> utf8, utf32;
  auto enter = [&](auto& table, const std::string& symbol, const FunctionContract& fn,
                   const LibraryContractEntry& library) -> Error {
    if (symbol.empty()) return nullptr;
    // An existing entry is left untouched by try_emplace, so the function that holds the symbol is
    // still known for the message.
    auto [it, fresh] = table.try_emplace(symbol, externalFunctionInfo{fn.LanguageName, library.Name});
    if (fresh) return nullptr;
    // Libraries are told apart by name, so the exemption for repeats needs unique library names.
    // validateLibraryContracts makes sure of that before it calls the scan.
    if (!(allowRepeatsInLibrary && it->second.libraryName == library.Name)) {
      return NewInteropError(kDuplicateExternalFunctionName, nullptr, symbol, TrimText(it->second.languageName),
                             std::string(it->second.libraryName), TrimText(fn.LanguageName), library.Name);
    }
    // The entry moves on to the latest function. If f and g of library a share a symbol and
    // library b then uses it, the error names g as the earlier holder.
    it->second = externalFunctionInfo{fn.LanguageName, library.Name};
    return nullptr;
  };
  for (const auto& library : libraries) {
    for (const auto& fn : Items(library.Contract.Functions)) {
      if (auto err = enter(utf8, fn.ExternalNameUtf8, fn, library)) return err;
      if (auto err = enter(utf32, fn.ExternalNameUtf32, fn, library)) return err;
    }
  }
  return nullptr;
}

Error validateLibraryContracts(std::vector<LibraryContractEntry>& libraries) {
  std::set<std::string, std::less<>> names;
  // Function name → the library that declared it first.
  std::map<std::string, std::string, std::less<>> functions;
  for (auto& library : libraries) {
    // Library names are compared exactly as given, without trimming or folding.
    if (names.contains(library.Name)) return NewInteropError(kDuplicateLibraryName, nullptr, library.Name);
    if (auto err = validateLibraryLanguage(library)) return err;
    if (auto err = validateLibraryContractSurface(library)) return err;
    names.insert(library.Name);
    for (const auto& fn : Items(library.Contract.Functions)) {
      // validateLibraryFunctions has already refused repeats within this library, so a name found
      // here was declared by an earlier one, and the entry tells which.
      auto [it, fresh] = functions.emplace(fn.LanguageName, library.Name);
      if (!fresh) {
        return NewInteropError(kDuplicateFunctionAcrossLibraries, nullptr, TrimText(fn.LanguageName), it->second,
                               library.Name);
      }
    }
  }
  // This runs after the loop because it needs all libraries with their names known to be unique.
  // The flag lets several functions of one library bind the same symbol, while two libraries still
  // may not share one.
  return scanExternalFunctionNames(libraries, true);
}

}  // namespace vorn::interop
