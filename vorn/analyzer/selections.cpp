// Selections: fields of records and bitrecords (also through a pointer to a record), indices
// into arrays, strings, dynamic arrays and matrices, spans and bitsets, and bit slices. An index
// must be ordinal and fit the dimension it addresses; multi-dimensional indices must linearize
// in 64-bit signed arithmetic; bitrecord fields keep their device access modes.
#include "ostel/typesystem/bitset.h"
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/registry.h"
#include "ostel/typesystem/generic.h"
#include "ostel/typesystem/ordinal.h"
#include "ostel/typesystem/tensor.h"
#include "vorn/analyzer/messages.h"
#include "vorn/analyzer/static_analysis.h"
#include "vorn/ast/statements.h"

namespace vorn::analyzer {

namespace ts = ostel::typesystem;
using ts::DataTypeKind;

namespace {

// Names the index type of an array's dimension, whereas kIndexStorage names the type of the index
// expression used on other containers.
constexpr Failure kArrayIndexStorage = 5042;
constexpr Failure kSelectionRequirementMissing = 5122;
constexpr Failure kFieldNotFound = 5123;
constexpr Failure kIndexArity = 5124;
constexpr Failure kIndexNotOrdinal = 5125;
constexpr Failure kIndexStorage = 5126;
constexpr Failure kIndexIncompatible = 5127;
constexpr Failure kIndexOutsideDomain = 5128;
constexpr Failure kIndexNotLinearizable = 5129;
constexpr Failure kIndexNot64Bit = 5130;
constexpr Failure kLinearizationOverflow = 5131;
constexpr Failure kBitsetPositionOutside = 5244;
constexpr Failure kSliceOfNonBitset = 5250;
constexpr Failure kSliceBoundNotOrdinal = 5251;
constexpr Failure kSliceBoundNotConstant = 5252;
constexpr Failure kSliceBoundEvaluationFailed = 5253;
constexpr Failure kSliceBoundOutside = 5254;
constexpr Failure kSliceBoundsReversed = 5255;
constexpr Failure kReadonlyFieldAssigned = 5291;
constexpr Failure kWriteclearFieldRead = 5292;
constexpr Failure kDeviceElementAccess = 5482;

// Looks only at the node itself, so an address-of deeper in the operand does not count.
bool IsAddressOf(ast::Expression* expression) {
  return expression->Kind() == ast::NodeKind::MemoryOperation &&
         static_cast<ast::MemoryOperation*>(expression)->Operator() == ast::MemoryOperator::AddressOf;
}

// An address-of operand selects from the place whose address it takes.
const TypeDescriptor* SelectedThroughAddressOf(ast::SelectionOperation* node, const TypeDescriptor* type) {
  if (!IsAddressOf(node->Operand())) return type;
  auto* inner = static_cast<ast::MemoryOperation*>(node->Operand())->Operand();
  return inner != nullptr ? inner->DataType() : nullptr;
}

}  // namespace

// Gives an expression a short name for reports: an identifier or literal appears as written, and
// anything else as "the " followed by its node kind.
std::string expressionDisplayText(ast::Expression* expression) {
  if (expression->Kind() == ast::NodeKind::IdentifierUse) {
    return static_cast<ast::IdentifierUse*>(expression)->IdentifierName();
  }
  if (expression->Kind() == ast::NodeKind::LiteralUse) return static_cast<ast::LiteralUse*>(expression)->Plain();
  return "the " + ast::String(expression->Kind());
}

// Multiplies the sizes of the first count dimensions and refuses when the product would pass
// INT64_MAX. A count below one or above the number of dimensions is refused as well.
bool isLinearizationArithmeticSafe(const ts::ArrayTypeDescriptor* array, std::int64_t count) {
  if (count <= 0 || array->DimensionCount() < count) return false;
  std::int64_t product = 1;
  for (std::int64_t i = 0; i < count; ++i) {
    const std::int64_t size = array->DimensionSize(i);
    // Dividing first finds the overflow without causing it. For sizes 2^32 and 2^31, INT64_MAX /
    // 2^31 is 2^32 - 1, which is less than the product 2^32, so the pair is refused. The test for
    // size <= 0 must stay in front, as it also prevents a division by zero.
    if (size <= 0 || INT64_MAX / size < product) return false;
    product *= size;
  }
  return product > 0;
}

// True only for the selection that is itself the left side. In "a.b.c := x" the parent of a.b is
// another selection, so a.b counts as read.
bool selectionIsAssignmentTarget(ast::SelectionOperation* selection) {
  ast::Node* parent = selection->Parent();
  return parent != nullptr && parent->Kind() == ast::NodeKind::AssignmentStatement &&
         static_cast<ast::AssignmentStatement*>(parent)->Identifier() == selection;
}

// Visits the children first, since the operand's type decides everything after, then makes the
// checks shared by all operators and dispatches to one method per operator. An unknown operand
// type ends the visit without a report.
void staticAnalysis::VisitSelectionOperation(ast::SelectionOperation* node) {
  // The tracked place shape is judged however the visit ends.
  struct trackedPlaceCheck {
    staticAnalysis& analysis;
    ast::SelectionOperation* selection;
    // A destructor runs on every way out, including the early returns after a report. The object
    // is declared before the children are visited, so the check comes after all other work of this
    // visit.
    ~trackedPlaceCheck() { analysis.checkTrackedPlaceShape(selection); }
  } trackedPlace{*this, node};
  visitChildren(node);
  ast::Expression* operand = node->Operand();
  if (operand == nullptr) return;
  const TypeDescriptor* type = operand->DataType();
  if (IsUnknown(type)) return;
  // Placed ahead of the dispatch, so an array placed on a device is refused for an index, a field
  // and a slice alike.
  if (type->IsArray() && ts::PlacementClassOf(type) == ts::PlacementClass::Device) {
    appendError(kDeviceElementAccess, node->Index(), {type});
    return;
  }
  const std::string name = ast::String(node->Operator());
  // Spelled only for a report: most operations meet their requirement.
  const auto requirement = [node] { return ts::String(node->Requirements()); };
  // Only a name, a memory operation or another selection can be selected from. Other operands,
  // such as a call result, are reported as missing the requirement.
  if (operand->Kind() != ast::NodeKind::IdentifierUse && operand->Kind() != ast::NodeKind::MemoryOperation &&
      operand->Kind() != ast::NodeKind::SelectionOperation) {
    appendError(kSelectionRequirementMissing, node->Index(), {type, name, requirement()});
    return;
  }
  switch (node->Operator()) {
    case ast::SelectionOperator::Index: checkIndexSelection(node, type); return;
    case ast::SelectionOperator::Field: checkFieldSelection(node, type); return;
    case ast::SelectionOperator::Slice: checkSliceSelection(node, type); return;
  }
  RaiseInternalError(kUnrecognizedExpressionKind, nullptr, ast::String(node->Kind()));
}

// Settles in turn the container, the number of indices, each index by itself, and last the
// arithmetic that combines them. The first fault ends the method, so later steps can rely on the
// earlier ones.
void staticAnalysis::checkIndexSelection(ast::SelectionOperation* node, const TypeDescriptor* type) {
  const std::string name = ast::String(node->Operator());
  // Spelled only for a report: most operations meet their requirement.
  const auto requirement = [node] { return ts::String(node->Requirements()); };
  // Must come before the capability test, which would otherwise judge the pointer made by
  // address-of instead of the place behind it.
  type = SelectedThroughAddressOf(node, type);
  if (IsUnknown(type)) return;
  // In a template body a container spelled over its parameters ("vector of T") stands as one
  // placeholder; each instance judges the index on its bound container.
  if (const auto* generic = ts::AsInterface<ts::GenericTypeDescriptor>(type);
      generic != nullptr && generic->ParameterName().find(" of ") != std::string::npos &&
      inGenericTemplateFunctionBody(node)) {
    return;
  }
  if (!type->HasAllCapabilities(node->Requirements())) {
    appendError(kSelectionRequirementMissing, node->Index(), {type, name, requirement()});
    return;
  }
  if (node->Payload() == nullptr || node->Payload()->Kind() != ast::NodeKind::IndexPayload) return;
  const auto& indices = static_cast<ast::IndexPayload*>(node->Payload())->Indices();
  const bool dynamicArray = type->Kind() == DataTypeKind::DynamicArray;
  const bool dynamicMatrix = dynamicArray && ts::TensorClassOf(type) == ts::TensorClass::Matrix;
  const auto* array = type->IsArray() ? static_cast<const ts::ArrayTypeDescriptor*>(type) : nullptr;
  std::int64_t expected = 0;
  bool exact = true;
  if (array != nullptr) {
    // An array may be indexed by fewer positions than it has dimensions, so one with three accepts
    // one, two or three. The other containers need the exact number, two for a dynamic matrix and
    // one for the rest.
    expected = array->DimensionCount(), exact = false;
  } else if (dynamicMatrix) {
    expected = 2;
  } else if (type->IsBuiltInString() || dynamicArray || type->IsBitset() ||
             type->Kind() == DataTypeKind::ConformantArray) {
    expected = 1;
  } else {
    appendError(kSelectionRequirementMissing, node->Index(), {type, name, requirement()});
    return;
  }
  const auto count = static_cast<std::int64_t>(indices.size());
  if (count < 1 || count > expected || (exact && count != expected)) {
    appendError(kIndexArity, node->Index(), {name, type, expected, count});
    return;
  }
  remarkIndexedTextWalk(node, type);
  const std::vector<ts::ArrayDimensionSpecification> dimensions =
      array != nullptr ? array->Dimensions() : std::vector<ts::ArrayDimensionSpecification>{};
  // The position p counts from one because the reports show it, and the lookups subtract one.
  for (std::int64_t p = 1; p <= count; ++p) {
    ast::Expression* index = indices[static_cast<std::size_t>(p - 1)];
    if (index == nullptr) return;
    if (refuseUnresolvedSetConstructor(index, std::string("an index position"))) return;
    const TypeDescriptor* indexType = index->DataType();
    if (IsUnknown(indexType)) return;
    if (!indexType->IsOrdinal()) {
      appendError(kIndexNotOrdinal, index->Index(), {p, name, indexType});
      return;
    }
    if (array != nullptr) {
      const TypeDescriptor* dimension = array->DimensionIndexType(p - 1);
      // For an array the dimension's index type must have a storage type for addressing. The other
      // containers have no such type, so the index's own type is asked below.
      if (!resolveDirectOrdinalAddressingStorageType(dimension).second) {
        appendError(kArrayIndexStorage, index->Index(), {dimension});
        return;
      }
      if (!ts::CanIndexOrdinal(indexType, dimension)) {
        appendError(kIndexIncompatible, index->Index(), {p, name, indexType, dimension});
        return;
      }
      // Only a dimension whose bounds come from literals can be compared with a constant now. The
      // size test keeps the lookup inside the list.
      const bool fixed = static_cast<std::size_t>(p - 1) < dimensions.size() &&
                         dimensions[static_cast<std::size_t>(p - 1)].ValueSourceRole == ts::ValueSourceRole::Literal;
      if (fixed && index->IsConstant()) {
        auto [value, found] = tryEvaluateConstantOrdinalExpressionInContext(index);
        // A constant index that cannot be evaluated here passes without a report from this check.
        if (found && !ts::IsValueInOrdinalDomain(value, dimension)) {
          appendError(kIndexOutsideDomain, index->Index(), {p, name, value, dimension});
          return;
        }
      }
    } else {
      if (!resolveDirectOrdinalAddressingStorageType(indexType).second) {
        appendError(kIndexStorage, index->Index(), {p, name, indexType});
        return;
      }
      // Of the containers without a dimension type, only the bitset has a width to check a
      // constant against. With width 8 the positions 0 to 7 pass, and 8 is reported with the
      // limits 0 and 7.
      if (type->IsBitset() && index->IsConstant()) {
        const std::int64_t width = static_cast<const ts::BitsetTypeDescriptor*>(type)->Width();
        auto [value, found] = tryEvaluateConstantOrdinalExpressionInContext(index);
        if (found && (value < 0 || value >= width)) {
          appendError(kBitsetPositionOutside, index->Index(), {value, 0, width - 1});
          return;
        }
      }
    }
  }
  // A single index is not combined with others, so the linearization rules below do not apply to
  // it.
  if (count < 2) return;
  // A second pass, reached only when every index has passed the first, which is why the indices
  // are used here without a null test.
  for (std::int64_t j = 1; j <= count; ++j) {
    ast::Expression* index = indices[static_cast<std::size_t>(j - 1)];
    const TypeDescriptor* indexType = index->DataType();
    auto [linear, found] = ts::OrdinalLinearizationType(indexType);
    if (!found) {
      appendError(kIndexNotLinearizable, index->Index(), {j, name, indexType});
      return;
    }
    if (!ts::OrdinalLinearizationFitsInteger64(linear)) {
      appendError(kIndexNot64Bit, index->Index(), {j, name, indexType});
      return;
    }
  }
  // Passes the number of indices given, so a partial selection is judged on its leading dimensions
  // only. A dynamic matrix has no array descriptor and skips this step.
  if (array != nullptr && !isLinearizationArithmeticSafe(array, count)) {
    appendError(kLinearizationOverflow, node->Index(), {name, type});
  }
}

// Returns the bound's value with true, or zero with false. False does not mean that a report was
// made here: a missing bound or one of unknown type fails silently, so callers must test the flag
// and not the value.
std::pair<std::int64_t, bool> staticAnalysis::validateBitsetSliceBound(ast::Expression* bound,
                                                                      const ts::BitsetTypeDescriptor* bitset) {
  if (bound == nullptr || IsUnknown(bound->DataType())) return {0, false};
  if (!bound->DataType()->IsOrdinal()) {
    appendError(kSliceBoundNotOrdinal, bound->Index(), {expressionDisplayText(bound), bound->DataType()});
    return {0, false};
  }
  if (!bound->IsConstant()) {
    appendError(kSliceBoundNotConstant, bound->Index(), {expressionDisplayText(bound)});
    return {0, false};
  }
  auto [value, found] =
      evaluateConstantOrdinalExpression(bound, bound->Index(), kSliceBoundEvaluationFailed, kSliceBoundNotOrdinal);
  if (!found) return {0, false};
  // Bounds are inclusive bit positions, so the highest one allowed is the width minus one.
  if (value < 0 || value >= bitset->Width()) {
    appendError(kSliceBoundOutside, bound->Index(), {value, 0, bitset->Width() - 1});
    return {0, false};
  }
  return {value, true};
}

// Derives the slice's type from its two constant bounds and stores both on the range payload. Each
// early return leaves the payload unresolved.
void staticAnalysis::checkSliceSelection(ast::SelectionOperation* node, const TypeDescriptor* type) {
  if (!type->IsBitset()) {
    appendError(kSliceOfNonBitset, node->Index(), {type});
    return;
  }
  if (node->Payload() == nullptr || node->Payload()->Kind() != ast::NodeKind::RangePayload) return;
  auto* range = static_cast<ast::RangePayload*>(node->Payload());
  const auto* bitset = static_cast<const ts::BitsetTypeDescriptor*>(type);
  // Both bounds are examined, so each bad one is reported.
  auto [low, lowValid] = validateBitsetSliceBound(range->LowerBoundExpression(), bitset);
  auto [high, highValid] = validateBitsetSliceBound(range->UpperBoundExpression(), bitset);
  if (!lowValid || !highValid) return;
  // Equal bounds are allowed and select one bit. Only an upper bound below the lower one is
  // refused.
  if (high < low) {
    appendError(kSliceBoundsReversed, node->Index(), {low, high});
    return;
  }
  // Both ends are included, hence the added one: bits 4 to 7 give a width of 4.
  const std::int64_t width = high - low + 1;
  const TypeDescriptor* sliceType = range->ExpectedDataType();
  // The expected type is kept when it is a bitset of exactly this width. Otherwise an unnamed
  // bitset is made in the type registry of the current block, or of the whole program's tree when
  // the node has no block.
  if (sliceType == nullptr || !sliceType->IsBitset() ||
      static_cast<const ts::BitsetTypeDescriptor*>(sliceType)->Width() != width) {
    ast::Block* block = node->CurrentBlock() != nullptr ? node->CurrentBlock() : abstractSyntax;
    const auto* registry = block->TypeRegistry();
    sliceType = ts::NewBitsetTypeDescriptor(registry->Arena(), "", width, ts::DataTypeOrigin::Vorn, registry->Abi());
  }
  range->SetResolvedBounds(low, high);
  range->SetResolvedDataType(sliceType);
}

// Finds the named field and stores its descriptor on the payload, as a bitrecord leaf or a
// structure leaf. Both selection through address-of and selection through a pointer are first
// reduced to the type that holds the field.
void staticAnalysis::checkFieldSelection(ast::SelectionOperation* node, const TypeDescriptor* type) {
  const std::string name = ast::String(node->Operator());
  // Spelled only for a report: most operations meet their requirement.
  const auto requirement = [node] { return ts::String(node->Requirements()); };
  type = SelectedThroughAddressOf(node, type);
  if (IsUnknown(type)) return;
  // A pointer is followed one level and must lead to a structure, so a pointer to a pointer is
  // refused. The capability test belongs to the other branch and is not made for the pointee.
  if (type->IsPointer()) {
    const TypeDescriptor* value = static_cast<const ts::PointerTypeDescriptor*>(type)->ValueType();
    if (value == nullptr || !value->IsStructure()) {
      appendError(kSelectionRequirementMissing, node->Index(), {type, name, requirement()});
      return;
    }
    type = value;
  } else if (!type->HasAllCapabilities(node->Requirements())) {
    appendError(kSelectionRequirementMissing, node->Index(), {type, name, requirement()});
    return;
  }
  if (node->Payload() == nullptr || node->Payload()->Kind() != ast::NodeKind::FieldPayload) return;
  auto* payload = static_cast<ast::FieldPayload*>(node->Payload());
  // Bitrecords return from their own branch because their fields carry access modes and use a
  // different leaf setter.
  if (type->IsBitrecord()) {
    const ts::BitrecordField* field = static_cast<const ts::BitrecordTypeDescriptor*>(type)->Field(payload->FieldName());
    if (field == nullptr) {
      appendError(kFieldNotFound, node->Index(), {payload->FieldName(), type});
      return;
    }
    // The leaf is set before the access mode is judged, so it is present even on a field whose use
    // is then refused.
    payload->SetBitrecordLeaf(field);
    const bool target = selectionIsAssignmentTarget(node);
    // The two modes mirror each other: mode 1 is refused as an assignment target, and mode 2
    // everywhere except as one.
    if (field->AccessMode() == 1 && target) {
      appendError(kReadonlyFieldAssigned, node->Index(), {payload->FieldName()});
    } else if (field->AccessMode() == 2 && !target) {
      appendError(kWriteclearFieldRead, node->Index(), {payload->FieldName()});
    }
    return;
  }
  if (type->IsStructure()) {
    // The size is requested and its result dropped, and the set keeps this to once per record
    // type. It happens before the field lookup. A type that still contains a generic parameter is
    // left out.
    if (!laidOutRecords.Contains(type) && !ts::ContainsGenericParameter(type)) {
      (void)type->Size();
      laidOutRecords.Insert(type);
    }
    const ts::StructureField* field = static_cast<const ts::StructureTypeDescriptor*>(type)->Field(payload->FieldName());
    if (field == nullptr) {
      appendError(kFieldNotFound, node->Index(), {payload->FieldName(), type});
      return;
    }
    payload->SetLeaf(field);
    return;
  }
  // Reached by a type that passed the capability test but is neither a bitrecord nor a structure.
  appendError(kSelectionRequirementMissing, node->Index(), {type, name, requirement()});
}

}  // namespace vorn::analyzer
