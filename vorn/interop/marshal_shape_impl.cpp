// Whether a C function's strings can be converted at the call: a utf-32 build may then call the
// function's utf-8 symbol, converting each whole string argument (and each string of a string
// array argument) on the way in. Strings anywhere else (inside records, behind pointers, in the
// result) cannot be converted, so such a function does not marshal.
#include <set>
#include <string>

#include "vorn/interop/resolver_impl.h"
#include "vorn/interop/text_impl.h"

namespace vorn::interop {

bool isBuiltInStringReference(const TypeReferenceContract* reference) {
  return reference && TrimmedEqualFold(reference->Kind, "builtin") && TrimmedEqualFold(reference->Name, "string");
}

bool isStringArrayReference(const TypeReferenceContract* reference) {
  return reference && TrimmedEqualFold(reference->Kind, "dynamic_array") && reference->Element &&
         isBuiltInStringReference(&*reference->Element);
}

bool typeReferenceInvolvesString(const LibraryContractEntry& library, const TypeReferenceContract* reference,
                                 std::set<std::string>& visited) {
  if (!reference) return false;
  const std::string kind = LowerText(TrimText(reference->Kind));
  if (kind == "builtin") return isBuiltInStringReference(reference);
  if (kind == "named") return namedTypeContractInvolvesString(library, reference->Name, visited);
  if (kind == "pointer" || kind == "const_pointer") {
    return reference->To && typeReferenceInvolvesString(library, &*reference->To, visited);
  }
  if (kind == "dynamic_array") {
    return reference->Element && typeReferenceInvolvesString(library, &*reference->Element, visited);
  }
  return false;
}

bool namedTypeContractInvolvesString(const LibraryContractEntry& library, std::string_view name,
                                     std::set<std::string>& visited) {
  // A name met before in the same question ends the cycle through it.
  if (!visited.insert(LowerText(TrimText(name))).second) return false;
  const TypeContract* found = nullptr;
  for (const auto& type : Items(library.Contract.Types)) {
    if (EqualFoldText(TrimText(type.Name), TrimText(name))) {
      found = &type;
      break;
    }
  }
  if (!found) return false;
  auto involves = [&](const TypeReferenceContract& reference) {
    return typeReferenceInvolvesString(library, &reference, visited);
  };
  for (const auto& field : found->Fields) {
    if (involves(field.Type)) return true;
  }
  for (const auto& [architecture, variant] : found->Variants) {
    for (const auto& field : variant.Fields) {
      if (involves(field.Type)) return true;
    }
  }
  if (found->ElementType && involves(*found->ElementType)) return true;
  return found->BaseType && involves(*found->BaseType);
}

bool functionMarshalsAtBoundary(const LibraryContractEntry& library, const FunctionContract& function) {
  if (!libraryLanguageIs(library, "c") || !function.Intrinsic.empty() || TrimText(function.ExternalNameUtf8).empty()) {
    return false;
  }
  std::set<std::string> visited;
  if (typeReferenceInvolvesString(library, &function.ReturnType, visited)) return false;
  for (const auto& parameter : function.Parameters) {
    if (isBuiltInStringReference(&parameter.Type) || isStringArrayReference(&parameter.Type)) continue;
    std::set<std::string> seen;
    if (typeReferenceInvolvesString(library, &parameter.Type, seen)) return false;
  }
  return true;
}

}  // namespace vorn::interop
