// Arithmetic, unary arithmetic and comparison operations: the operands are visited first, their
// types reconciled (common implicit types, constants adopting the other side's integral type),
// and the operator's requirement checked on the type they meet in. A constant integral divisor
// of zero and constant arithmetic that leaves its computing type are refused here, whatever the
// optimization level, so the program never depends on what wrapping or trapping would do.
#include <string>

#include "ostel/typesystem/bitset.h"
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/generic.h"
#include "ostel/typesystem/ordinal.h"
#include "ostel/typesystem/primitive.h"
#include "ostel/typesystem/registry.h"
#include "ostel/typesystem/set.h"
#include "ostel/typesystem/tensor.h"
#include "ostel/typesystem/tracked.h"
#include "vorn/analyzer/constants.h"
#include "vorn/analyzer/static_analysis.h"

namespace vorn::analyzer {

namespace ts = ostel::typesystem;
using ts::DataTypeKind;

namespace {

constexpr Failure kBitSequenceTooLarge = 5052;
constexpr Failure kSetElementStorage = 5053;
constexpr Failure kArithmeticIncompatibleTypes = 5112;
constexpr Failure kArithmeticRequirementMissing = 5113;
constexpr Failure kUnaryArithmeticRequirementMissing = 5114;
constexpr Failure kComparisonIncompatibleTypes = 5115;
constexpr Failure kComparisonRequirementMissing = 5116;
constexpr Failure kBitsetPositionOutside = 5244;
constexpr Failure kConstantArithmeticOverflow = 5421;
constexpr Failure kAggregateEquality = 5487;
constexpr Failure kConstantZeroDivisor = 5530;

// Pointer equality is tried first, so two nulls count as the same type and a null `a` never
// reaches Equal.
bool Same(const TypeDescriptor* a, const TypeDescriptor* b) { return a == b || (a != nullptr && a->Equal(b)); }
// Reads the type without a null test, as IsComptime does; the visitors below return on an unknown
// operand type before they ask.
bool IsTracked(const TypeDescriptor* type) { return type->Kind() == DataTypeKind::Tracked; }
bool IsComptime(const TypeDescriptor* type) { return type->Kind() == DataTypeKind::ComptimeInteger; }
bool IsTensor(const TypeDescriptor* type) { return ts::TensorClassOf(type) != ts::TensorClass::Plain; }

bool AdditiveOrProduct(ast::ArithmeticOperator op) {
  return op == ast::ArithmeticOperator::Addition || op == ast::ArithmeticOperator::Subtraction ||
         op == ast::ArithmeticOperator::Multiplication;
}

// Builds the digits from last to first: for -120 the magnitude gives 0, 2, 1, each put in front,
// and then the sign. Zero returns early because the loop would leave the text empty.
std::string Decimal(__int128 value) {
  if (value == 0) return "0";
  const bool negative = value < 0;
  // Negated as an unsigned number, since the lowest 128-bit value has no positive signed
  // counterpart.
  unsigned __int128 magnitude = negative ? -static_cast<unsigned __int128>(value) : static_cast<unsigned __int128>(value);
  std::string digits;
  while (magnitude != 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  }
  return negative ? "-" + digits : digits;
}

// Whether the operand types differ only by a type parameter of the template being analysed:
// each instance is checked with its own types.
bool DifferByTemplateParameter(const ast::Node* node, const TypeDescriptor* left, const TypeDescriptor* right) {
  return inGenericTemplateBody(node) && (ts::ContainsGenericParameter(left) || ts::ContainsGenericParameter(right));
}

}  // namespace

// Computes in 128 bits, where two 64-bit operands cannot overflow: the largest product, INT64_MIN
// with itself, is 2^126. For other operators 0 is a placeholder, so the overflow check filters
// with AdditiveOrProduct first.
__int128 exactArithmeticResult(ast::ArithmeticOperator op, std::int64_t left, std::int64_t right) {
  switch (op) {
    case ast::ArithmeticOperator::Addition: return static_cast<__int128>(left) + right;
    case ast::ArithmeticOperator::Subtraction: return static_cast<__int128>(left) - right;
    case ast::ArithmeticOperator::Multiplication: return static_cast<__int128>(left) * right;
    default: return 0;
  }
}

// Tries narrow before wide and signed before unsigned: 200 gives int32, 2^31 gives int64, and
// 2^63, one past the int64 maximum, gives uint64.
std::string smallestHoldingIntegerTypeName(__int128 value) {
  constexpr __int128 kInt64Min = INT64_MIN;
  constexpr __int128 kInt64Max = INT64_MAX;
  if (value >= INT32_MIN && value <= INT32_MAX) return "int32";
  if (value >= kInt64Min && value <= kInt64Max) return "int64";
  if (value > kInt64Max && value <= static_cast<__int128>(UINT64_MAX)) return "uint64";
  return "int64";
}

// An empty result means that the type is no aggregate and the requirement check applies instead.
// The first matching test picks the word, so the order counts for a type that meets more than one.
std::string aggregateComparisonFamily(const TypeDescriptor* type) {
  if (IsTensor(type)) return "tensor";
  if (type->Kind() == DataTypeKind::DynamicArray) return "dynamic array";
  if (type->IsArray()) return "array";
  if (type->IsStructure()) return "record";
  return "";
}

// Lets a constant operand take the type of the non-constant one. The new type is written to the
// caller's `left` or `right`, which the visitor goes on to compare. With two constants or none,
// both types stay as they are.
void staticAnalysis::adoptConstantIntegralOperand(ast::Expression* leftOperand, const TypeDescriptor*& left,
                                                  ast::Expression* rightOperand, const TypeDescriptor*& right) {
  if (Same(left, right) || !left->IsIntegral() || !right->IsIntegral()) return;
  auto adopts = [&](ast::Expression* operand, const TypeDescriptor* source, const TypeDescriptor* target) {
    // The value counts when the types alone do not settle the matter: against a domain of 0 to 255
    // a constant 200 is ConstantInside and adopts, while 300 is ConstantOutside and keeps its own
    // type.
    auto verdict = ordinalDoctrineVerdictInContext(operand, source, target, abstractSyntax, tokenHandler).first;
    return verdict == ordinalVerdict::Assignable || verdict == ordinalVerdict::ConstantInside;
  };
  const bool leftConstant = leftOperand->IsConstant();
  const bool rightConstant = rightOperand->IsConstant();
  if (leftConstant && !rightConstant) {
    if (adopts(leftOperand, left, right)) left = right;
  } else if (rightConstant && !leftConstant) {
    if (adopts(rightOperand, right, left)) right = left;
  }
}

// Stops at the first adoption that succeeds, so at most one of the two types is replaced. Wide
// integers come before patterns and the left operand before the right; `patterns` set to false
// leaves out the regex steps.
void staticAnalysis::adoptOperandLiteral(ast::Expression* leftOperand, const TypeDescriptor*& left,
                                         ast::Expression* rightOperand, const TypeDescriptor*& right, bool patterns) {
  if (Same(left, right)) return;
  if (adoptWideIntegerLiteral(leftOperand, left, right)) {
    left = right;
  } else if (adoptWideIntegerLiteral(rightOperand, right, left)) {
    right = left;
  } else if (patterns && adoptRegexLiteral(leftOperand, left, right)) {
    left = right;
  } else if (patterns && adoptRegexLiteral(rightOperand, right, left)) {
    right = left;
  }
}

// Compares the exact result of two constants with the domain of the type they meet in. An early
// return leaves the operation unreported: another operator, an operand that is not constant, a
// type without bounds, or a value that cannot be evaluated.
void staticAnalysis::classifyConstantArithmeticOverflow(ast::ArithmeticOperation* operation,
                                                        const TypeDescriptor* type) {
  if (!AdditiveOrProduct(operation->Operator()) || !type->IsIntegral()) return;
  if (!operation->Left()->IsConstant() || !operation->Right()->IsConstant()) return;
  auto [low, high, bounded] = ts::OrdinalDomainBounds(type);
  if (!bounded) return;
  auto [left, leftFound] = tryEvaluateConstantOrdinalExpressionInContext(operation->Left());
  if (!leftFound) return;
  auto [right, rightFound] = tryEvaluateConstantOrdinalExpressionInContext(operation->Right());
  if (!rightFound) return;
  const __int128 exact = exactArithmeticResult(operation->Operator(), left, right);
  // The result must fit int64 as well as the domain. Where the domain ends at 2147483647, adding 1
  // to that value gives 2147483648, above `high`, and the report names int64 as the type that
  // holds it.
  if (exact >= INT64_MIN && exact <= INT64_MAX && exact >= low && exact <= high) return;
  appendError(kConstantArithmeticOverflow, operation->Index(), {Decimal(exact), type, smallestHoldingIntegerTypeName(exact)});
}

// A bitset operand gives its type to a set constructor (typed from its elements so far) or to an
// anonymous bit slice on the receiving side.
bool staticAnalysis::passBitsetOperandContext(ast::Expression* receiver, const TypeDescriptor* source) {
  // True means that context was offered to the receiver, not that its type changed; the comparison
  // visitor then types the receiver again.
  if (IsUnknown(source) || !source->IsBitset()) return false;
  const auto* bitset = static_cast<const ts::BitsetTypeDescriptor*>(source);
  const TypeDescriptor* received = receiver->DataType();
  if (auto* constructor = contextualSetConstructorExpression(receiver); constructor && !IsUnknown(received) &&
                                                                        received->IsSet()) {
    resolveBitsetConstructorDataType(constructor, bitset);
  }
  adoptBitsetSliceContext(receiver, bitset);
  return true;
}

// The stages depend on their order: visit the operands, pass set and bitset context between them,
// hand special operands to their own checkers, bring the types together, and check the requirement
// on the shared type. Apart from the zero divisor report, a stage that accepts or reports the
// operation returns, so later stages see only what is still open.
void staticAnalysis::VisitArithmeticOperation(ast::ArithmeticOperation* node) {
  const auto op = node->Operator();
  visit(node->Left());
  if (node->Left() != nullptr && node->Right() != nullptr && AdditiveOrProduct(op)) {
    // Done before the right operand is visited, so that the visit already works with the bitset
    // type imposed by the left side.
    if (const TypeDescriptor* left = node->Left()->DataType(); !IsUnknown(left) && left->IsBitset()) {
      imposeBitsetContext(node->Right(), static_cast<const ts::BitsetTypeDescriptor*>(left));
    }
  }
  visit(node->Right());
  if (node->Left() == nullptr || node->Right() == nullptr) return;
  // Typing an operand walks it, so each side is typed once and again only after a step that may
  // have retyped it: a context step changes the side it is given and no other.
  const TypeDescriptor* right = node->Right()->DataType();
  const TypeDescriptor* left = nullptr;
  if (AdditiveOrProduct(op)) {
    passBitsetOperandContext(node->Left(), right);
    left = node->Left()->DataType();
    // The right type is read again after this step because it may now be a set type, which can in
    // turn give the left constructor its type.
    if (!IsUnknown(left) && left->IsSet()) {
      adoptSetConstructorContext(node->Right(), static_cast<const ts::SetTypeDescriptor*>(left));
      right = node->Right()->DataType();
    }
    if (!IsUnknown(right) && right->IsSet()) {
      adoptSetConstructorContext(node->Left(), static_cast<const ts::SetTypeDescriptor*>(right));
      left = node->Left()->DataType();
    }
  } else {
    left = node->Left()->DataType();
  }
  if (IsUnknown(left) || IsUnknown(right)) return;

  // Only a constant divisor has a value to test here. There is no return after the report, so a
  // type mismatch in the same operation is still found.
  if ((op == ast::ArithmeticOperator::Division || op == ast::ArithmeticOperator::Modulo) && left->IsIntegral() &&
      right->IsIntegral() && node->Right()->IsConstant()) {
    auto [divisor, found] = tryEvaluateConstantOrdinalExpressionInContext(node->Right());
    if (found && divisor == 0) appendError(kConstantZeroDivisor, node->Index(), {ast::String(op)});
  }
  // Dot products, tracked and tensor arithmetic have checkers of their own.
  if (op == ast::ArithmeticOperator::DotProduct) {
    checkDotProductOperation(node, left, right);
    return;
  }
  // Tested before tensors, so a tracked operand paired with a tensor goes to the tracked checker.
  if (IsTracked(left) || IsTracked(right)) {
    checkTrackedArithmeticOperation(node, left, right);
    return;
  }
  if (IsTensor(left) || IsTensor(right)) {
    checkTensorArithmeticOperation(node, left, right);
    return;
  }
  // Two different string types may be concatenated, so this returns before the types are compared.
  if (op == ast::ArithmeticOperator::Addition && left->IsBuiltInString() && right->IsBuiltInString()) return;

  if (!Same(left, right)) {
    if (auto [common, found] = ts::ResolveCommonImplicitType(left, right); found) left = right = common;
  }
  if (!Same(left, right) && DifferByTemplateParameter(node, left, right)) return;
  adoptConstantIntegralOperand(node->Left(), left, node->Right(), right);
  adoptOperandLiteral(node->Left(), left, node->Right(), right, true);
  // A pattern literal adopted as a string concatenates like any other string.
  if (op == ast::ArithmeticOperator::Addition && left->IsBuiltInString() && right->IsBuiltInString()) return;
  if (settleComptimeOperands(node, node->Left(), left, node->Right(), right)) return;

  if (Same(left, right)) {
    // Sets and bitsets combine under these three operators without the capability; under any other
    // operator they face the requirement check.
    if (AdditiveOrProduct(op) && (left->IsSet() || left->IsBitset())) return;
    if (left->HasAllCapabilities(node->Requirements())) {
      // Overflow is examined only once the requirement holds, so an operation does not get both
      // reports.
      classifyConstantArithmeticOverflow(node, left);
      return;
    }
    appendError(kArithmeticRequirementMissing, node->Index(), {left, ast::String(op), ts::String(node->Requirements())});
    return;
  }
  appendError(kArithmeticIncompatibleTypes, node->Index(), {ast::String(op), left, right});
}

void staticAnalysis::VisitUnaryArithmeticOperation(ast::UnaryArithmeticOperation* node) {
  visit(node->Operand());
  if (node->Operand() == nullptr) return;
  const TypeDescriptor* type = node->Operand()->DataType();
  if (IsUnknown(type)) return;
  // Negating a tensor or tracked value needs no capability; other unary operators on them still
  // face the requirement.
  if (node->Operator() == ast::ArithmeticOperator::Negate && (IsTensor(type) || IsTracked(type))) return;
  if (IsComptime(type)) {
    foldComptimeExpression(node);
    return;
  }
  if (type->HasAllCapabilities(node->Requirements())) return;
  appendError(kUnaryArithmeticRequirementMissing, node->Index(),
              {type, ast::String(node->Operator()), ts::String(node->Requirements())});
}

// Passes context both ways, reconciles the types, then picks the check by what they are: strings,
// tracked values, one shared type or a mismatch. Unlike arithmetic, it looks for a common ordinal
// type before the general implicit one.
void staticAnalysis::VisitComparisonOperation(ast::ComparisonOperation* node) {
  visit(node->Left());
  visit(node->Right());
  if (node->Left() == nullptr || node->Right() == nullptr) return;
  const auto op = node->Operator();
  const std::string name = ast::String(op);
  // Spelled only for a report: most operations meet their requirement.
  const auto requirement = [node] { return ts::String(node->Requirements()); };
  // Membership relates a value to a container, so the two types need not match and the reconciling
  // below does not apply.
  if (op == ast::ComparisonOperator::In) {
    checkMembership(node);
    return;
  }
  // Each side's set or bitset type reaches a constructor or bit slice on the other side. Typing an
  // operand walks it, so each side is typed again only after a step that may have retyped it.
  const TypeDescriptor* left = node->Left()->DataType();
  const TypeDescriptor* right = node->Right()->DataType();
  // The second call gets the right type as the first one left it, so context passed from left to
  // right counts on the way back.
  if (passBitsetOperandContext(node->Right(), left)) right = node->Right()->DataType();
  if (passBitsetOperandContext(node->Left(), right)) left = node->Left()->DataType();
  // A side's set type types the other side's constructors, which are refused untyped otherwise; an
  // operand of unknown type was reported where it arose and imposes nothing. True on a refusal.
  auto impose = [&](const TypeDescriptor* own, ast::Expression* other, const TypeDescriptor*& otherType) {
    if (IsUnknown(own)) return false;
    if (!own->IsSet()) return refuseUnresolvedSetConstructor(other, own);
    adoptSetConstructorContext(other, static_cast<const ts::SetTypeDescriptor*>(own));
    otherType = other->DataType();
    return false;
  };
  // The order carries state: the first call may renew `right`, and the second imposes that renewed
  // type on the left. A refusal in the first skips the second.
  if (impose(left, node->Right(), right) || impose(right, node->Left(), left)) return;
  if (IsUnknown(left) || IsUnknown(right)) return;

  // The first success wins: a common ordinal type, a left constant inside the right type, or a
  // right constant inside the left type. Without a common type, a constant 300 against a domain of
  // 0 to 255 fails too, and the types stay different.
  if (!Same(left, right) && left->IsOrdinal() && right->IsOrdinal()) {
    if (auto [common, found] = ts::ResolveCommonOrdinalType(left, right); found) {
      left = right = common;
    } else if (ordinalDoctrineVerdictInContext(node->Left(), left, right, abstractSyntax, tokenHandler).first ==
               ordinalVerdict::ConstantInside) {
      left = right;
    } else if (ordinalDoctrineVerdictInContext(node->Right(), right, left, abstractSyntax, tokenHandler).first ==
               ordinalVerdict::ConstantInside) {
      right = left;
    }
  }
  if (!Same(left, right)) {
    if (auto [common, found] = ts::ResolveCommonImplicitType(left, right); found) {
      // A nil literal compared with a pointer becomes that pointer's zero.
      if (common->IsPointer()) {
        // Nil may stand on either side. The literal node itself is rewritten with the pointer's
        // type, so the tree holds a typed zero from here on.
        for (auto [operand, type] : {std::pair{node->Left(), left}, std::pair{node->Right(), right}}) {
          if (type->Kind() == DataTypeKind::Nil && operand->Kind() == ast::NodeKind::LiteralUse) {
            static_cast<ast::LiteralUse*>(operand)->SetValue(std::uint64_t{0}, common);
          }
        }
      }
      left = right = common;
    }
  }
  if (!Same(left, right) && DifferByTemplateParameter(node, left, right)) return;
  adoptOperandLiteral(node->Left(), left, node->Right(), right, true);
  if (settleComptimeOperands(node, node->Left(), left, node->Right(), right)) return;

  // String types that still differ may be compared if each supports the operator; when neither
  // does, only the left one is reported.
  if (!Same(left, right) && left->IsBuiltInString() && right->IsBuiltInString()) {
    if (!left->HasAllCapabilities(node->Requirements())) {
      appendError(kComparisonRequirementMissing, node->Index(), {left, name, requirement()});
    } else if (!right->HasAllCapabilities(node->Requirements())) {
      appendError(kComparisonRequirementMissing, node->Index(), {right, name, requirement()});
    }
    return;
  }
  // A tracked side compares by its value half, which must be the other side's float type exactly,
  // as a tracked operation computes; the comparison itself records nothing. Two tracked values of
  // one type that cannot compare (tensors) are refused for what their value halves are.
  if (IsTracked(left) || IsTracked(right)) {
    // A pair with an arithmetic result type is accepted at once. Otherwise different types are a
    // mismatch, and equal ones go on to the shared check, which looks at the value half.
    if (ts::TrackedArithmeticResultType(left, right).second) return;
    if (!Same(left, right)) {
      appendError(kComparisonIncompatibleTypes, node->Index(), {name, left, right});
      return;
    }
  }
  if (Same(left, right)) {
    const TypeDescriptor* value = IsTracked(left) ? ts::TrackedInnerOf(left) : left;
    const std::string family = aggregateComparisonFamily(value);
    // Equality on an aggregate has its own report naming the family; other operators on the same
    // type fall to the requirement check.
    if (!family.empty() && (op == ast::ComparisonOperator::Equal || op == ast::ComparisonOperator::NotEqual)) {
      appendError(kAggregateEquality, node->Index(), {name, left, family});
    } else if (!left->HasAllCapabilities(node->Requirements())) {
      appendError(kComparisonRequirementMissing, node->Index(), {left, name, requirement()});
    }
    return;
  }
  appendError(kComparisonIncompatibleTypes, node->Index(), {name, left, right});
}

// Settles the right side's type first, then tests the left value against it: as a bit position for
// a bitset, as an element for a set.
void staticAnalysis::checkMembership(ast::ComparisonOperation* node) {
  const std::string name = ast::String(node->Operator());
  // Spelled only for a report: most operations meet their requirement.
  const auto requirement = [node] { return ts::String(node->Requirements()); };
  const TypeDescriptor* left = node->Left()->DataType();
  if (IsUnknown(left)) return;
  const TypeDescriptor* right = node->Right()->DataType();
  if (auto* constructor = contextualSetConstructorExpression(node->Right())) {
    // A constructor takes its type from the tested value's domain, when it has one.
    if (auto [low, high, bounded] = ts::OrdinalDomainBounds(left); bounded) {
      const auto* registry = (node->CurrentBlock() != nullptr ? node->CurrentBlock() : abstractSyntax)->TypeRegistry();
      // Asked before the set type is made, because the set spans the left type's whole domain,
      // whatever elements the constructor lists.
      if (!registry->StaticOrdinalBitSequenceByteSize(low, high).second) {
        appendError(kBitSequenceTooLarge, node->Index(), {registry->StaticObjectSizeLimit(), left});
        return;
      }
      const auto* set = ts::NewSetTypeDescriptor(registry->Arena(), "", left, low, high, ts::DataTypeOrigin::Vorn,
                                                 registry->Abi());
      if (!resolveSetConstructorDataType(constructor, set)) return;
    }
    // When the left type has no bounds, the constructor was not resolved above and still has its
    // earlier type; if that is unknown, it is refused.
    right = constructor->DataType();
    if (IsUnknown(right)) {
      refuseUnresolvedSetConstructor(constructor, left);
      return;
    }
  }
  if (IsUnknown(right)) return;
  if (!right->IsSet() && !right->IsBitset()) {
    appendError(kComparisonRequirementMissing, node->Index(), {right, name, requirement()});
    return;
  }
  if (!left->IsOrdinal()) {
    appendError(kComparisonRequirementMissing, node->Index(), {left, name, requirement()});
    return;
  }
  if (right->IsBitset()) {
    // For a width of 8 the positions are 0 to 7, so a constant 8 is reported with that range. A
    // position that is not constant is accepted, as there is no value to test.
    const std::int64_t width = static_cast<const ts::BitsetTypeDescriptor*>(right)->Width();
    if (!node->Left()->IsConstant()) return;
    auto [position, found] = tryEvaluateConstantOrdinalExpressionInContext(node->Left());
    if (found && (position < 0 || position >= width)) {
      appendError(kBitsetPositionOutside, node->Index(), {position, 0, width - 1});
    }
    return;
  }
  const TypeDescriptor* element = static_cast<const ts::SetTypeDescriptor*>(right)->ElementType();
  if (IsUnknown(element) || ts::ContainsGenericParameter(element) || ts::ContainsGenericParameter(left)) return;
  if (!resolveDirectOrdinalAddressingStorageType(element).second) {
    appendError(kSetElementStorage, node->Index(), {element});
    return;
  }
  std::optional<std::int64_t> value;
  // Evaluation is saved for a constant whose types do not settle the question. Once a value is
  // passed on, it alone decides the verdict between known ordinal types.
  if (ordinalVerdictNeedsValue(node->Left(), left, element)) {
    if (auto [number, found] = tryEvaluateConstantOrdinalExpressionInContext(node->Left()); found) value = number;
  }
  const ordinalVerdict verdict = classifyOrdinalOperandTargetCompatibility(left, element, value);
  if (IsCompatible(verdict)) return;
  appendError(kComparisonIncompatibleTypes, node->Index(), {name, left, right});
}

}  // namespace vorn::analyzer
