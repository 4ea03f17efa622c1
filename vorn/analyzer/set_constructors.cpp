// Set constructors have no type of their own. A set or bitset context gives them one (the other
// operand of an operation, an assignment target, a parameter, an aggregate position); without a
// set context a constructor is typed from its elements as a set over their common ordinal
// type's domain. Against a bitset every element must be a constant bit position inside the
// width. The context operations walk operator chains with an explicit stack, so a long chain of
// operators costs no native stack.
#include <set>
#include <vector>

#include "ostel/typesystem/bitset.h"
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/generic.h"
#include "ostel/typesystem/ordinal.h"
#include "ostel/typesystem/registry.h"
#include "ostel/typesystem/set.h"
#include "vorn/analyzer/constants.h"
#include "vorn/analyzer/messages.h"
#include "vorn/analyzer/static_analysis.h"

namespace vorn::analyzer {

namespace ts = ostel::typesystem;

namespace {

// A bitset constructor can report the range codes as well as its own 5240 to 5243, because both
// kinds of context check ranges through resolveSetConstructorRangeElementType.
constexpr Failure kBitSequenceTooLarge = 5052;
constexpr Failure kSetElementStorage = 5053;
constexpr Failure kSetElementNotOrdinal = 5055;
constexpr Failure kSetElementEvaluationFailed = 5056;
constexpr Failure kSetElementTypesIncompatible = 5057;
constexpr Failure kSetRangeTypesIncompatible = 5058;
constexpr Failure kSetRangeReversed = 5059;
constexpr Failure kSetElementIncompatible = 5060;
constexpr Failure kSetElementOutsideDomain = 5061;
constexpr Failure kSetElementNotFinite = 5062;
constexpr Failure kBitsetPositionNotOrdinal = 5240;
constexpr Failure kBitsetPositionNotConstant = 5241;
constexpr Failure kBitsetPositionEvaluationFailed = 5242;
constexpr Failure kBitsetPositionOutside = 5243;
constexpr Failure kSetConstructorWithoutSetType = 5531;

// Identity is tried first as the cheap case. A null a matches only a null b.
bool Same(const TypeDescriptor* a, const TypeDescriptor* b) { return a == b || (a != nullptr && a->Equal(b)); }

// A node without a block of its own falls back to the root, so the caller still has a block to ask
// for a type registry.
ast::Block* BlockOf(ast::Node* node, ast::Block* root) {
  ast::Block* block = node->CurrentBlock();
  return block != nullptr ? block : root;
}

// The operands a context walk has still to take, last pushed first: a few in place, so that the
// walk of an everyday expression makes no list; a long chain goes on in a vector.
class contextStack {
 public:
  // Entries go to the vector only once all 16 slots are taken, and pop empties the vector before
  // it touches a slot. Together these keep strict last-in, first-out order: after 18 pushes, pop
  // gives the 18th and 17th from the vector, then the 16th from the array.
  void push_back(ast::Expression* expression) {
    if (size < kInPlace) {
      inPlace[size++] = expression;
    } else {
      spilled.push_back(expression);
    }
  }
  bool empty() const { return size == 0 && spilled.empty(); }
  // The stack must not be empty: with size at 0 the decrement would wrap around and index outside
  // the array. WalkContext tests empty() before each pop.
  ast::Expression* pop() {
    if (!spilled.empty()) {
      ast::Expression* last = spilled.back();
      spilled.pop_back();
      return last;
    }
    return inPlace[--size];
  }

