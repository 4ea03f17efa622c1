// The tree gate's visit operations for expressions, selection payloads, set constructors,
// aggregate literals and the two statements that share the memory operation's finding.
#include <optional>
#include <utility>

#include "ostel/typesystem/function.h"
#include "ostel/typesystem/intrinsic.h"
#include "vorn/analyzer/constants.h"
#include "vorn/quality/tree_gate.h"
#include "vorn/quality/tree_terms.h"

namespace vorn::quality {

namespace ts = ostel::typesystem;

// Checks the expression nodes of the analyzed tree and raises a finding where a node lacks a type,
// a child, a proper parent or a current block. From each node, dispatch carries the walk on to
// operands, payloads, arguments and elements. A null child is reported and then either skipped or
// made the end of that visit, so the code after it can dereference freely. The operator visits
// hand their own finding codes to two shared bodies, binaryOperation and unaryOperation.
// Selections and payloads are checked from both ends: the selection looks at its payload's kind,
// the payload at its parent's operator.
void abstractSyntaxQualityGate::VisitLiteralUse(ast::LiteralUse* node) {
  const std::int64_t at = node->Index();
  const std::string text = node->Plain();
  const ts::TypeDescriptor* type = node->DataType();
  const std::any& value = node->Value();
  if (Unknown(type)) report(TreeFailure::LiteralUseUnknownDataType, at, text);
  if (!value.has_value()) report(TreeFailure::LiteralUseMissingValue, at, text);
  // Representability can only be judged with both a known type and a value. A literal lacking one
  // of them has its finding from above and gets no second one for the same cause; a literal
  // lacking both has two.
  if (!Unknown(type) && value.has_value() && !analyzer::literalValueRepresentableForDataType(value, type)) {
    report(TreeFailure::LiteralUseValueNotRepresentable, at, type->String(), text);
  }
  if (missingCurrentBlock(node)) report(TreeFailure::LiteralUseMissingCurrentBlock, at, text);
}

namespace {

// The function type an identifier use's declaration names through its symbol, or none.
const ts::FunctionTypeDescriptor* DeclaredFunctionType(const ast::Declaration* declaration) {
  // Both links are tested because VisitIdentifierUse calls this even after it has reported the
  // declaration or its symbol as missing.
  if (declaration == nullptr || declaration->Symbol() == nullptr) return nullptr;
  return ts::AsInterface<ts::FunctionTypeDescriptor>(declaration->Symbol()->DataType());
}

bool InClosedIntrinsicSet(ts::IntrinsicKind kind) {
  // The kind is compared as a signed number, so a negative value fails too. The count is an
  // exclusive bound: with a count of 10, the values 1 to 9 pass, while 0 and 10 do not.
  const auto value = static_cast<std::int32_t>(kind);
  return value >= 1 && value < ts::kIntrinsicKindCount;
}

}  // namespace

void abstractSyntaxQualityGate::VisitIdentifierUse(ast::IdentifierUse* node) {
  const std::int64_t at = node->Index();
  const std::string& name = node->IdentifierName();
  ast::Declaration* declaration = node->Declaration();
  // A use that carries a resolved type reference may do without a declaration. The declaration
  // checks below are then skipped by their own null test.
  if (declaration == nullptr && !node->CarriesResolvedTypeReference()) {
    report(TreeFailure::IdentifierUseMissingDeclaration, at, name);
  }
  if (Unknown(node->DataType())) report(TreeFailure::IdentifierUseUnknownDataType, at, name);
  if (declaration != nullptr) {
    // The else keeps the type test from dereferencing a missing symbol. The declaration's own type
    // is tested apart from this, so one declaration can yield a symbol finding and a type finding.
    if (declaration->Symbol() == nullptr) {
      report(TreeFailure::IdentifierUseDeclarationMissingSymbol, at, name);
    } else if (Unknown(declaration->Symbol()->DataType())) {
      report(TreeFailure::IdentifierUseDeclarationSymbolUnknownDataType, at, name);
    }
    if (Unknown(declaration->DataType())) report(TreeFailure::IdentifierUseDeclarationUnknownDataType, at, name);
  }
  if (missingCurrentBlock(node)) report(TreeFailure::IdentifierUseMissingCurrentBlock, at, name);
  if (const ts::FunctionTypeDescriptor* function = DeclaredFunctionType(declaration)) {
    const ts::IntrinsicKind kind = function->IntrinsicKind();
    // None is accepted before the range test, since an ordinary function has no intrinsic kind.
    // The finding carries the raw number, because a value outside the set need not have a name.
    if (kind != ts::IntrinsicKind::None && !InClosedIntrinsicSet(kind)) {
      report(TreeFailure::IntrinsicOutsideClosedVocabulary, at, name, static_cast<std::int32_t>(kind));
    }
  }
  const auto& arguments = node->Arguments();
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    ast::Expression* argument = arguments[i];
    // A null argument is reported by its zero-based position and skipped, because both calls below
    // need a real node. The remaining arguments are still checked.
    if (argument == nullptr) {
      report(TreeFailure::IdentifierUseNilArgument, at, name, i);
      continue;
    }
    // The place check runs before the argument is walked, so its finding comes ahead of those
    // raised inside the argument.
    validateConformantArgumentPlace(node, i, argument);
    dispatch(argument);
  }
}

