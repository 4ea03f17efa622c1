// The type-coercion pass: every implicit conversion of the analyzed tree made explicit. An
// expression whose type differs from what its context requires, where the language converts it
// implicitly, is wrapped in a cast to the required type, or, for an integer literal that fits,
// re-typed in place. It reports nothing: the deep pass has judged every mismatch already.
#include "ostel/typesystem/ordinal.h"
#include "ostel/typesystem/primitive.h"
#include "vorn/analyzer/constants.h"
#include "vorn/analyzer/tree_passes.h"

namespace vorn::analyzer {

using ast::NodeKind;
using ostel::typesystem::CanAssignOrdinal;
using ostel::typesystem::CanImplicitlyPromote;
using ostel::typesystem::ResolveCommonOrdinalType;

namespace {

// Rejects both a missing type and the unknown type, so a position whose type was not established
// is left as it stands.
bool Known(const TypeDescriptor* type) { return type != nullptr && !type->IsUnknown(); }
// Compares by identity first and by Equal after that. Unless both pointers are the same, a must
// not be null, which is why callers test Known beforehand.
bool Same(const TypeDescriptor* a, const TypeDescriptor* b) { return a == b || a->Equal(b); }

// The type an ordinal value travels in toward the target: an enumeration below the target's
// subranges keeps its own type, everything else its storage primitive; none without one.
const TypeDescriptor* OrdinalCarrier(const TypeDescriptor* target) {
  const TypeDescriptor* base = ostel::typesystem::OrdinalBaseType(target);
  // A subrange such as red..green therefore travels as its enumeration, not as the integer that
  // stores it.
  if (Known(base) && base->IsEnum()) return base;
  auto [storage, found] = ostel::typesystem::OrdinalStorageType(target);
  return found && Known(storage) ? storage : nullptr;
}

// An untracked type comes back unchanged, so a caller can pass both sides of a conversion without
// knowing which of them is tracked.
const TypeDescriptor* InnerOfTracked(const TypeDescriptor* type) {
  if (!ostel::typesystem::IsTrackedType(type)) return type;
  return static_cast<const ostel::typesystem::TrackedTypeDescriptor*>(type)->InnerType();
}

// Decides whether a constant integer operand may give way to the type of the non-constant one
// beside it.
bool IsCoercibleVerdict(ordinalVerdict verdict) {
  return verdict == ordinalVerdict::Assignable || verdict == ordinalVerdict::ConstantInside;
}

}  // namespace

// Puts a cast node between the parent and the expression and returns it, or returns null when
// there is no parent or the parent refuses the swap. ReplaceChild returns true for a refusal, so
// the failure branch is the one taken on true.
ast::ConversionOperation* wrapWithImplicitConversion(ast::NodeArena& arena, ast::Node* parent,
                                                     ast::Expression* expression, const TypeDescriptor* target) {
  // The cast and its type operand both take the source position of the expression they wrap.
  const std::int64_t at = expression->Index();
  auto* typeUse = ast::newIdentifierUse(arena, target->String(), ast::IdentifierKind::DataType,
                                        ast::UsageMode::Read | ast::UsageMode::Right, {}, ast::LiteralSign::NoSign, at);
  // The name passed above is just text; this call ties the type operand to the exact descriptor.
  typeUse->SetResolvedTypeReference(target);
  auto* conversion = ast::newConversionOperation(arena, ast::ConversionOperator::Cast, expression, typeUse, at);
  // The callers name the direct parent, which always takes the replacement; should it refuse,
  // the expression stays where it was and keeps its parent.
  if (parent == nullptr || parent->ReplaceChild(expression, conversion)) {
    expression->SetParent(parent);
    return nullptr;
  }
  // The link is set after the swap, so that whatever ReplaceChild does to the old child's parent,
  // the expression ends up under the cast.
  expression->SetParent(conversion);
  unsettleAncestors(parent);
  return conversion;
}

// Converts one operand to the target, by folding it on the spot where that is allowed and by
// inserting a cast otherwise. Every folding attempt that does not succeed falls through to the
// cast at the end, so a caller need not know which form was chosen.
void typeCoercion::wrap(ast::Node* parent, ast::Expression* expression, const TypeDescriptor* target) {
  // A literal or a constant is folded here only where no later visit of this walk reads the
  // position again: an aggregate literal's visit reaches into the aggregates nested in it, so their
  // positions keep the cast, which folding then replaces in its own walk.
  const NodeKind kind = expression->Kind();
  // Folding needs a folder attached to this pass and an expression whose parent link agrees with
  // the parent named by the caller, since the replacement is made through that parent.
  if (folding != nullptr && parent != nullptr && (kind == NodeKind::LiteralUse || kind == NodeKind::IdentifierUse) &&
      expression->Parent() == parent &&
      !(parent->Kind() == NodeKind::AggregateLiteralExpression && parent->Parent() != nullptr &&
        parent->Parent()->Kind() == NodeKind::AggregateLiteralExpression)) {
    if (kind == NodeKind::LiteralUse) {
      // The literal folding would make of the cast: the same value and type, at the cast's place.
      // Nothing but its parent holds the literal, so it becomes that literal where it stands, and
      // no parent link changes.
      auto* literal = static_cast<ast::LiteralUse*>(expression);
      foldedCast folded = foldedCastOfLiteral(literal, target);
      // The folded type must be the very descriptor asked for, not merely an equal one; otherwise
      // the literal is left untouched and gets a cast.
      if (folded.Type == target) {
        literal->SetPredefinedValue(std::move(folded.Value), target);
        // The folding is added to the folder's own count although no cast node was ever built.
        ++folding->result.ConversionOperationsFolded;
        return;
      }
    } else if (auto* use = static_cast<ast::IdentifierUse*>(expression); use->Arguments().empty() && use->IsConstant()) {
      // A named constant: the literal folding would make of the cast (the constant's value
      // converted, at the cast's place) takes the use's place, as the cast would have.
      const TypeDescriptor* type = use->DataType();
      foldedCast folded = foldedCastOfValue(use->Value(), type, target);
      // A null type means that the value could not be folded. Unlike the literal branch, this one
      // accepts the type the folding returned and gives it to the new literal.
      if (folded.Type != nullptr) {
        auto* literal = ast::newPredefinedLiteralUse(*arena, std::move(folded.Value), folded.Type, use->Index());
        // False from ReplaceChild means that the literal is in place. After a refusal the use is
        // still the parent's child and is wrapped below.
        if (!parent->ReplaceChild(use, literal)) {
          ++folding->result.ConversionOperationsFolded;
          return;
        }
      }
    }
  }
  wrapWithImplicitConversion(*arena, parent, expression, target);
}

// Gives the walk the folder attached to this pass, or null when the pass runs without folding.
treeWalker* typeCoercion::folder() { return folding; }

void typeCoercion::Accept() {
  // The folder is not checked here, because wrap works without one; the tree, the token handler
  // and the arena are required.
  if (abstractSyntax == nullptr || tokenHandler == nullptr || arena == nullptr) {
    RaiseInternalError(kTypeCoercionInvalidState, nullptr);
  }
  walk(abstractSyntax, treePass::TypeCoercion);
}

// ---- The rules ------------------------------------------------------------------------------------

void typeCoercion::coerceOrdinalDoctrineOperand(ast::Node* parent, ast::Expression* expression,
                                                const TypeDescriptor* from, const TypeDescriptor* target) {
  // Unknown, non-ordinal and already equal types end here, so callers may pass a pair without
  // sorting it first.
  if (!Known(from) || !Known(target) || !from->IsOrdinal() || !target->IsOrdinal() || Same(from, target)) return;
  // Two integer types go on without a common type, since a constant may still fit the target by
  // its value. Other ordinal pairs, such as two enumerations, must have a common type.
  if (!(from->IsIntegral() && target->IsIntegral()) && !ResolveCommonOrdinalType(from, target).second) return;
  const TypeDescriptor* carrier = OrdinalCarrier(target);
  if (carrier == nullptr) return;
  // When the source type as a whole is assignable, no value has to be known. The cast goes to the
  // carrier, not to the target: a value bound for 1..10 is converted to the storage type of that
  // subrange.
  if (CanAssignOrdinal(from, target)) {
    if (!Same(from, carrier)) wrap(parent, expression, carrier);
    return;
  }
  // From here on the source type is too wide or otherwise not assignable, so only a constant can
  // still be converted, on the strength of its value.
  if (!expression->IsConstant() || Same(from, carrier)) return;
  // A constant that is not a literal, such as a named constant or a constant expression, has no
  // value slot to rewrite here and takes a cast.
  if (expression->Kind() != NodeKind::LiteralUse) {
    wrap(parent, expression, carrier);
    return;
  }
  auto [value, found] = tryEvaluateConstantOrdinalExpressionInContext(expression, expression->CurrentBlock(),
                                                                      tokenHandler);
  // For a target of 1..10 the literal 7 goes on to be re-typed, while 12 keeps its own type and
  // value. The test is against the target, because the carrier's range may be wider.
  if (!found || !constantValueFitsOrdinalTarget(value, target)) return;
  // The value is stored in the carrier's own representation, so that an evaluation reading the
  // literal later finds the value its type promises.
  auto [boxed, canonical] = canonicalizeConstantValueForType(std::int64_t{value}, carrier);
  // If the value has no canonical form for the carrier, it is stored as a plain int64. In both
  // cases the node stays where it is and only its value and type change.
  static_cast<ast::LiteralUse*>(expression)->SetValue(canonical ? std::move(boxed) : std::any(std::int64_t{value}),
                                                      carrier);
}

// Brings two operands to one type by trying rules in a fixed order: a constant integer adapts to a
// variable, then promotion, then a common ordinal type, then a constant that lies inside the other
// type. The first rule that applies ends the search; if none does, both operands stay as they are.
void typeCoercion::coerceBinaryOperands(ast::Node* operation, ast::Expression* left, ast::Expression* right) {
  if (left == nullptr || right == nullptr) return;
  const TypeDescriptor* leftType = left->DataType();
  const TypeDescriptor* rightType = right->DataType();
  if (!Known(leftType) || !Known(rightType) || Same(leftType, rightType)) return;
  // The verdict depends on direction, so it is asked separately for each operand as the source.
  auto verdict = [&](ast::Expression* expression, const TypeDescriptor* source, const TypeDescriptor* target) {
    return ordinalDoctrineVerdictInContext(expression, source, target, abstractSyntax, tokenHandler).first;
  };
  // This has to come before promotion. For a uint8 variable added to an int32 literal 1, the
  // literal takes the variable's type; promotion tried first could widen the variable to the
  // literal's type instead.
  if (leftType->IsIntegral() && rightType->IsIntegral()) {
    const bool leftConstant = left->IsConstant();
    const bool rightConstant = right->IsConstant();
    // With two constants or two variables neither test holds, and the pair goes on to the
    // promotion rules.
    if (leftConstant && !rightConstant && IsCoercibleVerdict(verdict(left, leftType, rightType))) {
      coerceOrdinalDoctrineOperand(operation, left, leftType, rightType);
      return;
    }
    if (rightConstant && !leftConstant && IsCoercibleVerdict(verdict(right, rightType, leftType))) {
      coerceOrdinalDoctrineOperand(operation, right, rightType, leftType);
      return;
    }
  }
  // The right operand is tried first, so the left type wins wherever promotion is possible in both
  // directions.
  if (CanImplicitlyPromote(rightType, leftType)) {
    wrap(operation, right, leftType);
    return;
  }
  if (CanImplicitlyPromote(leftType, rightType)) {
    wrap(operation, left, rightType);
    return;
  }
  if (!leftType->IsOrdinal() || !rightType->IsOrdinal()) return;
  if (auto [common, found] = ResolveCommonOrdinalType(leftType, rightType); found && Known(common)) {
    // Either call does nothing for an operand that already has the common type, so often just one
    // side changes.
    coerceOrdinalDoctrineOperand(operation, left, leftType, common);
    coerceOrdinalDoctrineOperand(operation, right, rightType, common);
    return;
  }
  // No common type exists here, so one operand must be a constant whose value the other's type
  // contains. The left is asked first, and at most one side is converted.
  if (verdict(left, leftType, rightType) == ordinalVerdict::ConstantInside) {
    coerceOrdinalDoctrineOperand(operation, left, leftType, rightType);
  } else if (verdict(right, rightType, leftType) == ordinalVerdict::ConstantInside) {
    coerceOrdinalDoctrineOperand(operation, right, rightType, leftType);
  }
}

// Judges the expression against the target but converts it to the carrier. The two differ for a
// subrange: the value must suit its bounds, while the cast goes to the type that stores it.
void typeCoercion::wrapOrdinalExpressionForTarget(ast::Node* parent, ast::Expression* expression,
                                                  const TypeDescriptor* target, const TypeDescriptor* carrier) {
  if (parent == nullptr || expression == nullptr || !Known(target) || !Known(carrier)) return;
  const TypeDescriptor* type = expression->DataType();
  if (!Known(type)) return;
  std::optional<std::int64_t> constant;
  // The constant is evaluated only when the types alone do not settle the verdict. A failed
  // evaluation leaves it empty, and the classification then goes by the types.
  if (ordinalVerdictNeedsValue(expression, type, target)) {
    auto [value, found] = tryEvaluateConstantOrdinalExpressionInContext(expression, abstractSyntax, tokenHandler);
    if (found) constant = value;
  }
  const ordinalVerdict verdict = classifyOrdinalOperandTargetCompatibility(type, target, constant);
  if (IsCompatible(verdict) && !Same(type, carrier)) {
    wrap(parent, expression, carrier);
  }
}

// Handles a membership test whose set is written out in place. In x in [1, 5..7] the operands x,
// 1, 5 and 7 are each judged against the element type and given the same carrier; a set held in a
// variable is left alone.
void typeCoercion::coerceDirectMembershipOperands(ast::ComparisonOperation* operation) {
  ast::Expression* right = operation->Right();
  if (right == nullptr || right->Kind() != NodeKind::SetConstructorExpression) return;
  auto* constructor = static_cast<ast::SetConstructorExpression*>(right);
  const TypeDescriptor* type = constructor->DataType();
  if (!Known(type) || !type->IsSet()) return;
  const TypeDescriptor* element = static_cast<const ostel::typesystem::SetTypeDescriptor*>(type)->ElementType();
  if (!Known(element)) return;
  auto [storage, found] = ostel::typesystem::OrdinalStorageType(element);
  // An element type without a known storage primitive serves as its own carrier, so the membership
  // test still gets one common type.
  const TypeDescriptor* carrier = found && Known(storage) ? storage : element;
  if (operation->Left() != nullptr) wrapOrdinalExpressionForTarget(operation, operation->Left(), element, carrier);
  for (auto* item : constructor->Elements()) {
    if (item == nullptr) continue;
    if (item->Kind() == NodeKind::SetValueElement) {
      auto* value = static_cast<ast::SetValueElement*>(item);
      // The parent passed is the element node and not the constructor, because the swap must be
      // made in the node that directly holds the expression.
      wrapOrdinalExpressionForTarget(value, value->ValueExpression(), element, carrier);
    } else if (item->Kind() == NodeKind::SetRangeElement) {
      auto* range = static_cast<ast::SetRangeElement*>(item);
      // The two bounds are converted independently, so one may receive a cast while the other
      // already has the carrier's type.
      wrapOrdinalExpressionForTarget(range, range->LowerBoundExpression(), element, carrier);
      wrapOrdinalExpressionForTarget(range, range->UpperBoundExpression(), element, carrier);
    }
  }
}

void typeCoercion::coerceAssignedOperand(ast::Node* parent, ast::Expression* expression, const TypeDescriptor* target) {
  if (expression == nullptr) return;
  const TypeDescriptor* type = expression->DataType();
  if (!Known(type) || !Known(target) || Same(type, target)) return;
  // Tracked types are settled before the general promotion rule, and this branch returns whether
  // or not it made a cast.
  if (ostel::typesystem::IsTrackedType(target) || ostel::typesystem::IsTrackedType(type)) {
    // A tracked value converts by its inner type; the ordinal rule does not apply to it.
    const TypeDescriptor* inner = InnerOfTracked(type);
    const TypeDescriptor* targetInner = InnerOfTracked(target);
    // Assigning a plain value to a tracked target of the same inner type needs no cast. When the
    // inner types differ, the cast goes to the target's inner type, not to the tracked type
    // itself.
    if (Known(inner) && Known(targetInner) && !Same(inner, targetInner) && CanImplicitlyPromote(inner, targetInner)) {
      wrap(parent, expression, targetInner);
    }
    return;
  }
  // Promotion converts to the full target type; the ordinal rule below, tried when promotion is
  // refused, converts to the target's carrier.
  if (CanImplicitlyPromote(type, target)) {
    wrap(parent, expression, target);
    return;
  }
  coerceOrdinalDoctrineOperand(parent, expression, type, target);
}

// Converts a label bound by promotion alone, with no attempt at the ordinal rule, so a bound that
// does not promote keeps its type. An absent bound is passed over, and the case element is the
// parent through which the swap is made.
void typeCoercion::coerceCaseLabelBound(ast::CaseElement* element, ast::Expression* bound,
                                        const TypeDescriptor* selector) {
  if (bound == nullptr) return;
  const TypeDescriptor* type = bound->DataType();
  if (Known(type) && !Same(type, selector) && CanImplicitlyPromote(type, selector)) {
    wrap(element, bound, selector);
  }
}

// Dispatches on the literal's type; one that is neither a structure nor an array leaves its
// positions unchanged. Nested literals come back here through coerceAggregateLiteralPosition.
void typeCoercion::coerceAggregateLiteralPositions(ast::AggregateLiteralExpression* literal,
                                                   const TypeDescriptor* type) {
  if (!Known(type)) return;
  if (type->IsStructure()) {
    coerceAggregateLiteralRecordPositions(literal, static_cast<const ostel::typesystem::StructureTypeDescriptor*>(type));
  } else if (type->IsArray()) {
    coerceAggregateLiteralArrayPositions(literal, static_cast<const ostel::typesystem::ArrayTypeDescriptor*>(type), 0);
  }
}

void typeCoercion::coerceAggregateLiteralRecordPositions(ast::AggregateLiteralExpression* literal,
                                                         const ostel::typesystem::StructureTypeDescriptor* type) {
  const auto fields = type->Fields();
  const auto elements = literal->Elements();
  // Named elements may stand in another order than the fields, so each is matched by name and
  // takes that field's type. A name without a matching field leaves its element unconverted.
  if (literal->IsFieldNamed()) {
    const auto names = literal->FieldNames();
    for (std::size_t i = 0; i < elements.size() && i < names.size(); ++i) {
      for (const auto* field : fields) {
        if (field != nullptr && field->FieldName() == names[i]) {
          coerceAggregateLiteralPosition(literal, elements[i], field->DataType());
          break;
        }
      }
    }
    return;
  }
  // Without names, element i meets field i, and the loop stops at the shorter of the two lists.
  for (std::size_t i = 0; i < elements.size() && i < fields.size(); ++i) {
    if (fields[i] != nullptr) coerceAggregateLiteralPosition(literal, elements[i], fields[i]->DataType());
  }
}

void typeCoercion::coerceAggregateLiteralArrayPositions(ast::AggregateLiteralExpression* literal,
                                                        const ostel::typesystem::ArrayTypeDescriptor* type,
                                                        std::size_t depth) {
  // One level of literal nesting stands for one dimension. With two dimensions, depth 0 fails this
  // test and its rows are entered at depth 1, where 1 + 1 equals 2 and the elements are converted.
  const bool innermost = type->Dimensions().size() == depth + 1;
  for (ast::Expression* element : literal->Elements()) {
    if (element == nullptr) continue;
    if (innermost) {
      coerceAggregateLiteralPosition(literal, element, type->ElementType());
    } else if (element->Kind() == NodeKind::AggregateLiteralExpression) {
      // The array type is passed down unchanged and just the depth grows. An element of an outer
      // level that is not itself a literal is skipped.
      coerceAggregateLiteralArrayPositions(static_cast<ast::AggregateLiteralExpression*>(element), type, depth + 1);
    }
  }
}

void typeCoercion::coerceAggregateLiteralPosition(ast::AggregateLiteralExpression* literal, ast::Expression* element,
                                                  const TypeDescriptor* type) {
  if (element == nullptr) return;
  // A nested literal is never cast as a whole; its own positions are converted against the type
  // expected at this place.
  if (element->Kind() == NodeKind::AggregateLiteralExpression) {
    coerceAggregateLiteralPositions(static_cast<ast::AggregateLiteralExpression*>(element), type);
    return;
  }
  const TypeDescriptor* elementType = element->DataType();
  if (!Known(elementType) || !Known(type) || Same(elementType, type)) return;
  if (CanImplicitlyPromote(elementType, type)) {
    wrap(literal, element, type);
    return;
  }
  coerceOrdinalDoctrineOperand(literal, element, elementType, type);
}

// ---- The visits -----------------------------------------------------------------------------------

void typeCoercion::VisitIdentifierUse(ast::IdentifierUse* node) {
  using Kind = ast::IdentifierKind;
  // A use without arguments has nothing to convert, and arguments on other kinds of identifier
  // have no parameter list to be matched with.
  if (node->Arguments().empty() || !Any(node->IdentifierKind() & (Kind::Signature | Kind::Function | Kind::Procedure))) {
    return;
  }
  ast::Declaration* called = node->Declaration();
  if (called == nullptr) return;
  // Functions and procedures alike carry a routine type with the parameter list.
  const auto* type = dynamic_cast<const ostel::typesystem::FunctionTypeDescriptor*>(called->DataType());
  if (type == nullptr || type->IsUnknown()) return;
  const auto& parameters = type->Parameters();
  // Surplus arguments of a variadic call have no parameter to meet.
  const auto arguments = node->Arguments();
  // Arguments and parameters are paired by position up to the shorter list, so a call with fewer
  // arguments than parameters is covered as well.
  for (std::size_t i = 0; i < parameters.size() && i < arguments.size(); ++i) {
    ast::Expression* argument = arguments[i];
    if (argument == nullptr || parameters[i] == nullptr) continue;
    const TypeDescriptor* argumentType = argument->DataType();
    const TypeDescriptor* parameterType = parameters[i]->Type;
    if (!Known(argumentType) || !Known(parameterType) || Same(argumentType, parameterType)) continue;
    if (CanImplicitlyPromote(argumentType, parameterType)) {
      wrap(node, argument, parameterType);
    } else {
      coerceOrdinalDoctrineOperand(node, argument, argumentType, parameterType);
    }
  }
}

void typeCoercion::VisitAggregateLiteralExpression(ast::AggregateLiteralExpression* node) {
  coerceAggregateLiteralPositions(node, node->DataType());
}

void typeCoercion::VisitArithmeticOperation(ast::ArithmeticOperation* node) {
  coerceBinaryOperands(node, node->Left(), node->Right());
}

void typeCoercion::VisitComparisonOperation(ast::ComparisonOperation* node) {
  // Membership relates an element to a set, so its operands are not brought to one type as those
  // of other comparisons are.
  if (node->Operator() == ast::ComparisonOperator::In) {
    coerceDirectMembershipOperands(node);
  } else {
    coerceBinaryOperands(node, node->Left(), node->Right());
  }
}

void typeCoercion::VisitLogicalOperation(ast::LogicalOperation* node) {
  ast::Expression* left = node->Left();
  ast::Expression* right = node->Right();
  if (left == nullptr || right == nullptr) return;
  const TypeDescriptor* leftType = left->DataType();
  const TypeDescriptor* rightType = right->DataType();
  if (!Known(leftType) || !Known(rightType) || Same(leftType, rightType)) return;
  // Operands that are not both integers, Boolean ones among them, are left alone.
  if (!leftType->IsIntegral() || !rightType->IsIntegral()) return;
  const auto op = node->Operator();
  if (op == ast::LogicalOperator::Shl || op == ast::LogicalOperator::Shr) {
    // A wide integer's shift count keeps its own type, and so does a count the value's type
    // cannot hold: cast down, a count at or beyond the width could become a small one.
    if (!leftType->IsWideInteger() && CanImplicitlyPromote(rightType, leftType)) {
      wrap(node, right, leftType);
    }
    return;
  }
  // Exactly one constant operand is needed, and it adapts to the other's type. Two variables or
  // two constants of different integer types receive no cast here.
  const bool leftConstant = left->IsConstant();
  const bool rightConstant = right->IsConstant();
  if (leftConstant && !rightConstant) {
    coerceOrdinalDoctrineOperand(node, left, leftType, rightType);
  } else if (rightConstant && !leftConstant) {
    coerceOrdinalDoctrineOperand(node, right, rightType, leftType);
  }
}

void typeCoercion::VisitAssignmentStatement(ast::AssignmentStatement* node) {
  if (node->Identifier() == nullptr) return;
  // The target is read once, from the assigned identifier, and serves both the assigned expression
  // and the default that may stand in for it.
  const TypeDescriptor* target = node->Identifier()->DataType();
  coerceAssignedOperand(node, node->DefaultExpression(), target);
  coerceAssignedOperand(node, node->Expression(), target);
}

void typeCoercion::VisitCaseStatement(ast::CaseStatement* node) {
  if (node->Selector() == nullptr) return;
  const TypeDescriptor* selector = node->Selector()->DataType();
  if (!Known(selector)) return;
  for (ast::CaseElement* element : node->Elements()) {
    if (element == nullptr) continue;
    // Both bounds are converted toward the selector's type, never the selector toward a label's,
    // so one type serves for all the labels.
    for (const ast::CaseLabel& label : element->Labels()) {
      coerceCaseLabelBound(element, label.Low, selector);
      coerceCaseLabelBound(element, label.High, selector);
    }
  }
}

void typeCoercion::VisitForStatement(ast::ForStatement* node) {
  if (node->ControlVariable() == nullptr || node->InitialExpression() == nullptr ||
      node->FinalExpression() == nullptr) {
    return;
  }
  const TypeDescriptor* control = node->ControlVariable()->DataType();
  const TypeDescriptor* initial = node->InitialExpression()->DataType();
  const TypeDescriptor* final = node->FinalExpression()->DataType();
  // All three types must be known before either bound is touched, so a loop with one unresolved
  // part is left entirely as it is.
  if (!Known(control) || !Known(initial) || !Known(final)) return;
  // The bounds follow the control variable and are converted independently by promotion; a bound
  // that does not promote keeps its own type.
  if (!Same(initial, control) && CanImplicitlyPromote(initial, control)) {
    wrap(node, node->InitialExpression(), control);
  }
  if (!Same(final, control) && CanImplicitlyPromote(final, control)) {
    wrap(node, node->FinalExpression(), control);
  }
}

}  // namespace vorn::analyzer