 private:
  static constexpr std::size_t kInPlace = 16;
  // Left uninitialized on purpose of cost; only the slots below size hold a pushed operand.
  ast::Expression* inPlace[kInPlace];
  std::size_t size = 0;
  std::vector<ast::Expression*> spilled;
};

// Pushes the operands a context passes on to, the right one first so that the left one is taken
// first: not, and, or, xor, and the additive and product arithmetic operators carry it; every
// other expression stops it.
void PushContextOperands(ast::Expression* expression, bool throughLogical, contextStack& pending) {
  // The bitset walks pass true for throughLogical and the set walks pass false, so a set context
  // stops at a logical operator where a bitset context goes on to its operands.
  if (throughLogical && expression->Kind() == ast::NodeKind::UnaryLogicalOperation) {
    auto* unary = static_cast<ast::UnaryLogicalOperation*>(expression);
    if (unary->Operator() == ast::LogicalOperator::Not) pending.push_back(unary->Operand());
    return;
  }
  if (throughLogical && expression->Kind() == ast::NodeKind::LogicalOperation) {
    auto* logical = static_cast<ast::LogicalOperation*>(expression);
    const auto op = logical->Operator();
    if (op == ast::LogicalOperator::And || op == ast::LogicalOperator::Or || op == ast::LogicalOperator::Xor) {
      pending.push_back(logical->Right());
      pending.push_back(logical->Left());
    }
    return;
  }
  // Arithmetic carries the context in both modes. An operator outside the three listed pushes
  // nothing, which ends the walk on that branch.
  if (expression->Kind() == ast::NodeKind::ArithmeticOperation) {
    auto* arithmetic = static_cast<ast::ArithmeticOperation*>(expression);
    const auto op = arithmetic->Operator();
    if (op == ast::ArithmeticOperator::Addition || op == ast::ArithmeticOperator::Subtraction ||
        op == ast::ArithmeticOperator::Multiplication) {
      pending.push_back(arithmetic->Right());
      pending.push_back(arithmetic->Left());
    }
  }
}

// Calls visit on the expression and every expression the context reaches from it, left operands
// before right ones. Most contexts are a single leaf, which costs no list at all.
template <class Visit>
void WalkContext(ast::Expression* expression, bool throughLogical, Visit&& visitOne) {
  if (expression == nullptr) return;
  // Operator nodes are visited as well as leaves, so each visitor has to filter for the kinds it
  // handles. For [1] + ([2] * [3]) the order is the sum, [1], the product, [2], [3].
  visitOne(expression);
  contextStack pending;
  PushContextOperands(expression, throughLogical, pending);
  while (!pending.empty()) {
    ast::Expression* current = pending.pop();
    // Operands are pushed without a null test, so a missing one is dropped here before visitOne or
    // PushContextOperands can dereference it.
    if (current == nullptr) continue;
    visitOne(current);
    PushContextOperands(current, throughLogical, pending);
  }
}

// Gives the payload only for a slice that has a range payload, and null for everything else, so
// that callers can use it as a filter on whatever node the walk brings.
ast::RangePayload* SliceRangePayload(ast::Expression* expression) {
  if (expression->Kind() != ast::NodeKind::SelectionOperation) return nullptr;
  auto* selection = static_cast<ast::SelectionOperation*>(expression);
  if (selection->Operator() != ast::SelectionOperator::Slice || selection->Payload() == nullptr ||
      selection->Payload()->Kind() != ast::NodeKind::RangePayload) {
    return nullptr;
  }
  return static_cast<ast::RangePayload*>(selection->Payload());
}

}  // namespace

// The filter the set and bitset walks share. A constructor whose category is not Contextual yields
// null, and those walks then leave its type alone.
ast::SetConstructorExpression* contextualSetConstructorExpression(ast::Expression* expression) {
  if (expression == nullptr || expression->Kind() != ast::NodeKind::SetConstructorExpression) return nullptr;
  auto* constructor = static_cast<ast::SetConstructorExpression*>(expression);
  return constructor->Category() == ast::OperatorCategory::Contextual ? constructor : nullptr;
}

void staticAnalysis::VisitSetConstructorExpression(ast::SetConstructorExpression* node) {
  // The elements come first because the typing below reads their data types and whether they are
  // constant.
  for (ast::SetConstructorElement* element : node->Elements()) visit(element);
  // A bitset found here was stored by a context before this visit, as imposeBitsetContext does. It
  // is provisional until the positions have been checked, and is cleared if one of them fails.
  const TypeDescriptor* imposed = node->ResolvedDataType();
  if (!IsUnknown(imposed) && imposed->IsBitset()) {
    resolveBitsetConstructorDataType(node, static_cast<const ts::BitsetTypeDescriptor*>(imposed));
    return;
  }
  // A plain constructor is first typed from its own elements; a set context adopts it later.
  resolveSetConstructorDataType(node, nullptr);
}

void staticAnalysis::VisitSetValueElement(ast::SetValueElement* node) { visit(node->ValueExpression()); }

void staticAnalysis::VisitSetRangeElement(ast::SetRangeElement* node) {
  visit(node->LowerBoundExpression());
  visit(node->UpperBoundExpression());
}

// Stores the type without checking any element. It has to run before the constructors are visited,
// since VisitSetConstructorExpression reads the stored bitset to choose the position checks over
// typing from the elements.
void staticAnalysis::imposeBitsetContext(ast::Expression* expression, const ts::BitsetTypeDescriptor* bitset) {
  WalkContext(expression, true, [&](ast::Expression* current) {
    if (auto* constructor = contextualSetConstructorExpression(current)) {
      constructor->SetResolvedDataType(bitset);
    } else if (auto* range = SliceRangePayload(current)) {
      // A slice receives only an expectation; its resolved type is not touched here.
      range->SetExpectedDataType(bitset);
    }
  });
}

// Works on slices that already have a resolved type, unlike imposeBitsetContext, which sets only
// what is expected of them.
void staticAnalysis::adoptBitsetSliceContext(ast::Expression* expression, const ts::BitsetTypeDescriptor* bitset) {
  WalkContext(expression, true, [&](ast::Expression* current) {
    auto* range = SliceRangePayload(current);
    if (range == nullptr) return;
    const TypeDescriptor* resolved = range->ResolvedDataType();
    // This test must come before the cast below, which is valid only for a bitset descriptor.
    if (IsUnknown(resolved) || !resolved->IsBitset()) return;
    const auto* slice = static_cast<const ts::BitsetTypeDescriptor*>(resolved);
    // Only the identity of the type changes, never its width: a nameless 8-bit slice takes on a
    // named 8-bit bitset, while a 4-bit slice or one with another name keeps its type.
    if (slice->BitsetName().empty() && slice->Width() == bitset->Width()) range->SetResolvedDataType(bitset);
  });
}

// Reports each contextual constructor that is still untyped at its own position, so one expression
// can give several errors. The result tells the caller whether anything was reported here.
bool staticAnalysis::refuseUnresolvedSetConstructor(ast::Expression* expression, const DiagnosticValue& context) {
  bool reported = false;
  WalkContext(expression, false, [&](ast::Expression* current) {
    auto* constructor = contextualSetConstructorExpression(current);
    if (constructor == nullptr || !IsUnknown(constructor->DataType())) return;
    appendError(kSetConstructorWithoutSetType, constructor->Index(), {context});
    reported = true;
  });
  return reported;
}

// The same walk for a context described by a type, which becomes the argument of the diagnostic.
bool staticAnalysis::refuseUnresolvedSetConstructor(ast::Expression* expression, const TypeDescriptor* context) {
  bool reported = false;
  WalkContext(expression, false, [&](ast::Expression* current) {
    auto* constructor = contextualSetConstructorExpression(current);
    if (constructor == nullptr || !IsUnknown(constructor->DataType())) return;
    appendError(kSetConstructorWithoutSetType, constructor->Index(), {DiagnosticValue(context)});
    reported = true;
  });
  return reported;
}

// Gives the constructors in an expression the set type of their context, replacing a type worked
// out from the elements alone. That type covers the whole domain of the element type, so each
// element is checked again against the narrower or different target.
void staticAnalysis::adoptSetConstructorContext(ast::Expression* expression, const ts::SetTypeDescriptor* set) {
  WalkContext(expression, false, [&](ast::Expression* current) {
    auto* constructor = contextualSetConstructorExpression(current);
    if (constructor == nullptr) return;
    const TypeDescriptor* type = constructor->DataType();
    // Nothing is left to do for a constructor that already has this set type, and a bitset type
    // from an earlier context is not overwritten.
    if (!IsUnknown(type) && (type->IsBitset() || Same(type, set))) return;
    // A constructor whose elements failed has reported them already.
    if (IsUnknown(type) && !constructor->Elements().empty()) return;
    // Two cases arrive here: an empty constructor, which has had no type so far, and one typed
    // from its elements as some other set.
    resolveSetConstructorDataType(constructor, set);
  });
}

// The flag is false when the range has no usable type. Callers then skip the range, without adding
// an error of their own.
std::pair<const TypeDescriptor*, bool> staticAnalysis::resolveSetConstructorRangeElementType(ast::SetRangeElement* range) {
  const TypeDescriptor* unknown = ts::UnknownType();
  ast::Expression* lower = range->LowerBoundExpression();
  ast::Expression* upper = range->UpperBoundExpression();
  // A missing or untyped bound fails without a diagnostic at this point.
  if (lower == nullptr || upper == nullptr || IsUnknown(lower->DataType()) || IsUnknown(upper->DataType())) {
    return {unknown, false};
  }
  const TypeDescriptor* lowerType = lower->DataType();
  const TypeDescriptor* upperType = upper->DataType();
  // The lower bound is tested first, so when neither bound is ordinal only the lower one is
  // reported.
  if (!lowerType->IsOrdinal()) {
    appendError(kSetElementNotOrdinal, lower->Index(), {expressionDisplayText(lower), lowerType});
    return {unknown, false};
  }
  if (!upperType->IsOrdinal()) {
    appendError(kSetElementNotOrdinal, upper->Index(), {expressionDisplayText(upper), upperType});
    return {unknown, false};
  }
  auto [common, found] = Same(lowerType, upperType) ? std::pair{lowerType, true}
                                                    : ts::ResolveCommonOrdinalType(lowerType, upperType);
  if (!found) {
    appendError(kSetRangeTypesIncompatible, range->Index(), {lowerType, upperType});
    return {unknown, false};
  }
  // The order of the bounds can be judged only when both values are known; a range with a variable
  // bound passes on its types alone.
  if (lower->IsConstant() && upper->IsConstant()) {
    auto [low, lowFound] =
        evaluateConstantOrdinalExpression(lower, lower->Index(), kSetElementEvaluationFailed, kSetElementNotOrdinal);
    auto [high, highFound] =
        evaluateConstantOrdinalExpression(upper, upper->Index(), kSetElementEvaluationFailed, kSetElementNotOrdinal);
    // Equal bounds are accepted as a range of one value: 3..3 passes, while 7..3 is reported with
    // the values 7 and 3.
    if (lowFound && highFound && high < low) {
      appendError(kSetRangeReversed, range->Index(), {low, high});
      return {unknown, false};
    }
  }
  return {common, true};
}

bool staticAnalysis::isSetConstructorElementCompatibleWithTargetType(ast::Expression* expression,
                                                                     const TypeDescriptor* type,
                                                                     const ts::SetTypeDescriptor* set) {
  const TypeDescriptor* element = set->ElementType();
  std::optional<std::int64_t> value;
  // The value is worked out only if the verdict depends on it. A non-constant element is judged by
  // its type, with value left empty.
  if (ordinalVerdictNeedsValue(expression, type, element)) {
    auto [number, found] = evaluateConstantOrdinalExpression(expression, expression->Index(),
                                                             kSetElementEvaluationFailed, kSetElementNotOrdinal);
    if (!found) return false;
    value = number;
  }
  const ordinalVerdict verdict = classifyOrdinalOperandTargetCompatibility(type, element, value);
  if (IsCompatible(verdict)) return true;
  // A constant outside the domain is reported with its value and the set's bounds, for example 300
  // with 0 and 255. Other mismatches name the two types instead.
  if (verdict == ordinalVerdict::ConstantOutside && value) {
    appendError(kSetElementOutsideDomain, expression->Index(), {*value, set->LowerBound(), set->UpperBound()});
  } else {
    appendError(kSetElementIncompatible, expression->Index(), {type, element});
  }
  return false;
}

// Checks every element even after one has failed, so that a single pass reports all the bad ones.
// It only reports; storing or clearing the type is left to resolveSetConstructorDataType.
bool staticAnalysis::validateSetConstructorAgainstExpectedType(ast::SetConstructorExpression* constructor,
                                                               const ts::SetTypeDescriptor* set) {
  bool valid = true;
  auto checkValue = [&](ast::Expression* expression) {
    if (expression == nullptr || IsUnknown(expression->DataType())) return false;
    if (!expression->DataType()->IsOrdinal()) {
      appendError(kSetElementNotOrdinal, expression->Index(), {expressionDisplayText(expression), expression->DataType()});
      return false;
    }
    return isSetConstructorElementCompatibleWithTargetType(expression, expression->DataType(), set);
  };
  for (ast::SetConstructorElement* element : constructor->Elements()) {
    if (element == nullptr) continue;
    if (element->Kind() == ast::NodeKind::SetValueElement) {
      // The compound assignment runs the check whatever valid already holds; a short-circuiting &&
      // with valid on the left would silence later elements.
      valid &= checkValue(static_cast<ast::SetValueElement*>(element)->ValueExpression());
    } else if (element->Kind() == ast::NodeKind::SetRangeElement) {
      auto* range = static_cast<ast::SetRangeElement*>(element);
      // The range has to hold together by itself before its bounds are compared with the target.
      // Success also guarantees that both bounds exist and have a type, which the calls below rely
      // on.
      if (!resolveSetConstructorRangeElementType(range).second) {
        valid = false;
        continue;
      }
      // Each bound's result goes into its own variable so that the upper one is checked and
      // reported even when the lower one fails.
      const bool lower = isSetConstructorElementCompatibleWithTargetType(
          range->LowerBoundExpression(), range->LowerBoundExpression()->DataType(), set);
      const bool upper = isSetConstructorElementCompatibleWithTargetType(
          range->UpperBoundExpression(), range->UpperBoundExpression()->DataType(), set);
      valid &= lower && upper;
    } else {
      RaiseInternalError(kUnrecognizedExpressionKind, nullptr, ast::String(element->Kind()));
    }
  }
  return valid;
}

// With a known set the elements are checked against it; with null or an unknown set the type is
// built from the elements. On success the constructor holds the resulting type, and on failure its
// resolved type is cleared.
bool staticAnalysis::resolveSetConstructorDataType(ast::SetConstructorExpression* constructor,
                                                   const ts::SetTypeDescriptor* set) {
  const auto* registry = BlockOf(constructor, abstractSyntax)->TypeRegistry();
  auto fail = [&] {
    constructor->ClearResolvedDataType();
    return false;
  };
  if (set != nullptr && !set->IsUnknown()) {
    // A set that still depends on a generic parameter is taken as it is, ahead of the size,
    // storage and element checks.
    if (ts::ContainsGenericParameter(set)) {
      constructor->SetResolvedDataType(set);
      return true;
    }
    const TypeDescriptor* element = set->ElementType();
    // The set itself is tested before its elements, so a set that is too large or has no storage
    // type gives one error instead of one for each element.
    if (!registry->StaticOrdinalBitSequenceByteSize(set->LowerBound(), set->UpperBound()).second) {
      appendError(kBitSequenceTooLarge, constructor->Index(), {registry->StaticObjectSizeLimit(), element});
      return fail();
    }
    if (!resolveDirectOrdinalAddressingStorageType(element).second) {
      appendError(kSetElementStorage, constructor->Index(), {element});
      return fail();
    }
    if (!validateSetConstructorAgainstExpectedType(constructor, set)) return fail();
    constructor->SetResolvedDataType(set);
    return true;
  }

  // Typed from the elements: every element reports its own errors, so the walk goes on after a
  // failure.
  const TypeDescriptor* common = nullptr;
  bool valid = true;
  bool any = false;
  // Folds one element's type into the common type so far; the index says where to report a
  // mismatch.
  auto merge = [&](const TypeDescriptor* type, std::int64_t at) {
    if (IsUnknown(type)) {
      valid = false;
      return;
    }
    if (common == nullptr) {
      common = type;
      return;
    }
    if (Same(common, type)) return;
    auto [merged, found] = ts::ResolveCommonOrdinalType(common, type);
    // After a mismatch the common type stays as it was, and the following elements are still
    // compared with it.
    if (!found) {
      appendError(kSetElementTypesIncompatible, at, {common, type});
      valid = false;
      return;
    }
    common = merged;
  };
  for (ast::SetConstructorElement* element : constructor->Elements()) {
    if (element == nullptr) continue;
    // Tells an empty constructor from one whose elements failed to give a type.
    any = true;
    if (element->Kind() == ast::NodeKind::SetValueElement) {
      ast::Expression* value = static_cast<ast::SetValueElement*>(element)->ValueExpression();
      if (value == nullptr || IsUnknown(value->DataType())) {
        valid = false;
        continue;
      }
      if (!value->DataType()->IsOrdinal()) {
        appendError(kSetElementNotOrdinal, value->Index(), {expressionDisplayText(value), value->DataType()});
        valid = false;
        continue;
      }
      merge(value->DataType(), element->Index());
    } else if (element->Kind() == ast::NodeKind::SetRangeElement) {
      auto [type, found] = resolveSetConstructorRangeElementType(static_cast<ast::SetRangeElement*>(element));
      if (!found) {
        valid = false;
        continue;
      }
      merge(type, element->Index());
    } else {
      RaiseInternalError(kUnrecognizedExpressionKind, nullptr, ast::String(element->Kind()));
    }
  }
  // An empty constructor fails here without an error, since a set context may still give it a
  // type.
  if (!valid || !any || common == nullptr) return fail();
  // The bounds of a generic parameter cannot be asked for yet, so the set is made with 0 and 0 and
  // the domain and size checks are passed over.
  if (ts::ContainsGenericParameter(common)) {
    constructor->SetResolvedDataType(
        ts::NewSetTypeDescriptor(registry->Arena(), "", common, 0, 0, ts::DataTypeOrigin::Vorn, registry->Abi()));
    return true;
  }
  // The bounds are those of the type, not of the values listed: [1, 3] becomes a set over the
  // whole domain of the common type, not over 1..3.
  auto [low, high, finite] = ts::OrdinalDomainBounds(common);
  if (!finite) {
    appendError(kSetElementNotFinite, constructor->Index(), {common});
    return fail();
  }
  if (!registry->StaticOrdinalBitSequenceByteSize(low, high).second) {
    appendError(kBitSequenceTooLarge, constructor->Index(), {registry->StaticObjectSizeLimit(), common});
    return fail();
  }
  if (!resolveDirectOrdinalAddressingStorageType(common).second) {
    appendError(kSetElementStorage, constructor->Index(), {common});
    return fail();
  }
  // The new set type has an empty name and is allocated in the registry's arena, so nothing here
  // has to free it.
  constructor->SetResolvedDataType(
      ts::NewSetTypeDescriptor(registry->Arena(), "", common, low, high, ts::DataTypeOrigin::Vorn, registry->Abi()));
  return true;
}

// The tests run from type to constancy to value, and the first failure ends them, so a position
// gets at most one of the errors raised here. A missing or untyped expression fails without one.
bool staticAnalysis::validateBitsetConstructorPosition(ast::Expression* expression,
                                                       const ts::BitsetTypeDescriptor* bitset) {
  if (expression == nullptr || IsUnknown(expression->DataType())) return false;
  const TypeDescriptor* type = expression->DataType();
  if (!type->IsOrdinal()) {
    appendError(kBitsetPositionNotOrdinal, expression->Index(), {expressionDisplayText(expression), type});
    return false;
  }
  if (!expression->IsConstant()) {
    appendError(kBitsetPositionNotConstant, expression->Index(), {expressionDisplayText(expression)});
    return false;
  }
  auto [position, found] = evaluateConstantOrdinalExpression(expression, expression->Index(),
                                                             kBitsetPositionEvaluationFailed, kBitsetPositionNotOrdinal);
  if (!found) return false;
  // Positions count from zero and the width itself is excluded: for a width of 8, position 7
  // passes and position 8 is reported with the range 0 to 7.
  if (position < 0 || position >= bitset->Width()) {
    appendError(kBitsetPositionOutside, expression->Index(), {position, 0, bitset->Width() - 1});
    return false;
  }
  return true;
}

// Unlike typing from elements, this accepts an empty constructor: no position fails, so it takes
// the bitset type.
bool staticAnalysis::resolveBitsetConstructorDataType(ast::SetConstructorExpression* constructor,
                                                      const ts::BitsetTypeDescriptor* bitset) {
  bool valid = true;
  for (ast::SetConstructorElement* element : constructor->Elements()) {
    if (element == nullptr) continue;
    if (element->Kind() == ast::NodeKind::SetValueElement) {
      valid &= validateBitsetConstructorPosition(static_cast<ast::SetValueElement*>(element)->ValueExpression(), bitset);
    } else if (element->Kind() == ast::NodeKind::SetRangeElement) {
      auto* range = static_cast<ast::SetRangeElement*>(element);
      // Settles first that the bounds are ordinal, share a type and, when constant, are in order.
      // With that known, checking the two ends against the width is enough for every position
      // between them.
      if (!resolveSetConstructorRangeElementType(range).second) {
        valid = false;
        continue;
      }
      const bool lower = validateBitsetConstructorPosition(range->LowerBoundExpression(), bitset);
      const bool upper = validateBitsetConstructorPosition(range->UpperBoundExpression(), bitset);
      valid &= lower && upper;
    } else {
      RaiseInternalError(kUnrecognizedExpressionKind, nullptr, ast::String(element->Kind()));
    }
  }
  if (!valid) {
    // Removes the bitset a context stored before the check, so a refused constructor does not keep
    // looking typed.
    constructor->ClearResolvedDataType();
    return false;
  }
  constructor->SetResolvedDataType(bitset);
  return true;
}

}  // namespace vorn::analyzer
