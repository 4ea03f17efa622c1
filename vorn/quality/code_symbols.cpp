// The code gate's rules on operands (addresses and their projections) and on the unit's symbols,
// with the storage the placement gives them.
#include <map>
#include <unordered_map>

#include "holvet/emitter/backend/addressing/addressing.h"
#include "ostel/typesystem/function.h"
#include "ostel/typesystem/generic.h"
#include "ostel/typesystem/ordinal.h"
#include "vorn/quality/code_gate.h"
#include "vorn/quality/code_terms.h"

namespace vorn::quality {

namespace ts = ostel::typesystem;
using ostel::symbols::EntryKind;
using qi::Operation;
using qi::Variant;
using SegmentKind = qi::AddressProjectionSegmentKind;

// ---- Addresses -----------------------------------------------------------------------------

namespace {

// Covers the variants whose address must carry a name; Empty and Literal are handled before this
// is asked.
bool NamedVariant(Variant variant) {
  return variant == Variant::Temporary || variant == Variant::Parameter || variant == Variant::Variable;
}

// The default stands for Variable, which is right only for variants that NamedVariant accepts. The
// caller checks that first.
EntryKind EntryKindOf(Variant variant) {
  switch (variant) {
    case Variant::Temporary:
      return EntryKind::Temporary;
    case Variant::Parameter:
      return EntryKind::Parameter;
    default:
      return EntryKind::Variable;
  }
}

}  // namespace

// Checks one operand from its variant to its symbol. It returns early where the later checks would
// have nothing to work on, such as a null address or an empty name, and otherwise goes on
// collecting findings.
void intermediateCodeQualityGate::validateAddress(const std::string& op, const qi::Address* address,
                                                  const char* position, std::int64_t token) {
  if (address == nullptr) {
    appendError(CodeFailure::AddressNil, token, op, position);
    return;
  }
  const Variant variant = address->Variant;
  // An empty operand is a valid one and is left before its type is looked at.
  if (variant == Variant::Empty) return;
  const std::string variantName = qi::String(variant);
  // No return follows, so an operand without a known type is still checked for its value, name and
  // symbol.
  if (Unknown(address->DataType)) appendError(CodeFailure::AddressUnknownDataType, token, op, position, variantName);
  if (variant == Variant::Literal) {
    if (address->Value.IsNil()) appendError(CodeFailure::LiteralAddressMissingValue, token, op, position);
    return;
  }
  if (!NamedVariant(variant)) {
    appendError(CodeFailure::AddressUnsupportedVariant, token, op, position, static_cast<std::int64_t>(variant));
    return;
  }
  if (address->Name.empty()) {
    appendError(CodeFailure::NamedAddressMissingName, token, op, position, variantName);
    return;
  }
  // A temporary is no symbol of the unit: the generator makes it as an operand that carries its
  // own type. Only one the inliner entered as a symbol is held to its symbol; the placed stage
  // checks every temporary's storage with the symbols.
  if (variant != Variant::Temporary || placed()) {
    const qi::SymbolPtr symbol = intermediateCode_->Lookup(address->Name);
    if (symbol == nullptr) {
      // In the placed stage a temporary without a symbol is accepted here; validateSymbols looks
      // for its storage by name.
      if (variant != Variant::Temporary) {
        appendError(CodeFailure::NamedAddressMissingSymbol, token, op, position, variantName, address->Name);
      }
    } else {
      // Kind and type are checked independently, so one address can give both findings.
      if (symbol->EntryKind() != EntryKindOf(variant)) {
        appendError(CodeFailure::AddressVariantMismatchesSymbolKind, token, op, position, variantName, address->Name,
                    ostel::symbols::String(symbol->EntryKind()));
      }
      // An unknown symbol type is reported by itself, since comparing the address type with it
      // would mean nothing.
      if (Unknown(symbol->DataType())) {
        appendError(CodeFailure::SymbolUnknownDataType, token, address->Name);
      } else if (!symbol->DataType()->Equal(address->DataType)) {
        appendError(CodeFailure::AddressTypeMismatchesSymbolType, token, op, position, variantName, address->Name,
                    symbol->DataType()->String(), TypeText(address->DataType));
      }
    }
  }
  if (variant == Variant::Parameter) {
    const auto mode = static_cast<std::int64_t>(address->Mode);
    // The mode is compared as a number, which also catches a value cast from outside the
    // enumeration: 0, 1 and 2 pass, -1 and 3 do not.
    if (mode < 0 || mode > 2) appendError(CodeFailure::ParameterAddressInvalidMode, token, op, address->Name, mode);
  }
}

// ---- Projections ---------------------------------------------------------------------------

namespace {

bool HoldsSegment(const qi::AddressProjection& projection, SegmentKind kind) {
  for (const auto& segment : projection.Segments) {
    if (segment.Kind == kind) return true;
  }
  return false;
}

bool IsDynamicArray(const TypeDescriptor* type) {
  return type != nullptr && type->Kind() == ts::DataTypeKind::DynamicArray;
}

// The element access goes through a descriptor (a string, a dynamic or a conformant array)
// rather than into the storage of a static array.
bool DescriptorBackedElementAccess(const qi::Address* address) {
  const TypeDescriptor* type = address->DataType;
  // Decides by the address type alone, before any projection is read. A pointer to a dynamic array
  // counts too.
  if (type != nullptr && (type->IsBuiltInString() || IsDynamicArray(type) ||
                          type->Kind() == ts::DataTypeKind::ConformantArray || IsDynamicArray(Pointee(type)))) {
    return true;
  }
  if (!address->Projection) return false;
  const qi::AddressProjection& projection = *address->Projection;
  const TypeDescriptor* leaf = projection.LeafDataType;
  // The second way in is a string or dynamic array held as a field: the segments reach the field
  // and stop there, so the leaf is still the descriptor. Once an ArrayElement segment is present,
  // the projection itself makes the element access, and the answer is false.
  return leaf != nullptr && (leaf->IsBuiltInString() || IsDynamicArray(leaf)) &&
         HoldsSegment(projection, SegmentKind::Field) && !HoldsSegment(projection, SegmentKind::ArrayElement);
}

// The type a projection starts from.
const TypeDescriptor* ProjectionRootType(const qi::Address* address) {
  const TypeDescriptor* type = address->DataType;
  if (type == nullptr) return nullptr;
  // An indirect access starts at the pointee, and so does an address access whose type is a
  // pointer. With the Address modifier on a plain record, the projection starts from the record
  // itself. The answer may be null.
  if (address->Modifier == qi::MemoryModifier::Indirect ||
      (address->Modifier == qi::MemoryModifier::Address && type->IsPointer())) {
    return Pointee(type);
  }
  return type;
}

// A segment is sound when it holds the one payload its kind names and neither of the others. Field
// offsets are added to offsets, which the caller keeps across all segments; dereferences and array
// elements add nothing.
bool SoundSegment(const qi::AddressProjectionSegment& segment, std::int64_t& offsets) {
  switch (segment.Kind) {
    case SegmentKind::Field: {
      if (!segment.Field || segment.Dereference || segment.Array) return false;
      const qi::StructureFieldSegment& field = *segment.Field;
      if (field.FieldName.empty() || Unknown(field.DataType) || field.Order < 0 || field.ByteOffset < 0) return false;
      offsets += field.ByteOffset;
      return true;
    }
    case SegmentKind::Dereference:
      return segment.Dereference && !segment.Field && !segment.Array && !Unknown(segment.Dereference->ValueType) &&
             segment.Dereference->ValueType->IsStructure();
    case SegmentKind::ArrayElement:
      return segment.Array && !segment.Field && !segment.Dereference && !Unknown(segment.Array->ElementDataType) &&
             segment.Array->ElementByteSize >= 0;
  }
  // Reached for a kind outside the three enumerators, which counts as unsound.
  return false;
}

}  // namespace

// Appends at most one finding and answers whether the projection may be used further. A true
// answer means the projection exists, has a known leaf and at least one segment, which lets
// callers dereference it without testing again.
bool intermediateCodeQualityGate::validateProjectionMetadata(const std::string& op, const qi::Address* address,
                                                             const char* position, std::int64_t token) {
  if (address == nullptr || !address->Projection) {
    appendError(CodeFailure::ProjectionMissing, token, op, position);
    return false;
  }
  const qi::AddressProjection& projection = *address->Projection;
  if (Unknown(projection.LeafDataType)) {
    appendError(CodeFailure::ProjectionUnknownLeafType, token, op, position);
    return false;
  }
  if (projection.Segments.empty()) {
    appendError(CodeFailure::ProjectionWithoutSegments, token, op, position);
    return false;
  }
  // Collects the field offsets for the comparison after the loop. Fields at 8 and then 4 give 12,
  // so TotalByteOffset must be 12, with or without a dereference between them.
  std::int64_t offsets = 0;
  for (std::size_t i = 0; i < projection.Segments.size(); ++i) {
    if (!SoundSegment(projection.Segments[i], offsets)) {
      // The index reported is that of the first unsound segment; later ones are not looked at.
      appendError(CodeFailure::ProjectionInvalidSegment, token, op, position, i);
      return false;
    }
  }
  if (offsets != projection.TotalByteOffset) {
    appendError(CodeFailure::ProjectionTotalOffsetMismatch, token, op, position, offsets, projection.TotalByteOffset);
    return false;
  }
  const TypeDescriptor* root = ProjectionRootType(address);
  // Without a known root there is nothing to resolve the segments against, so the projection
  // passes on its own metadata.
  if (Unknown(root)) return true;
  // The segments are walked from the root type by the emitter's addressing code, after the tests
  // above have shown each segment to hold its payload.
  if (!holvet::emitter::backend::addressing::ValidateAddressProjection(root, &projection).Valid) {
    appendError(CodeFailure::ProjectionDoesNotResolve, token, op, position, root->String(),
                projection.LeafDataType->String());
    return false;
  }
  return true;
}

void intermediateCodeQualityGate::validateDynamicArrayFieldProjection(const std::string& op, const qi::Address* address,
                                                                      const char* position, std::int64_t token) {
  // An operand without a projection is accepted here, since the descriptor may be the operand
  // itself. The test has to come before validateProjectionMetadata, which reports a missing
  // projection.
  if (address == nullptr || !address->Projection) return;
  if (!validateProjectionMetadata(op, address, position, token)) return;
  const qi::AddressProjection& projection = *address->Projection;
  if (!HoldsSegment(projection, SegmentKind::Field)) {
    // The last argument is the number of the segment kind concerned: 0 for a field, 1 for a
    // dereference, 2 for an array element.
    appendError(CodeFailure::ProjectionMissingSegmentKind, token, op, position, 0);
  } else if (HoldsSegment(projection, SegmentKind::ArrayElement)) {
    appendError(CodeFailure::ProjectionUnexpectedSegmentKind, token, op, position, 2);
  } else if (HoldsSegment(projection, SegmentKind::Dereference)) {
    // Dereferences are refused here, while the field access in validateProjectionContract lets
    // them pass. The chain reports one of the three faults, with the array element ahead of the
    // dereference.
    appendError(CodeFailure::ProjectionUnexpectedSegmentKind, token, op, position, 1);
  }
}

void intermediateCodeQualityGate::validateProjectionLeafType(const std::string& op, const char* position,
                                                             const TypeDescriptor* leaf, const TypeDescriptor* expected,
                                                             std::int64_t token) {
  // If either type is unknown, both ways of agreeing are skipped and the mismatch is reported.
  if (!Unknown(leaf) && !Unknown(expected)) {
    if (leaf->Equal(expected)) return;
    // An ordinal leaf may also be moved as its storage type. The relief goes one way: the leaf is
    // reduced to its storage, the expected type is not.
    if (auto [storage, found] = ts::OrdinalStorageType(leaf); found && storage != nullptr && storage->Equal(expected)) {
      return;
    }
  }
  appendError(CodeFailure::ProjectionLeafTypeMismatch, token, op, position, TypeText(leaf), TypeText(expected));
}

// Chooses what the loaded result is held against: the leaf itself when a value is loaded, or a
// pointer to the leaf when its address is.
void intermediateCodeQualityGate::validateProjectedLoadLeafType(const std::string& op, const char* position,
                                                                const qi::Address* address, const qi::Address* result,
                                                                std::int64_t token) {
  // With no projection or no result there are no two types to show, so kNoType stands in both
  // places.
  if (address == nullptr || !address->Projection || result == nullptr) {
    appendError(CodeFailure::ProjectionLeafTypeMismatch, token, op, position, kNoType, kNoType);
    return;
  }
  const TypeDescriptor* leaf = address->Projection->LeafDataType;
  if (address->Modifier != qi::MemoryModifier::Address) {
    validateProjectionLeafType(op, position, leaf, result->DataType, token);
    return;
  }
  const TypeDescriptor* pointee = Pointee(result->DataType);
  // The pointee must equal the leaf; the ordinal storage type accepted for values is not accepted
  // behind a pointer.
  if (Unknown(leaf) || pointee == nullptr || !pointee->Equal(leaf)) {
    appendError(CodeFailure::ProjectionLeafTypeMismatch, token, op, position, TypeText(leaf),
                TypeText(result->DataType));
  }
}

// Routes an instruction to the projection rules of its operation. Loads carry the projection on
// arg1 and stores on the result, so the operand checked and the position reported change together.
void intermediateCodeQualityGate::validateProjectionContract(const std::string& op, const qi::Quadruple& quadruple,
                                                             std::int64_t token) {
  // A field access through a projection of fields alone, then its leaf against the moved value.
  auto fieldAccess = [&](const qi::Address* address, const char* position) {
    // The metadata check comes first because the lines after it dereference the projection.
    if (!validateProjectionMetadata(op, address, position, token)) return false;
    if (!HoldsSegment(*address->Projection, SegmentKind::Field)) {
      appendError(CodeFailure::ProjectionMissingSegmentKind, token, op, position, 0);
      return false;
    }
    if (HoldsSegment(*address->Projection, SegmentKind::ArrayElement)) {
      appendError(CodeFailure::ProjectionUnexpectedSegmentKind, token, op, position, 2);
      return false;
    }
    return true;
  };
  // The counterpart for elements of static arrays. Field and dereference segments may stand beside
  // the array element, so an array inside a record passes.
  auto elementAccess = [&](const qi::Address* address, const char* position) {
    if (!validateProjectionMetadata(op, address, position, token)) return false;
    if (!HoldsSegment(*address->Projection, SegmentKind::ArrayElement)) {
      appendError(CodeFailure::ProjectionMissingSegmentKind, token, op, position, 2);
      return false;
    }
    return true;
  };
  auto typeOf = [](const qi::Address* address) { return address != nullptr ? address->DataType : nullptr; };
  switch (quadruple.Operation) {
    case Operation::LoadStructureField:
      if (fieldAccess(quadruple.Arg1, "arg1")) {
        validateProjectedLoadLeafType(op, "arg1", quadruple.Arg1, quadruple.Result, token);
      }
      return;
    case Operation::StoreStructureField:
      if (fieldAccess(quadruple.Result, "result")) {
        // The projection can be dereferenced here because fieldAccess answered true.
        validateProjectionLeafType(op, "result", quadruple.Result->Projection->LeafDataType, typeOf(quadruple.Arg1),
                                   token);
      }
      return;
    case Operation::LoadArrayElement:
      // The null test guards DescriptorBackedElementAccess, which reads the address at once. A
      // null operand goes on to elementAccess, where it is reported as a missing projection.
      if (quadruple.Arg1 != nullptr && DescriptorBackedElementAccess(quadruple.Arg1)) {
        validateDynamicArrayFieldProjection(op, quadruple.Arg1, "arg1", token);
      } else if (elementAccess(quadruple.Arg1, "arg1")) {
        validateProjectedLoadLeafType(op, "arg1", quadruple.Arg1, quadruple.Result, token);
      }
      return;
    case Operation::StoreArrayElement:
      // An access through a descriptor gets the field rules without a leaf comparison, since its
      // leaf is the string or array and not the element being stored.
      if (quadruple.Result != nullptr && DescriptorBackedElementAccess(quadruple.Result)) {
        validateDynamicArrayFieldProjection(op, quadruple.Result, "result", token);
      } else if (elementAccess(quadruple.Result, "result")) {
        validateProjectionLeafType(op, "result", quadruple.Result->Projection->LeafDataType, typeOf(quadruple.Arg1),
                                   token);
      }
      return;
    case Operation::LoadDynamicArrayField:
      validateDynamicArrayFieldProjection(op, quadruple.Arg1, "arg1", token);
      return;
    default:
      for (auto [address, position] : {std::pair<const qi::Address*, const char*>{quadruple.Arg1, "arg1"},
                                       std::pair<const qi::Address*, const char*>{quadruple.Arg2, "arg2"},
                                       std::pair<const qi::Address*, const char*>{quadruple.Result, "result"}}) {
        // Other operations need no projection, but one that is present must be sound. The first
        // unsound operand ends the check.
        if (address != nullptr && address->Projection && !validateProjectionMetadata(op, address, position, token)) {
          return;
        }
      }
      return;
  }
}

// ---- Symbols -------------------------------------------------------------------------------

bool intermediateCodeQualityGate::containsGenericParameter(const TypeDescriptor* type) {
  // One lookup serves both cases: a new type is entered with false as a placeholder and then
  // overwritten, and a known type returns its stored answer. The key is the descriptor's address,
  // so equal types held in two descriptors are each computed once.
  auto [entry, fresh] = generic_.try_emplace(type, false);
  if (fresh) entry->second = ts::ContainsGenericParameter(type);
  return entry->second;
}

// Gathers the names first and checks them after, so a name used by many instructions is looked up
// and reported once. Findings made from here carry 0 as their token, since they belong to a symbol
// and not to an instruction.
void intermediateCodeQualityGate::validateSymbols() {
  // The names in the order they are first met, each with the variant it was first met as; a
  // symbol found for none of them is a finding, and the checks never depend on a hash's order.
  std::vector<std::pair<std::string_view, Variant>> names;
  // Holds views and not copies, so the names they point into must stay alive until the last loop
  // is done.
  std::unordered_map<std::string_view, std::size_t> seen;
  // About one new name per instruction: made room for at once rather than rehashed as they come.
  seen.reserve(intermediateCode_->Instructions().size());
  names.reserve(intermediateCode_->Instructions().size());
  auto add = [&names, &seen](std::string_view name, Variant variant) {
    // A name already seen keeps its place and its first variant, whatever later operands say.
    if (seen.try_emplace(name, names.size()).second) names.emplace_back(name, variant);
  };
  for (const qi::Instruction* instruction : intermediateCode_->Instructions()) {
    if (instruction == nullptr) continue;
    const qi::Quadruple& q = instruction->Quadruple;
    for (const qi::Address* address : {q.Arg1, q.Arg2, q.Result}) {
      if (address == nullptr || address->Name.empty()) continue;
      const Variant variant = address->Variant;
      if (variant == Variant::Empty || variant == Variant::Literal) continue;
      // Before placement a temporary has no location to check, so its name is not collected.
      if (variant == Variant::Temporary && !placed()) continue;
      add(address->Name, variant);
    }
  }
  // The unit's own symbols outlive this run; their names are kept by them.
  std::vector<qi::SymbolPtr> storageBearing;
  // Symbols that no instruction mentions still need storage once placed, so they are added after
  // the names from the code.
  if (placed()) {
    intermediateCode_->ForEachSymbol([&](const qi::SymbolPtr& symbol) {
      switch (symbol->EntryKind()) {
        case EntryKind::Variable:
        case EntryKind::Signature:
        case EntryKind::Function:
        case EntryKind::Procedure:
        case EntryKind::Parameter:
        case EntryKind::VariadicCall:
          storageBearing.push_back(symbol);
          break;
        default:
          break;
      }
    });
    // Empty marks a name that came from the symbol table. It keeps the last loop from taking such
    // a name for a temporary if the lookup fails.
    for (const qi::SymbolPtr& symbol : storageBearing) add(symbol->Name(), Variant::Empty);
  }
  for (const auto& [view, variant] : names) {
    const std::string name(view);
    const qi::SymbolPtr symbol = intermediateCode_->Lookup(name);
    if (symbol != nullptr) {
      validateSymbol(name, *symbol);
    } else if (variant == Variant::Temporary) {
      validatePlacedTemporaryLocation(name);
    } else {
      appendError(CodeFailure::SymbolMissing, 0, name);
    }
  }
}

void intermediateCodeQualityGate::validatePlacedTemporaryLocation(const std::string& name) {
  // Two things must hold: the placement knows the name, and the location it gives is defined. An
  // entry with an undefined location is reported like a missing one.
  auto [location, found] = placement_->LookupTemporaryLocation(name);
  if (!found || !location.IsDefined()) appendError(CodeFailure::TemporarySymbolUndefinedLocation, 0, name);
}

// Checks the type for generic parameters, then the content and storage that the entry kind calls
// for. Missing content is reported ahead of missing storage, so a symbol gives one finding of the
// two. Placement is read only when placed() holds.
void intermediateCodeQualityGate::validateSymbol(const std::string& name, const qi::Symbol& symbol) {
  const TypeDescriptor* type = symbol.DataType();
  if (!Unknown(type) && containsGenericParameter(type)) {
    appendError(CodeFailure::SymbolTypeContainsGenericParameter, 0, name, type->String());
  }
  const qi::IntermediateCode* content = symbol.Content().get();
  // Most kinds below need the abstract syntax as well as their own content; temporaries and
  // variadic calls are tested for their own content alone.
  const bool syntax = content != nullptr && content->AbstractSyntax.has_value();
  switch (symbol.EntryKind()) {
    case EntryKind::Temporary:
      if (content == nullptr || !content->Temporary) {
        appendError(CodeFailure::TemporarySymbolMissingContent, 0, name);
      } else if (placed()) {
        validatePlacedTemporaryLocation(name);
      }
      return;
    case EntryKind::Constant:
      if (!syntax || !content->Constant) {
        appendError(CodeFailure::ConstantSymbolMissingContent, 0, name);
      } else if (content->Constant->Value.IsNil()) {
        // A constant can have its content and still lack a value, which is a finding of its own.
        appendError(CodeFailure::ConstantSymbolMissingValue, 0, name);
      }
      return;
    case EntryKind::Variable:
      if (!syntax || !content->Variable) {
        appendError(CodeFailure::VariableSymbolMissingContent, 0, name);
      } else if (placed()) {
        auto [location, found] = placement_->LookupVariableLocation(name);
        if (!found || !location.IsDefined()) appendError(CodeFailure::VariableSymbolUndefinedLocation, 0, name);
      }
      return;
    case EntryKind::Signature:
    case EntryKind::Function:
    case EntryKind::Procedure: {
      const auto* function = ts::AsInterface<ts::FunctionTypeDescriptor>(type);
      // Intrinsics leave before the content test, so they need neither content nor an activation
      // record. A type that is no function descriptor stays under the full check.
      if (function != nullptr && function->IntrinsicKind() != ts::IntrinsicKind::None) return;
      if (!syntax || !content->Function) {
        appendError(CodeFailure::FunctionSymbolMissingContent, 0, name);
      } else if (placed() && !placement_->LookupFunctionActivationRecord(name).second) {
        appendError(CodeFailure::FunctionSymbolMissingActivationRecord, 0, name);
      }
      return;
    }
    case EntryKind::Parameter:
      if (!syntax || !content->Parameter) {
        appendError(CodeFailure::ParameterSymbolMissingContent, 0, name);
      } else if (placed()) {
        auto [caller, callerFound] = placement_->LookupParameterCallerLocation(name);
        // The caller's location comes first; the callee's is looked up only when that one is
        // defined, so a parameter gets at most one location finding.
        if (!callerFound || !caller.IsDefined()) {
          appendError(CodeFailure::ParameterSymbolUndefinedLocation, 0, name);
        } else if (!content->Parameter->Signature) {
          // A parameter whose content is marked as Signature needs no callee location, and its
          // caller location is enough.
          auto [callee, calleeFound] = placement_->LookupParameterCalleeLocation(name);
          if (!calleeFound || !callee.IsDefined()) appendError(CodeFailure::ParameterSymbolUndefinedLocation, 0, name);
        }
      }
      return;
    case EntryKind::DataType:
      if (!syntax) appendError(CodeFailure::DataTypeSymbolMissingAbstractSyntax, 0, name);
      return;
    case EntryKind::VariadicCall:
      if (content == nullptr || !content->VariadicCall) {
        appendError(CodeFailure::VariadicCallSymbolMissingContent, 0, name);
      } else if (placed() && !placement_->LookupVariadicCallActivationRecord(name).second) {
        appendError(CodeFailure::VariadicCallSymbolMissingActivationRecord, 0, name);
      }
      return;
  }
  // Each case above returns, so this is reached only by an entry kind that has no case, and its
  // number is reported.
  appendError(CodeFailure::SymbolUnknownEntryKind, 0, name, static_cast<std::int64_t>(symbol.EntryKind()));
}

}  // namespace vorn::quality