// Works by elimination: each return either finds the rule not applicable or recognizes an accepted
// form of argument, and whatever is left reaches the report at the end. The caller must pass a
// non-null argument. A new accepted form therefore needs its own return before that report.
void abstractSyntaxQualityGate::validateConformantArgumentPlace(ast::IdentifierUse* use, std::size_t position,
                                                                ast::Expression* argument) {
  const ts::FunctionTypeDescriptor* function = DeclaredFunctionType(use->Declaration());
  if (function == nullptr) return;
  const auto& parameters = function->Parameters();
  // An argument beyond the declared parameters has no type to be held against. With two
  // parameters, position 2 returns here without a finding.
  if (position >= parameters.size()) return;
  const ts::TypeDescriptor* parameterType = parameters[position] != nullptr ? parameters[position]->Type : nullptr;
  if (parameterType == nullptr || parameterType->Kind() != ts::DataTypeKind::ConformantArray) return;
  // An argument whose type equals the parameter's passes whatever its form, so the place tests
  // below concern only arguments of another type.
  if (parameterType->Equal(argument->DataType())) return;
  ast::Expression* place = argument;
  if (place->Kind() == ast::NodeKind::MemoryOperation) {
    auto* memory = static_cast<ast::MemoryOperation*>(place);
    // One address-of is looked through, so the tests below judge the operand whose address is
    // taken. Other memory operators, and an address-of without an operand, leave the argument as
    // it is.
    if (memory->Operator() == ast::MemoryOperator::AddressOf && memory->Operand() != nullptr) place = memory->Operand();
  }
  // Only the flag in each result counts here; the other parts are dropped. Either flag is enough
  // to accept the argument.
  if (std::get<2>(ast::FieldPlaceRoot(place)) || ast::IndexedFieldPlaceRoot(place).second) return;
  if (place->Kind() == ast::NodeKind::IdentifierUse) {
    const auto* identifier = static_cast<const ast::IdentifierUse*>(place);
    const ast::IdentifierKind kind = identifier->IdentifierKind();
    // The identifier kind is a set of bits, so a use passes as soon as one of these two is set,
    // whatever else it carries.
    if (Any(kind & (ast::IdentifierKind::Parameter | ast::IdentifierKind::Variable))) return;
    // A function or signature name is accepted only when the use's own type is an array. A tracked
    // type is unwrapped one level first, so a tracked array passes as well, while a tracked type
    // around something else goes on to the report.
    if (Any(kind & (ast::IdentifierKind::Signature | ast::IdentifierKind::Function))) {
      const ts::TypeDescriptor* answered = identifier->DataType();
      if (const auto* tracked = ts::AsInterface<ts::TrackedTypeDescriptor>(answered)) answered = tracked->InnerType();
      if (answered != nullptr && answered->IsArray()) return;
    }
  }
  // The finding sits at the argument's token, not at the use's, and gives the zero-based position.
  report(TreeFailure::ConformantArgumentNotAPlace, argument->Index(), position, use->IdentifierName());
}

