// The constant-folding pass: bottom-up, every constant operation whose value compile-time
// evaluation produces becomes a literal of that value and type; constant memberships in a set
// constructor become boolean literals and constant bitset constructors bitset literals. A shape
// the evaluation declines stays for run time without a word; any other failure is 5080.
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "ostel/typesystem/bitsetvalue.h"
#include "ostel/typesystem/registry.h"
#include "vorn/analyzer/constants.h"
#include "vorn/analyzer/tree_passes.h"
#include "vorn/evaluation/evaluation.h"

namespace vorn::analyzer {

using ast::NodeKind;

namespace {

bool Known(const TypeDescriptor* type) { return type != nullptr && !type->IsUnknown(); }
bool IsSetType(const TypeDescriptor* type) { return type != nullptr && type->IsSet(); }

// The operation kinds this pass folds.
bool IsFoldedOperationKind(NodeKind kind) {
  switch (kind) {
    case NodeKind::ArithmeticOperation:
    case NodeKind::UnaryArithmeticOperation:
    case NodeKind::ComparisonOperation:
    case NodeKind::LogicalOperation:
    case NodeKind::UnaryLogicalOperation:
    case NodeKind::ConversionOperation:
      return true;
    default:
      return false;
  }
}

template <class Op>
const ast::OperandList& OperandsOf(ast::Expression* expression) {
  return static_cast<ast::Operation<Op>*>(expression)->Operands();
}

// Left for run time without a diagnostic: the shapes compile-time evaluation declines, and a
// node the evaluator has no step for (a selection of a typed array constant, for instance).
bool DeclinedForRunTime(const Error& err) {
  if (!err) return false;
  if (evaluation::UnsupportedShape(err)) return true;
  return ostel::errors::FromComponent(err, ostel::errors::Component::Analyzer) &&
         ostel::errors::HasFailure(err, {kUnrecognizedExpressionKind});
}

const ostel::typesystem::TypeRegistry* RegistryOf(ast::Node* node, ast::Block* root) {
  ast::Block* block = node->CurrentBlock();
  if (block != nullptr && block->TypeRegistry() != nullptr) return block->TypeRegistry();
  return root->TypeRegistry();
}

}  // namespace

void constantFolding::Accept() {
  if (abstractSyntax == nullptr || tokenHandler == nullptr || arena == nullptr) {
    RaiseInternalError(kConstantFoldingUndefinedState, nullptr);
  }
  // Folded already by the walk that ran coercion, when that was linked to this folding.
  if (foldedByLinkedWalk(abstractSyntax)) return;
  walk(abstractSyntax, treePass::ConstantFolding);
}

void constantFolding::appendError(Failure code, std::int64_t index, std::vector<ostel::support::Arg> arguments) {
  (void)tokenHandler->AppendError(
      tokenHandler->NewErrorOnIndexFrom(ostel::errors::Severity::Error, code, index, arguments));
}

bool constantFolding::foldableOperation(ast::Expression* expression) {
  const ast::OperandList* operands = nullptr;
  switch (expression->Kind()) {
    case NodeKind::ArithmeticOperation:
    case NodeKind::UnaryArithmeticOperation:
      operands = &OperandsOf<ast::ArithmeticOperator>(expression);
      break;
    case NodeKind::ComparisonOperation:
      operands = &OperandsOf<ast::ComparisonOperator>(expression);
      break;
    case NodeKind::LogicalOperation:
    case NodeKind::UnaryLogicalOperation:
      operands = &OperandsOf<ast::LogicalOperator>(expression);
      break;
    case NodeKind::ConversionOperation: {
      // A cast to a named type is as constant as its value.
      auto* conversion = static_cast<ast::ConversionOperation*>(expression);
      ast::Expression* value = conversion->Left();
      return value != nullptr && !IsFoldedOperationKind(value->Kind()) && conversion->IsConstant();
    }
    default:
      return false;
  }
  for (ast::Expression* operand : *operands) {
    if (operand == nullptr || IsFoldedOperationKind(operand->Kind()) || !operand->IsConstant()) return false;
  }
  return true;
}

void constantFolding::replaceFolded(ast::Expression* operation, ast::LiteralUse* literal, std::int64_t& counter) {
  ast::Node* parent = operation->Parent();
  if (parent == nullptr || parent->ReplaceChild(operation, literal)) return;
  ++counter;
}

namespace {

// The numeric casts the evaluation makes without a check that could refuse them: an integer into
// a type that holds it, any integer or float into a float. The value as the evaluation holds it,
// or none for every other case, which takes the evaluation's own steps.
template <class To, class From>
std::any exactNumericCast(From value) {
  if constexpr (std::is_floating_point_v<To>) {
    return std::any(static_cast<To>(value));
  } else if constexpr (std::is_integral_v<From>) {
    if (std::in_range<To>(value)) return std::any(static_cast<To>(value));
    return {};
  } else {
    return {};
  }
}

template <class From>
std::any exactNumericCastTo(From value, ostel::typesystem::PrimitiveDataType kind) {
  using Kind = ostel::typesystem::PrimitiveDataType;
  switch (kind) {
    case Kind::Int64: return exactNumericCast<std::int64_t>(value);
    case Kind::Int32: return exactNumericCast<std::int32_t>(value);
    case Kind::Int16: return exactNumericCast<std::int16_t>(value);
    case Kind::Int8: return exactNumericCast<std::int8_t>(value);
    case Kind::Uint64: return exactNumericCast<std::uint64_t>(value);
    case Kind::Uint32: return exactNumericCast<std::uint32_t>(value);
    case Kind::Uint16: return exactNumericCast<std::uint16_t>(value);
    case Kind::Uint8: return exactNumericCast<std::uint8_t>(value);
    case Kind::Float64: return exactNumericCast<double>(value);
    case Kind::Float32: return exactNumericCast<float>(value);
    default: return {};
  }
}

std::any exactNumericCast(const std::any& value, const TypeDescriptor* target) {
  if (!target->IsPrimitive()) return {};
  const auto* primitive = ostel::typesystem::AsInterface<ostel::typesystem::PrimitiveTypeDescriptor>(target);
  if (primitive == nullptr) return {};
  const auto kind = primitive->PrimitiveType();
  // Held values of this program carry these very type records; any other record takes the
  // evaluation's steps.
  const std::type_info* held = &value.type();
  if (held == &typeid(std::int32_t)) return exactNumericCastTo(*std::any_cast<std::int32_t>(&value), kind);
  if (held == &typeid(std::int64_t)) return exactNumericCastTo(*std::any_cast<std::int64_t>(&value), kind);
  if (held == &typeid(double)) return exactNumericCastTo(*std::any_cast<double>(&value), kind);
  if (held == &typeid(float)) return exactNumericCastTo(*std::any_cast<float>(&value), kind);
  if (held == &typeid(std::int16_t)) return exactNumericCastTo(*std::any_cast<std::int16_t>(&value), kind);
  if (held == &typeid(std::int8_t)) return exactNumericCastTo(*std::any_cast<std::int8_t>(&value), kind);
  if (held == &typeid(std::uint64_t)) return exactNumericCastTo(*std::any_cast<std::uint64_t>(&value), kind);
  if (held == &typeid(std::uint32_t)) return exactNumericCastTo(*std::any_cast<std::uint32_t>(&value), kind);
  if (held == &typeid(std::uint16_t)) return exactNumericCastTo(*std::any_cast<std::uint16_t>(&value), kind);
  if (held == &typeid(std::uint8_t)) return exactNumericCastTo(*std::any_cast<std::uint8_t>(&value), kind);
  return {};
}

}  // namespace

foldedCast foldedCastOfValue(const std::any& value, const TypeDescriptor* source, const TypeDescriptor* target) {
  // The evaluation's steps for this shape: the operand's value, the type the name stands for, and
  // the conversion of the one to the other, kept when its type is that type. Any other outcome
  // (an error, a warning to report, a mismatch) is left to the full evaluation, which takes the
  // same steps again and reports what they give.
  if (!Known(target) || !Known(source)) return {};
  // The casts met most often give what the conversion gives without its layers: the value
  // converted, of the target type.
  if (std::any converted = exactNumericCast(value, target); converted.has_value()) {
    return {std::move(converted), target};
  }
  evaluation::EvaluationResult result = evaluation::PerformConversionOperation(ast::ConversionOperator::Cast, value, target);
  if (result.Err || !result.Value.has_value() || !Known(result.Type) || !result.Type->Equal(target)) return {};
  return {std::move(result.Value), result.Type};
}

foldedCast foldedCastOfLiteral(const ast::LiteralUse* literal, const TypeDescriptor* target) {
  const TypeDescriptor* type = literal->DataType();
  return foldedCastOfValue(literal->Value(), type, target);
}

ast::LiteralUse* constantFolding::foldCastOfLiteral(ast::Expression* expression, std::int64_t at) {
  if (expression->Kind() != NodeKind::ConversionOperation) return nullptr;
  auto* conversion = static_cast<ast::ConversionOperation*>(expression);
  const auto& operands = conversion->Operands();
  if (conversion->Operator() != ast::ConversionOperator::Cast || operands.size() != 2 || operands[0] == nullptr ||
      operands[0]->Kind() != NodeKind::LiteralUse ||
      operands[1] == nullptr || operands[1]->Kind() != NodeKind::IdentifierUse ||
      !static_cast<ast::IdentifierUse*>(operands[1])->Arguments().empty()) {
    return nullptr;
  }
  foldedCast folded = foldedCastOfLiteral(static_cast<ast::LiteralUse*>(operands[0]),
                                          static_cast<ast::IdentifierUse*>(operands[1])->DataType());
  if (folded.Type == nullptr) return nullptr;
  return ast::newPredefinedLiteralUse(*arena, std::move(folded.Value), folded.Type, at);
}

ast::LiteralUse* constantFolding::foldExpression(ast::Expression* expression, std::int64_t at,
                                                 const std::string& operatorName) {
  if (expression->Kind() == NodeKind::LiteralUse || !foldableOperation(expression)) return nullptr;
  if (auto* literal = foldCastOfLiteral(expression, at)) return literal;
  calculationResult evaluation(tokenHandler, abstractSyntax->TypeRegistry());
  // Room for the usual fold (a cast of a literal: two leaves, then the cast) in one allocation.
  evaluation.stack.reserve(4);
  evaluateSubtree(expression, evaluation);
  if (evaluation.Valid()) return ast::newPredefinedLiteralUse(*arena, evaluation.Value(), evaluation.DataType(), at);
  if (DeclinedForRunTime(evaluation.err)) return nullptr;
  Error cause = evaluation.err;
  if (!cause) {
    cause = ostel::errors::NewGeneralError(ostel::errors::Component::Analyzer, Failures(),
                                           ostel::errors::Severity::Error, kInvalidEvaluationResult, nullptr,
                                           static_cast<std::int64_t>(evaluation.stack.size()));
  }
  appendError(kConstantEvaluationFailed, at, {operatorName, cause});
  return nullptr;
}

constantFolding::evaluatedConstant constantFolding::evaluateConstantExpression(ast::Expression* expression) {
  calculationResult evaluation(tokenHandler, RegistryOf(expression, abstractSyntax));
  evaluateSubtree(expression, evaluation);
  if (evaluation.Valid()) return {evaluation.Value(), evaluation.DataType(), true};
  if (!DeclinedForRunTime(evaluation.err)) {
    Error cause = evaluation.err;
    if (!cause) {
      cause = ostel::errors::NewGeneralError(ostel::errors::Component::Analyzer, Failures(),
                                             ostel::errors::Severity::Error, kInvalidEvaluationResult, nullptr,
                                             expression->String());
    }
    appendError(kConstantEvaluationFailed, expression->Index(), {ast::String(expression->Kind()), cause});
  }
  return {std::any(), ostel::typesystem::UnknownType(), false};
}

std::pair<std::int64_t, bool> constantFolding::evaluateConstantBitPosition(ast::Expression* expression) {
  if (expression == nullptr) return {0, false};
  evaluatedConstant value = evaluateConstantExpression(expression);
  if (!value.found) return {0, false};
  return toOrdinalInteger64(value.value);
}

ast::LiteralUse* constantFolding::foldConstantSetMembership(ast::ComparisonOperation* comparison) {
  ast::Expression* left = comparison->Left();
  ast::Expression* right = comparison->Right();
  if (left == nullptr || right == nullptr || right->Kind() != NodeKind::SetConstructorExpression) return nullptr;
  if (IsFoldedOperationKind(left->Kind()) || !left->IsConstant() || !right->IsConstant()) return nullptr;
  auto [x, readable] = evaluateConstantBitPosition(left);
  if (!readable) return nullptr;
  bool contained = false;
  for (ast::SetConstructorElement* element : static_cast<ast::SetConstructorExpression*>(right)->Elements()) {
    if (element == nullptr) return nullptr;
    if (element->Kind() == NodeKind::SetValueElement) {
      auto [y, found] = evaluateConstantBitPosition(static_cast<ast::SetValueElement*>(element)->ValueExpression());
      if (!found) return nullptr;
      contained = y == x;
    } else if (element->Kind() == NodeKind::SetRangeElement) {
      auto* range = static_cast<ast::SetRangeElement*>(element);
      if (range->LowerBoundExpression() == nullptr || range->UpperBoundExpression() == nullptr) return nullptr;
      auto [low, lowFound] = evaluateConstantBitPosition(range->LowerBoundExpression());
      if (!lowFound) return nullptr;
      auto [high, highFound] = evaluateConstantBitPosition(range->UpperBoundExpression());
      if (!highFound || high < low) return nullptr;
      contained = low <= x && x <= high;
    } else {
      return nullptr;
    }
    if (contained) break;
  }
  const auto* registry = RegistryOf(comparison, abstractSyntax);
  const TypeDescriptor* boolean = registry != nullptr ? registry->BuiltInDataType("bool") : nullptr;
  if (!Known(boolean)) return nullptr;
  return ast::newPredefinedLiteralUse(*arena, contained, boolean, comparison->Index());
}

std::pair<const ostel::typesystem::BitsetTypeDescriptor*, bool> constantFolding::bitsetConstructorType(
    ast::SetConstructorExpression* constructor) {
  const TypeDescriptor* type = constructor->DataType();
  if (!Known(type) || !type->IsBitset()) return {nullptr, false};
  return {static_cast<const ostel::typesystem::BitsetTypeDescriptor*>(type), true};
}

constantFolding::bitsetWords constantFolding::evaluateConstantBitsetConstructor(
    ast::SetConstructorExpression* constructor, const ostel::typesystem::BitsetTypeDescriptor* type) {
  bitsetWords out;
  out.width = type->Width();
  if (out.width <= 0) return out;
  out.words.assign(static_cast<std::size_t>((out.width + 63) / 64), 0);
  auto set = [&](std::int64_t bit) {
    if (bit >= 0 && bit < out.width) out.words[static_cast<std::size_t>(bit / 64)] |= std::uint64_t{1} << (bit % 64);
  };
  for (ast::SetConstructorElement* element : constructor->Elements()) {
    if (element == nullptr) return out;
    if (element->Kind() == NodeKind::SetValueElement) {
      auto [position, found] =
          evaluateConstantBitPosition(static_cast<ast::SetValueElement*>(element)->ValueExpression());
      if (!found) return out;
      set(position);
    } else if (element->Kind() == NodeKind::SetRangeElement) {
      auto* range = static_cast<ast::SetRangeElement*>(element);
      auto [low, lowFound] = evaluateConstantBitPosition(range->LowerBoundExpression());
      if (!lowFound) return out;
      auto [high, highFound] = evaluateConstantBitPosition(range->UpperBoundExpression());
      if (!highFound) return out;
      // Only positions inside the width are set, so the loop is bounded by it.
      for (std::int64_t bit = std::max<std::int64_t>(low, 0); bit <= high && bit < out.width; ++bit) set(bit);
    } else {
      return out;
    }
  }
  out.found = true;
  return out;
}

// ---- The visits -----------------------------------------------------------------------------------

void constantFolding::VisitArithmeticOperation(ast::ArithmeticOperation* node) {
  // The operator is named only for a fold that is tried.
  if (!foldableOperation(node)) return;
  if (auto* literal = foldExpression(node, node->Index(), ast::String(node->Operator()))) {
    replaceFolded(node, literal, result.ArithmeticOperationsFolded);
  }
}

void constantFolding::VisitUnaryArithmeticOperation(ast::UnaryArithmeticOperation* node) {
  // The operator is named only for a fold that is tried.
  if (!foldableOperation(node)) return;
  if (auto* literal = foldExpression(node, node->Index(), ast::String(node->Operator()))) {
    replaceFolded(node, literal, result.UnaryArithmeticOperationsFolded);
  }
}

void constantFolding::VisitComparisonOperation(ast::ComparisonOperation* node) {
  if (node->Operator() == ast::ComparisonOperator::In) {
    if (auto* literal = foldConstantSetMembership(node)) {
      replaceFolded(node, literal, result.SetMembershipComparisonsFolded);
    }
    return;
  }
  // The constness test is cheap and rules out most operations before their types are asked.
  if (!foldableOperation(node)) return;
  if (IsSetType(node->Left()->DataType()) || IsSetType(node->Right()->DataType())) return;
  if (auto* literal = foldExpression(node, node->Index(), ast::String(node->Operator()))) {
    replaceFolded(node, literal, result.ComparisonOperationsFolded);
  }
}

void constantFolding::VisitLogicalOperation(ast::LogicalOperation* node) {
  if (!foldableOperation(node) || IsSetType(node->DataType())) return;
  if (auto* literal = foldExpression(node, node->Index(), ast::String(node->Operator()))) {
    replaceFolded(node, literal, result.LogicalOperationsFolded);
  }
}

void constantFolding::VisitUnaryLogicalOperation(ast::UnaryLogicalOperation* node) {
  if (!foldableOperation(node) || IsSetType(node->DataType())) return;
  if (auto* literal = foldExpression(node, node->Index(), ast::String(node->Operator()))) {
    replaceFolded(node, literal, result.UnaryLogicalOperationsFolded);
  }
}

void constantFolding::VisitConversionOperation(ast::ConversionOperation* node) {
  // The operator is named only for a fold that is tried.
  if (!foldableOperation(node)) return;
  if (auto* literal = foldExpression(node, node->Index(), ast::String(node->Operator()))) {
    replaceFolded(node, literal, result.ConversionOperationsFolded);
  }
}

void constantFolding::VisitSetConstructorExpression(ast::SetConstructorExpression* node) {
  auto [type, found] = bitsetConstructorType(node);
  if (!found || !node->IsConstant()) return;
  bitsetWords bits = evaluateConstantBitsetConstructor(node, type);
  if (!bits.found) return;
  ostel::typesystem::BitsetValue value{std::move(bits.words), bits.width};
  auto* literal = ast::newPredefinedLiteralUse(*arena, std::move(value), type, node->Index());
  replaceFolded(node, literal, result.BitsetConstructorsFolded);
}

}  // namespace vorn::analyzer
