// Assignment statements: the routing of each assignment to the one lowering that stores it, and
// the store into a plain name (or through the pointer one holds) with the choice of the region
// head that copies into the destination would go to.
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/pointer.h"
#include "ostel/typesystem/storage.h"
#include "ostel/typesystem/tensor.h"
#include "quarvel/intermediate/symbol.h"
#include "vorn/generator/casts.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/regions.h"
#include "vorn/generator/symbols.h"
#include "vorn/generator/tape.h"

namespace vorn::generator {

using ostel::typesystem::DataTypeKind;
using ostel::typesystem::TypeDescriptor;

namespace {

// All three bits must be present for a store to go through the pointer. A use that lacks one of
// them is a store into the name itself.
constexpr ast::UsageMode kDereferenceWrite = ast::UsageMode::Write | ast::UsageMode::Dereference | ast::UsageMode::Left;

// The pointee for a store through a pointer, else the type itself.
const TypeDescriptor* assignmentDestinationValueType(const TypeDescriptor* type, qi::MemoryModifier modifier) {
  // A single pointer level is removed, and just for an indirect store. Assigning to a pointer
  // variable by value keeps the pointer type, so the pointer itself is what gets stored.
  if (modifier == qi::MemoryModifier::Indirect && type->Kind() == DataTypeKind::Pointer) {
    return static_cast<const ostel::typesystem::PointerTypeDescriptor*>(type)->ValueType();
  }
  return type;
}

}  // namespace

// A false result tells the caller that nothing was stored here and the next lowering may try. For
// a tensor target the in-place lowering gives the answer.
bool generator::lowerTensorAssignment(ast::AssignmentStatement* statement, const TypeDescriptor* target) {
  if (target == nullptr || !ostel::typesystem::IsTensorType(target)) return false;
  return lowerTensorAssignmentInPlace(statement);
}

// The three special lowerings are tried in order and the first to return true has handled the
// store. Otherwise a consumed value goes first, then a selection target, then a plain name. The
// result window is opened before any of them runs.
void generator::VisitAssignmentStatement(ast::AssignmentStatement* node) {
  ast::Block* block = blockOf(node);
  const qi::Address* window = openResultWindow(node);
  const TypeDescriptor* target = node->Identifier()->DataType();
  if (!lowerTensorAssignment(node, target) && !lowerElidedCallAssignment(node, target) &&
      !lowerStreamVariableBind(node, target)) {
    if (node->Consumption() != ast::ConsumptionKind::ConsumptionNone) {
      node->Expression()->Accept(*this);
      lowerConsumedAssignment(node);
    } else if (node->Identifier()->Kind() == ast::NodeKind::SelectionOperation) {
      // The right side is not visited here, unlike in the two other branches; assignToSelection
      // receives the whole statement.
      assignToSelection(node);
    } else {
      node->Expression()->Accept(*this);
      identifierAssignmentStatement(node, loadExpressionResult());
    }
    pendingFailureChannel = nullptr;
  }
  // A tracked destination takes the assigned value's tape id, 0 when it has none.
  tape::emitTrackedAssignmentId(*this, node);
  // The release comes last, so the store and the tape id are both emitted while the window is
  // still open.
  if (window != nullptr) emitResultRegionRelease(block, window, node->Index());
}

// Stores an already lowered value into a name. The target is first reduced to an identifier use
// and a modifier, then to its symbol and a destination address, and finally the destination's type
// decides between a device assignment, a string copy, a dynamic array copy and a plain store
// followed by copies of owned heap parts.
void generator::identifierAssignmentStatement(ast::AssignmentStatement* statement, const qi::Address* value) {
  ast::Block* block = blockOf(statement);
  ast::Expression* target = statement->Identifier();
  ast::IdentifierUse* use = nullptr;
  qi::MemoryModifier modifier = qi::MemoryModifier::Value;
  if (target->Kind() == ast::NodeKind::IdentifierUse) {
    use = static_cast<ast::IdentifierUse*>(target);
  } else if (target->Kind() == ast::NodeKind::MemoryOperation &&
             static_cast<ast::MemoryOperation*>(target)->Operand() != nullptr &&
             static_cast<ast::MemoryOperation*>(target)->Operand()->Kind() == ast::NodeKind::IdentifierUse) {
    use = static_cast<ast::IdentifierUse*>(static_cast<ast::MemoryOperation*>(target)->Operand());
    // The modifier stays Value unless the use carries the full mask, so a memory operation alone
    // does not make the store indirect. When it does, the symbol must have a pointer type, or an
    // internal error is raised.
    if ((use->UsageMode() & kDereferenceWrite) == kDereferenceWrite) {
      const qi::SymbolPtr& pointer = lookupAssignmentIdentifierSymbol(use);
      if (pointer->DataType()->Kind() != DataTypeKind::Pointer) {
        RaiseInternalError(kDereferenceOfNonPointer, pointer->Key(), pointer->DataType()->String());
      }
      modifier = qi::MemoryModifier::Indirect;
    }
  } else {
    RaiseInternalError(kUnsupportedLeftSide, ast::String(target->Kind()));
  }
  ast::Declaration* declaration = use->Declaration();
  if (declaration == nullptr) RaiseInternalError(kExpectedAbstractSyntaxSymbol, use->String());
  // The depth is needed twice: to address the symbol from this statement, and to decide below
  // which region head the copies use.
  const std::int64_t depth = levelsUpTo(statement, declaration);
  const qi::SymbolPtr& symbol = symbolOf(declaration);
  const qi::Address* destination = nullptr;
  switch (use->IdentifierKind()) {
    case ast::IdentifierKind::Parameter:
      if (symbol->EntryKind() == qi::EntryKind::Variable) {
        // A task's parameter lives in a variable of its body.
        const qi::Address* local = symbolPlace(symbol, false, 0, qi::MemoryModifier::Value);
        // Here the modifier goes to the store instruction and not into the place, which was taken
        // by value. The method ends without setting destination.
        appendProjectedStoreInstruction(local, modifier, nullptr, value, nullptr, statement->Index(),
                                        qi::Operation::StoreVariable);
        return;
      }
      if (symbol->EntryKind() != qi::EntryKind::Parameter) {
        RaiseInternalError(kUnexpectedSymbolEntryKind, ostel::symbols::String(symbol->EntryKind()));
      }
      destination = symbolPlace(symbol, true, depth, modifier);
      break;
    case ast::IdentifierKind::Variable:
      if (symbol->EntryKind() != qi::EntryKind::Variable) {
        RaiseInternalError(kUnexpectedSymbolEntryKind, ostel::symbols::String(symbol->EntryKind()));
      }
      destination = symbolPlace(symbol, false, depth, modifier);
      break;
    default:
      RaiseInternalError(kUnrecognizedIdentifierKind, ast::String(use->IdentifierKind()));
  }
  // For an indirect store this is the pointee, so a string written through a pointer takes the
  // string branch below and not the one for a pointer.
  const TypeDescriptor* type = assignmentDestinationValueType(symbol->DataType(), modifier);
  if (ostel::typesystem::IsDeviceTensorType(type)) {
    emitGpuAssignment(statement, value);
    return;
  }
  const auto* variable = asVariableDeclaration(declaration);
  const bool result = variable != nullptr && Any(variable->VariableKind() & ast::VariableKind::Return);
  ast::Expression* source = statement->Expression();
  const bool materialized = result && isStringMaterializationSite(source);
  // A literal source, or a result whose source is a materialization site, skips this copy and
  // continues to the checks below.
  if (ostel::typesystem::IsOwnedStringType(type) && source->Kind() != ast::NodeKind::LiteralUse && !materialized) {
    emitStringValueCopy(block, destination, modifier, depth, result, declaration->IsStringViewed(),
                        declaration->IsStringLentAcrossWrite(), target, value, statement->Index());
    return;
  }
  const bool allocation = source->Kind() == ast::NodeKind::AllocationExpression;
  if (type->Kind() == DataTypeKind::DynamicArray && allocation) {
    // This branch does not return: the superseding code is emitted first and the new array is then
    // written by the common StoreVariable below.
    emitDynamicArraySupersede(block, destination, modifier, statement->Index());
  } else if (type->Kind() == DataTypeKind::DynamicArray) {
    const TypeDescriptor* sourceType = source->DataType();
    // A tracked source is unwrapped so that the copy is given the type inside it.
    if (sourceType != nullptr && sourceType->Kind() == DataTypeKind::Tracked) {
      sourceType = static_cast<const ostel::typesystem::TrackedTypeDescriptor*>(sourceType)->InnerType();
    }
    emitDynamicArrayValueCopy(block, destination, type, modifier, depth, result, target, sourceType, value,
                              transferSourceHead(block, source, statement->Index()), statement->Index());
    return;
  }
  // A fresh allocation is stored as it is. Other values need copies when their type owns region
  // bytes, since the plain store alone would leave the destination sharing them with the source.
  const bool copies = !allocation && typeOwnsRegionBytes(type);
  requireExplicitConversion(source, value->DataType, type);
  std::vector<const qi::Address*> snapshot;
  // The snapshot must precede the store, which overwrites the descriptors the destination holds.
  // The copying step at the end needs the earlier ones.
  if (copies) snapshot = snapshotAggregateHeapDescriptors(block, destination, type, true, statement->Index());
  intermediateCode->AppendInstruction(qi::Operation::StoreVariable, value, nullptr, destination, statement->Index());
  if (!copies) return;
  // The head depends on where the destination lives. A result uses the result region, and a name
  // at depth 0 written directly uses its declaring scope. For an outer name or a store through a
  // pointer the head stays null, and emitAggregateHeapValueCopies is called without one.
  const qi::Address* head = nullptr;
  if (result) {
    head = emitResultRegionHead(block, statement->Index());
  } else if (depth == 0 && modifier != qi::MemoryModifier::Indirect) {
    head = declaringScopeCopyHead(block, target, statement->Index());
  }
  emitAggregateHeapValueCopies(block, destination, type, head, snapshot, true, statement->Index());
}

}  // namespace vorn::generator