// ---- Operations ----------------------------------------------------------------------------

void abstractSyntaxQualityGate::binaryOperation(ast::Node* node, const std::string& op, ast::Expression* left,
                                                ast::Expression* right, ast::Expression* self, bool conversion,
                                                TreeFailure leftAbsent, TreeFailure rightAbsent,
                                                TreeFailure operandUnknown, TreeFailure resultUnknown,
                                                TreeFailure noBlock) {
  // The callers pass the same object as node and as self: the first serves for the token and the
  // block test, the second for the result type.
  const std::int64_t at = node->Index();
  // A missing operand ends the visit at once. An operation that lacks both gets only the left
  // finding, and when just the right one is missing, the left one is not walked.
  if (left == nullptr) {
    report(leftAbsent, at, op);
    return;
  }
  if (right == nullptr) {
    report(rightAbsent, at, op);
    return;
  }
  // Both operands are walked before the operation's own tests, so findings inside the left operand
  // come first, then those inside the right, then the operation's.
  dispatch(left);
  dispatch(right);
  // Both sides share one code, and the word in the message tells them apart. The operands' types
  // are tested here even though their own visits may have reported them, so one unknown type can
  // show up at the operand and again at the operation.
  if (Unknown(left->DataType())) report(operandUnknown, at, op, conversion ? "source" : "left");
  if (Unknown(right->DataType())) report(operandUnknown, at, op, conversion ? "target" : "right");
  if (Unknown(self->DataType())) report(resultUnknown, at, op);
  if (missingCurrentBlock(node)) report(noBlock, at, op);
}

// The one-operand counterpart of binaryOperation, with the same order: a missing operand ends the
// visit, then the operand is walked, then its type, the result type and the block are tested. The
// last three are independent, so a single operation can raise all of them.
void abstractSyntaxQualityGate::unaryOperation(ast::Node* node, const std::string& op, ast::Expression* operand,
                                               ast::Expression* self, TreeFailure operandAbsent,
                                               TreeFailure operandUnknown, TreeFailure resultUnknown,
                                               TreeFailure noBlock) {
  const std::int64_t at = node->Index();
  if (operand == nullptr) {
    report(operandAbsent, at, op);
    return;
  }
  dispatch(operand);
  if (Unknown(operand->DataType())) report(operandUnknown, at, op);
  if (Unknown(self->DataType())) report(resultUnknown, at, op);
  if (missingCurrentBlock(node)) report(noBlock, at, op);
}

void abstractSyntaxQualityGate::VisitArithmeticOperation(ast::ArithmeticOperation* node) {
  using F = TreeFailure;
  binaryOperation(node, ast::String(node->Operator()), node->Left(), node->Right(), node, false,
                  F::ArithmeticOperationMissingLeftOperand, F::ArithmeticOperationMissingRightOperand,
                  F::ArithmeticOperationOperandUnknownDataType, F::ArithmeticOperationUnknownResultDataType,
                  F::ArithmeticOperationMissingCurrentBlock);
}

void abstractSyntaxQualityGate::VisitComparisonOperation(ast::ComparisonOperation* node) {
  using F = TreeFailure;
  binaryOperation(node, ast::String(node->Operator()), node->Left(), node->Right(), node, false,
                  F::ComparisonOperationMissingLeftOperand, F::ComparisonOperationMissingRightOperand,
                  F::ComparisonOperationOperandUnknownDataType, F::ComparisonOperationUnknownResultDataType,
                  F::ComparisonOperationMissingCurrentBlock);
}

