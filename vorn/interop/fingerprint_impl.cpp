/*
 * Compares a resolved type descriptor with the size, alignment, field offsets and fingerprint that
 * its contract states. Whatever the contract leaves unstated is taken as agreement. The layout
 * check only reads the contract, while the fingerprint step writes the resolved version and
 * fingerprint back into it.
 */
#include "vorn/interop/error.h"
#include "vorn/interop/resolver_impl.h"
#include "vorn/interop/text_impl.h"
#include "vorn/interop/validation_impl.h"

namespace vorn::interop {

Result<std::int32_t> resolveTypeFingerprintVersion(const TypeContract& type, std::string_view typeName,
                                                   std::string_view libraryName) {
  switch (type.FingerprintVersion) {
    case 0:
      // 0 means that no version was stated. applyTypeFingerprintContract stores the version chosen
      // here, so the contract no longer holds 0 afterwards.
      return kLatestTypeFingerprintVersion;
    case 1:
    case 2:
      return type.FingerprintVersion;
    default:
      return NewInteropError(kInvalidFingerprintVersion, nullptr, type.FingerprintVersion, typeName, libraryName,
                             kLatestTypeFingerprintVersion);
  }
}

// Returns null when the layout agrees. With several mismatches, the first in the order size,
// alignment, fields is the one reported.
Error validateTypeLayoutContract(const std::optional<TypeLayoutContract>& layout, std::string_view qualifiedName,
                                 std::string_view libraryName, const ts::TypeDescriptor* descriptor) {
  if (!layout) return nullptr;
  // The size lays a structure out, so the field offsets below are the computed ones even when no
  // size is stated.
  const std::int64_t size = descriptor->Size();
  if (layout->Size > 0 && layout->Size != size) {
    return NewInteropError(kLayoutSizeMismatch, nullptr, qualifiedName, libraryName, layout->Size, size);
  }
  if (layout->Alignment > 0 && layout->Alignment != descriptor->Alignment()) {
    return NewInteropError(kLayoutAlignmentMismatch, nullptr, qualifiedName, libraryName, layout->Alignment,
                           descriptor->Alignment());
  }
  if (layout->Fields.empty()) return nullptr;
  const auto* structure = descriptor->IsStructure() ? ts::AsInterface<ts::StructureTypeDescriptor>(descriptor) : nullptr;
  if (!structure) return NewInteropError(kFieldLayoutNeedsStructure, nullptr, qualifiedName, libraryName);
  for (const auto& stated : layout->Fields) {
    const ts::StructureField* field = structure->Field(stated.Name);
    if (!field) return NewInteropError(kFieldLayoutUnknownField, nullptr, qualifiedName, libraryName, stated.Name);
    if (field->ByteOffset() != stated.Offset) {
      return NewInteropError(kFieldLayoutOffsetMismatch, nullptr, stated.Name, qualifiedName, libraryName,
                             stated.Offset, field->ByteOffset());
    }
  }
  return nullptr;
}

Error applyTypeFingerprintContract(TypeContract& contract, const ts::TypeDescriptor* descriptor,
                                   std::string_view qualifiedName, std::string_view libraryName) {
  auto version = resolveTypeFingerprintVersion(contract, qualifiedName, libraryName);
  if (!version) return version.Err();
  const std::string computed = LowerText(TrimText(descriptor->Fingerprint(*version)));
  std::string stated = LowerText(TrimText(contract.Fingerprint));
  // Stored before the comparison, as is the normalised fingerprint below. After a mismatch the
  // contract therefore holds the resolved version and the stated fingerprint, not the computed
  // one.
  contract.FingerprintVersion = *version;
  if (stated.empty()) {
    // Fills in the missing fingerprint, so a second call with this contract compares against it.
    contract.Fingerprint = computed;
    return nullptr;
  }
  contract.Fingerprint = stated;
  if (stated != computed) {
    return NewInteropError(kFingerprintMismatch, nullptr, qualifiedName, libraryName, stated, computed);
  }
  return nullptr;
}

}  // namespace vorn::interop
