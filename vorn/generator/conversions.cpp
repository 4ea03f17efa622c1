// Casts, with the widening step into wide integers, and the memory operations over selections:
// the address of a selected place and the value a selected pointer points to.
#include "ostel/typesystem/registry.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/messages.h"

namespace vorn::generator {

namespace ts = ostel::typesystem;
using ts::TypeDescriptor;

// The operand is generated first and its result taken back as an address. The source type is read
// from that address rather than from the syntax node. The converted value is left pushed in a
// temporary of the target type, and an operator other than Cast raises an internal error.
void generator::VisitConversionOperation(ast::ConversionOperation* node) {
  ast::Block* block = blockOf(node);
  node->Left()->Accept(*this);
  const qi::Address* value = loadExpressionResult();
  if (node->Operator() != ast::ConversionOperator::Cast) RaiseInternalError(kUnrecognizedConversionOperation);
  const TypeDescriptor* target = node->DataType();
  const TypeDescriptor* source = value->DataType;
  // A narrow integer reaches a wide one through the 64-bit integer of its signedness.
  if (target->IsWideInteger() && source->IsPrimitive() && source->IsIntegral() && source->Size() < 8) {
    // Each Cast instruction carries four labels of its own, so a conversion in two steps draws a
    // second set below.
    std::vector<std::string> labels = freshLabels(block, 4);
    // A 4-byte signed source goes through int64 and a 4-byte unsigned one through uint64. An
    // 8-byte source skips this step and is cast straight to the wide type.
    const qi::Address* widened = newTemporary(block, builtIn(source->IsUnsigned() ? "uint64" : "int64"));
    intermediateCode->AppendTemporaryAddress(block->Id(), widened);
    qi::Instruction* cast =
        qi::NewInstruction(arena, qi::Operation::Cast, value, nullptr, widened, node->Index());
    cast->InternalLabels = std::move(labels);
    // Appended without being pushed, because the widened value is only the operand of the second
    // cast and not the result of the expression.
    intermediateCode->AppendExistingInstruction(cast);
    value = widened;
  }
  std::vector<std::string> labels = freshLabels(block, 4);
  appendPushed(block, qi::Operation::Cast, value, nullptr, newTemporary(block, target), std::move(labels),
               node->Index());
}

// An operand that is not a selection is generated by its own visit, and a null operand generates
// nothing. For a selection, the operator decides which type and final modifier the last access
// gets.
void generator::VisitMemoryOperation(ast::MemoryOperation* node) {
  ast::Expression* operand = node->Operand();
  if (operand == nullptr || operand->Kind() != ast::NodeKind::SelectionOperation) {
    if (operand != nullptr) operand->Accept(*this);
    return;
  }
  auto* selection = static_cast<ast::SelectionOperation*>(operand);
  switch (node->Operator()) {
    // This takes two steps. The selection keeps its own type, the pointer, and the load through
    // that pointer then yields the node's type.
    case ast::MemoryOperator::Dereference:
      visitSelectionOperationWithFinalModifier(selection, selection->DataType(), std::nullopt);
      emitSelectedPointerDereference(blockOf(node), node->DataType(), node->Index());
      return;
    case ast::MemoryOperator::AddressOf:
      visitSelectionOperationWithFinalModifier(selection, node->DataType(), qi::MemoryModifier::Address);
      return;
    default:
      visitSelectionOperationWithFinalModifier(selection, node->DataType(), qi::MemoryModifier::Value);
      return;
  }
}

void generator::VisitSelectionOperation(ast::SelectionOperation* node) {
  visitSelectionOperationWithFinalModifier(node, node->DataType(), std::nullopt);
}

// Takes the pointer from the latest expression result, so it must run right after the selection
// that produced it, and pushes the loaded value in its place.
void generator::emitSelectedPointerDereference(ast::Block* block, const TypeDescriptor* resultType,
                                               std::int64_t tokenIndex) {
  const qi::Address* pointer = loadExpressionResult();
  // The Indirect modifier makes the load read the place the pointer refers to instead of the
  // pointer itself.
  const qi::Address* through = cloneSelectionBaseAddress(pointer, qi::MemoryModifier::Indirect, nullptr);
  appendPushed(block, qi::Operation::LoadVariable, through, nullptr, newTemporary(block, resultType), {}, tokenIndex);
}

// Finds the identifier a selection starts from, how it is accessed, and how many levels lie
// between the use and its declaration: a use at depth 3 of a name declared at depth 1 gives 2.
selectionBase resolveSelectionBase(ast::Expression* expression, std::int64_t depth) {
  if (expression == nullptr) RaiseInternalError(kSelectionBaseOperandKind, "none");
  auto declared = [&](ast::Expression* at) {
    auto* use =
        at != nullptr && at->Kind() == ast::NodeKind::IdentifierUse ? static_cast<ast::IdentifierUse*>(at) : nullptr;
    // The check covers a missing operand, an operand that is not an identifier and an identifier
    // without a declaration. The error names the kind of the whole expression, not that of the
    // operand.
    if (use == nullptr || use->Declaration() == nullptr) {
      RaiseInternalError(kSelectionBaseDeclarationMissing, ast::String(expression->Kind()));
    }
    return use;
  };
  switch (expression->Kind()) {
    case ast::NodeKind::IdentifierUse: {
      ast::IdentifierUse* use = declared(expression);
      return {use, qi::MemoryModifier::Value, depth - use->Declaration()->Depth()};
    }
    case ast::NodeKind::MemoryOperation: {
      auto* memory = static_cast<ast::MemoryOperation*>(expression);
      ast::IdentifierUse* use = declared(memory->Operand());
      qi::MemoryModifier modifier = qi::MemoryModifier::Value;
      if (memory->Operator() == ast::MemoryOperator::AddressOf) modifier = qi::MemoryModifier::Address;
      if (memory->Operator() == ast::MemoryOperator::Dereference) modifier = qi::MemoryModifier::Indirect;
      return {use, modifier, depth - use->Declaration()->Depth()};
    }
    default:
      RaiseInternalError(kSelectionBaseOperandKind, ast::String(expression->Kind()));
  }
}

}  // namespace vorn::generator