void abstractSyntaxQualityGate::VisitLogicalOperation(ast::LogicalOperation* node) {
  using F = TreeFailure;
  binaryOperation(node, ast::String(node->Operator()), node->Left(), node->Right(), node, false,
                  F::LogicalOperationMissingLeftOperand, F::LogicalOperationMissingRightOperand,
                  F::LogicalOperationOperandUnknownDataType, F::LogicalOperationUnknownResultDataType,
                  F::LogicalOperationMissingCurrentBlock);
}

// Passing true for conversion makes the shared body name the operands source and target instead of
// left and right.
void abstractSyntaxQualityGate::VisitConversionOperation(ast::ConversionOperation* node) {
  using F = TreeFailure;
  binaryOperation(node, ast::String(node->Operator()), node->Left(), node->Right(), node, true,
                  F::ConversionOperationMissingSourceOperand, F::ConversionOperationMissingTargetOperand,
                  F::ConversionOperationOperandUnknownDataType, F::ConversionOperationUnknownResultDataType,
                  F::ConversionOperationMissingCurrentBlock);
}

void abstractSyntaxQualityGate::VisitUnaryArithmeticOperation(ast::UnaryArithmeticOperation* node) {
  using F = TreeFailure;
  unaryOperation(node, ast::String(node->Operator()), node->Operand(), node, F::UnaryArithmeticOperationMissingOperand,
                 F::UnaryArithmeticOperationOperandUnknownDataType, F::UnaryArithmeticOperationUnknownResultDataType,
                 F::UnaryArithmeticOperationMissingCurrentBlock);
}

void abstractSyntaxQualityGate::VisitUnaryLogicalOperation(ast::UnaryLogicalOperation* node) {
  using F = TreeFailure;
  unaryOperation(node, ast::String(node->Operator()), node->Operand(), node, F::UnaryLogicalOperationMissingOperand,
                 F::UnaryLogicalOperationOperandUnknownDataType, F::UnaryLogicalOperationUnknownResultDataType,
                 F::UnaryLogicalOperationMissingCurrentBlock);
}

void abstractSyntaxQualityGate::VisitMemoryOperation(ast::MemoryOperation* node) {
  using F = TreeFailure;
  unaryOperation(node, ast::String(node->Operator()), node->Operand(), node, F::MemoryOperationMissingOperand,
                 F::MemoryOperationOperandUnknownDataType, F::MemoryOperationUnknownResultDataType,
                 F::MemoryOperationMissingCurrentBlock);
}

// Shares the missing-operand code with VisitMemoryOperation but requires only that the operand
// exists. The result type and the current block are not tested in this visit.
void abstractSyntaxQualityGate::VisitAllocationExpression(ast::AllocationExpression* node) {
  if (node->Operand() == nullptr) {
    report(TreeFailure::MemoryOperationMissingOperand, node->Index(), ast::String(node->Operator()));
    return;
  }
  dispatch(node->Operand());
}

// A statement has no result type to test, so the visit only requires its expression and walks it.
// Findings about that expression's type come from the expression's own visit.
void abstractSyntaxQualityGate::VisitDisposeStatement(ast::DisposeStatement* node) {
  if (node->Expression() == nullptr) {
    report(TreeFailure::MemoryOperationMissingOperand, node->Index(), ast::String(ast::MemoryOperator::Allocate));
    return;
  }
  dispatch(node->Expression());
}

void abstractSyntaxQualityGate::VisitBeginDisposeSubtreeStatement(ast::BeginDisposeSubtreeStatement* node) {
  if (node->Expression() == nullptr) {
    report(TreeFailure::MemoryOperationMissingOperand, node->Index(), ast::String(ast::MemoryOperator::Allocate));
    return;
  }
  dispatch(node->Expression());
}

// ---- Selections and their payloads ---------------------------------------------------------

namespace {

// The payload kind a selection operator takes; none for an operator that is not checked.
std::optional<ast::PayloadKind> PayloadKindOf(ast::SelectionOperator op) {
  switch (op) {
    case ast::SelectionOperator::Field:
      return ast::PayloadKind::FieldPayload;
    case ast::SelectionOperator::Index:
      return ast::PayloadKind::IndexPayload;
    case ast::SelectionOperator::Slice:
      return ast::PayloadKind::RangePayload;
  }
  // The switch has no default; an operator it does not list falls out to here and yields no kind.
  return std::nullopt;
}

// The payload hangs under a selection whose operator takes its kind.
bool UnderMatchingSelection(const ast::Payload* payload) {
  const ast::Node* parent = payload->Parent();
  // The kind test must come before the cast below, which is unchecked and holds only for a
  // selection node.
  if (parent == nullptr || parent->Kind() != ast::NodeKind::SelectionOperation) return false;
  // An empty optional equals no payload kind, so a payload under an operator that takes none
  // counts as not matching. The selection's own check, in contrast, skips such an operator.
  return PayloadKindOf(static_cast<const ast::SelectionOperation*>(parent)->Operator()) == payload->PayloadKind();
}

}  // namespace

void abstractSyntaxQualityGate::VisitSelectionOperation(ast::SelectionOperation* node) {
  const std::int64_t at = node->Index();
  const std::string op = ast::String(node->Operator());
  ast::Expression* operand = node->Operand();
  ast::Payload* payload = node->Payload();
  // As in binaryOperation, the first missing child ends the visit: a selection without operand and
  // payload gets only the operand finding.
  if (operand == nullptr) {
    report(TreeFailure::SelectionOperationMissingOperand, at, op);
    return;
  }
  if (payload == nullptr) {
    report(TreeFailure::SelectionOperationMissingPayload, at, op);
    return;
  }
  dispatch(operand);
  dispatch(payload);
  if (Unknown(operand->DataType())) report(TreeFailure::SelectionOperationOperandUnknownDataType, at, op);
  // Compares only when the operator has a wanted kind. For an Index selection holding a
  // FieldPayload, this reports the mismatch at the selection, and the payload's own visit, run
  // just above, has already reported its parent.
  if (auto wanted = PayloadKindOf(node->Operator()); wanted && *wanted != payload->PayloadKind()) {
    report(TreeFailure::SelectionOperationInvalidPayloadKind, at, op, ast::String(payload->PayloadKind()));
  }
  if (Unknown(node->DataType())) report(TreeFailure::SelectionOperationUnknownResultDataType, at, op);
  // Checks the link back from the child: being reachable from this node is not enough, its parent
  // must also be this node. The text in the finding describes the parent it has instead.
  if (!IsParentOf(node, operand)) {
    report(TreeFailure::SelectionOperationOperandInvalidParentKind, at, op, ParentKindText(operand));
  }
  if (!IsParentOf(node, payload)) {
    report(TreeFailure::SelectionOperationPayloadInvalidParentKind, at, op, ParentKindText(payload));
  }
  if (missingCurrentBlock(node)) report(TreeFailure::SelectionOperationMissingCurrentBlock, at, op);
}

void abstractSyntaxQualityGate::VisitFieldPayload(ast::FieldPayload* node) {
  // None of the checks in this visit returns early, so one payload can collect several findings.
  // Nothing is dispatched, because a field payload must be a leaf.
  const std::int64_t at = node->Index();
  const std::string& name = node->FieldName();
  if (node->PayloadKind() != ast::PayloadKind::FieldPayload) {
    report(TreeFailure::FieldPayloadInvalidPayloadKind, at, ast::String(node->PayloadKind()));
  }
  if (name.empty()) report(TreeFailure::FieldPayloadEmptyFieldName, at);
  // Either kind of resolved field is enough; the finding is raised only when both are null.
  if (node->Leaf() == nullptr && node->BitrecordLeaf() == nullptr) {
    report(TreeFailure::FieldPayloadMissingResolvedField, at, name);
  }
  if (const auto children = node->Children(); !children.empty()) {
    report(TreeFailure::FieldPayloadHasChildNodes, at, name, children.size());
  }
  if (!UnderMatchingSelection(node)) report(TreeFailure::FieldPayloadInvalidParentKind, at, name, ParentKindText(node));
  if (missingCurrentBlock(node)) report(TreeFailure::FieldPayloadMissingCurrentBlock, at, name);
}

void abstractSyntaxQualityGate::VisitIndexPayload(ast::IndexPayload* node) {
  const std::int64_t at = node->Index();
  // The visit is chosen by the node, while the payload kind is a separate answer of that node, so
  // the two can disagree and are compared here. The other payload visits do the same.
  if (node->PayloadKind() != ast::PayloadKind::IndexPayload) {
    report(TreeFailure::IndexPayloadInvalidPayloadKind, at, ast::String(node->PayloadKind()));
  }
  const auto& indices = node->Indices();
  // An empty list is a finding of its own. The loop then runs zero times, and the parent and block
  // tests still follow.
  if (indices.empty()) report(TreeFailure::IndexPayloadWithoutIndexExpressions, at);
  for (std::size_t i = 0; i < indices.size(); ++i) {
    if (indices[i] == nullptr) {
      report(TreeFailure::IndexPayloadNilIndexExpression, at, i);
      continue;
    }
    dispatch(indices[i]);
    // The finding sits at the payload's token, so the zero-based position is what tells the index
    // expressions apart.
    if (Unknown(indices[i]->DataType())) report(TreeFailure::IndexPayloadIndexExpressionUnknownDataType, at, i);
  }
  if (!UnderMatchingSelection(node)) report(TreeFailure::IndexPayloadInvalidParentKind, at, ParentKindText(node));
  if (missingCurrentBlock(node)) report(TreeFailure::IndexPayloadMissingCurrentBlock, at);
}

void abstractSyntaxQualityGate::VisitRangePayload(ast::RangePayload* node) {
  const std::int64_t at = node->Index();
  if (node->PayloadKind() != ast::PayloadKind::RangePayload) {
    report(TreeFailure::RangePayloadInvalidPayloadKind, at, ast::String(node->PayloadKind()));
  }
  // Both bounds go through the same steps, lower first, and the word names the one at fault. A
  // missing lower bound does not keep the upper one from being checked and walked.
  for (auto [word, bound] : {std::pair<const char*, ast::Expression*>{"lower", node->LowerBoundExpression()},
                             std::pair<const char*, ast::Expression*>{"upper", node->UpperBoundExpression()}}) {
    if (bound == nullptr) {
      report(TreeFailure::RangePayloadMissingBoundExpression, at, word);
      continue;
    }
    dispatch(bound);
    if (Unknown(bound->DataType())) report(TreeFailure::RangePayloadBoundExpressionUnknownDataType, at, word);
  }
  if (!UnderMatchingSelection(node)) report(TreeFailure::RangePayloadInvalidParentKind, at, ParentKindText(node));
  if (missingCurrentBlock(node)) report(TreeFailure::RangePayloadMissingCurrentBlock, at);
}

// ---- Set constructors and aggregate literals -----------------------------------------------

void abstractSyntaxQualityGate::VisitSetConstructorExpression(ast::SetConstructorExpression* node) {
  const std::int64_t at = node->Index();
  // Only a null type is reported here; the Unknown test used for other expressions is not applied.
  // A constructor without elements raises nothing for being empty.
  if (node->ResolvedDataType() == nullptr) report(TreeFailure::SetConstructorExpressionNilResolvedDataType, at);
  const auto& elements = node->Elements_;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    ast::SetConstructorElement* element = elements[i];
    if (element == nullptr) {
      report(TreeFailure::SetConstructorExpressionNilElement, at, i);
      continue;
    }
    // The parent finding sits at the element's own token and names its position and kind. The
    // element is walked even when its parent is wrong.
    if (!IsParentOf(node, element)) {
      report(TreeFailure::SetConstructorExpressionElementInvalidParent, element->Index(), i,
             ast::String(element->Kind()), ParentKindText(element));
    }
    dispatch(element);
  }
  if (missingCurrentBlock(node)) report(TreeFailure::SetConstructorExpressionMissingCurrentBlock, at);
}

void abstractSyntaxQualityGate::VisitSetValueElement(ast::SetValueElement* node) {
  const std::int64_t at = node->Index();
  ast::Expression* value = node->ValueExpression();
  // Without a value there is nothing left to walk, so the visit ends here and the parent and block
  // tests are not reached.
  if (value == nullptr) {
    report(TreeFailure::SetValueElementMissingValueExpression, at);
    return;
  }
  // Only the kind of the parent is tested from this side. That the parent is the very constructor
  // holding the element is checked in VisitSetConstructorExpression.
  if (!ParentIs(node, ast::NodeKind::SetConstructorExpression)) {
    report(TreeFailure::SetValueElementInvalidParentKind, at, ParentKindText(node));
  }
  if (!IsParentOf(node, value)) {
    report(TreeFailure::SetValueElementValueInvalidParent, value->Index(), ParentKindText(value));
  }
  dispatch(value);
  if (missingCurrentBlock(node)) report(TreeFailure::SetValueElementMissingCurrentBlock, at);
}

void abstractSyntaxQualityGate::VisitSetRangeElement(ast::SetRangeElement* node) {
  const std::int64_t at = node->Index();
  ast::Expression* lower = node->LowerBoundExpression();
  ast::Expression* upper = node->UpperBoundExpression();
  if (lower == nullptr) report(TreeFailure::SetRangeElementMissingLowerBoundExpression, at);
  // The missing upper bound is reported at the second index of the element's pair, so the two
  // findings can point to different tokens.
  if (upper == nullptr) report(TreeFailure::SetRangeElementMissingUpperBoundExpression, node->IndexPair().second);
  // The return waits until both bounds have been tested, so a range lacking both gets two
  // findings, unlike a binary operation. Past this line both pointers can be dereferenced.
  if (lower == nullptr || upper == nullptr) return;
  if (!ParentIs(node, ast::NodeKind::SetConstructorExpression)) {
    report(TreeFailure::SetRangeElementInvalidParentKind, at, ParentKindText(node));
  }
  if (!IsParentOf(node, lower)) {
    report(TreeFailure::SetRangeElementBoundInvalidParent, lower->Index(), "lower", ParentKindText(lower));
  }
  if (!IsParentOf(node, upper)) {
    report(TreeFailure::SetRangeElementBoundInvalidParent, upper->Index(), "upper", ParentKindText(upper));
  }
  // The bounds are walked only after the parent tests, so findings about this element's links come
  // before those inside its bounds.
  dispatch(lower);
  dispatch(upper);
  if (missingCurrentBlock(node)) report(TreeFailure::SetRangeElementMissingCurrentBlock, at);
}

void abstractSyntaxQualityGate::VisitAggregateLiteralExpression(ast::AggregateLiteralExpression* node) {
  const std::int64_t at = node->Index();
  if (node->ResolvedDataType() == nullptr) report(TreeFailure::AggregateLiteralExpressionNilResolvedDataType, at);
  const auto& elements = node->Elements_;
  // Elements and field names are parallel lists and must be equally long. Three elements with two
  // names are reported as 3 and 2. The loop below goes by the elements alone and never indexes the
  // names, so it can run on after a mismatch.
  if (elements.size() != node->FieldNames_.size()) {
    report(TreeFailure::AggregateLiteralExpressionNameCountMismatch, at, elements.size(), node->FieldNames_.size());
  }
  for (std::size_t i = 0; i < elements.size(); ++i) {
    ast::Expression* element = elements[i];
    if (element == nullptr) {
      report(TreeFailure::AggregateLiteralExpressionNilElement, at, i);
      continue;
    }
    if (!IsParentOf(node, element)) {
      report(TreeFailure::AggregateLiteralExpressionElementInvalidParent, element->Index(), i,
             ast::String(element->Kind()), ParentKindText(element));
    }
    dispatch(element);
  }
  if (missingCurrentBlock(node)) report(TreeFailure::AggregateLiteralExpressionMissingCurrentBlock, at);
}

}  // namespace vorn::quality
